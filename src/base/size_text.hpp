#pragma once
// A count of bytes as the sentences that name a size limit write it.

#include <cstdint>
#include <string>

namespace drivlet {

// "256 MiB", "1 MiB", "64 KiB", "3 GiB": the largest binary unit that the count is a whole
// number of; "1000 bytes" (or "1 byte") when it is a whole number of none.
std::string binarySizeText(std::uint64_t bytes);

}  // namespace drivlet
