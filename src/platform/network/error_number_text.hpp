#pragma once
// Texts of the POSIX error numbers that the network file-system layer reports. Those numbers
// follow the numbering of the mount protocols' home system, which differs from this kernel's
// (60 is a timeout there, not a stream error), so the texts come from this table and never
// from the C library.

#include <cstdint>
#include <string>

namespace drivlet::platform {

// "Operation timed out" for 60, "Authentication error" for 80, and so on; "Unknown error: N"
// for a number outside the table.
std::string errorNumberText(std::int32_t code);

}  // namespace drivlet::platform
