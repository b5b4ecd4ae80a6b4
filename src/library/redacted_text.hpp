#pragma once
// Replaces saved account names (and any further needles a caller passes) in texts that leave
// the application, matching whole words only and ignoring case.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace drivlet {

using RedactionPair = std::pair<std::string, std::string>;  // (needle, replacement)

// The account becomes "<user>", together with its part after the last "\" and its part before
// the first "@"; then the further pairs in order. Longer needles are tried first, a match must
// start and end at a word boundary (no letter or number just before or just after it).
std::string redactedText(std::string_view text, std::string_view userName,
                         const std::vector<RedactionPair>& furtherPairs = {});

}  // namespace drivlet
