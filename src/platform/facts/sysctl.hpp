#pragma once
// Named kernel variables. This system has no sysctl-by-name interface, so a small table maps
// the names the application reads onto /proc/sys files and uname fields; any other name has
// no value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace drivlet::platform {

// The raw bytes of a named kernel variable as the kernel would hand them over (a C string
// with its terminating NUL), or none when the name is unknown or unreadable.
std::optional<std::string> readKernelVariable(std::string_view name);

// The text of a string-valued kernel variable: none when unreadable, empty or longer than
// 256 bytes; otherwise the bytes before the first NUL, as UTF-8 with invalid sequences
// replaced.
std::optional<std::string> sysctlString(std::string_view name);

// The rule of sysctlString applied to raw bytes (none = the read failed).
std::optional<std::string> sysctlStringFromBytes(const std::optional<std::string>& bytes);

// A 32-bit integer kernel variable; none unless exactly four bytes are read.
std::optional<std::int32_t> sysctlInt32(std::string_view name);

}  // namespace drivlet::platform
