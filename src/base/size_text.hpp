#pragma once
// Counts and sizes as the sentences that name a limit write them.

#include <cstdint>
#include <string>

namespace drivlet {

// 32768 as "32,768", 512 as "512": groups of three digits separated by commas.
std::string withThousandsSeparators(std::uint64_t number);

// "256 MiB", "1 MiB", "64 KiB", "3 GiB": the largest binary unit that the count is a whole
// number of; "1,000 bytes" (or "1 byte") when it is a whole number of none.
std::string binarySizeText(std::uint64_t bytes);

}  // namespace drivlet
