#pragma once
// Well-formed UTF-8, one sequence at a time, without the Unicode tables: for code that must tell
// well-formed text from other bytes exactly as strict JSON and the Unicode standard do.

#include <cstddef>
#include <string_view>

namespace drivlet::utf8 {

// The length of the well-formed UTF-8 sequence that starts at `at` (1 for an ASCII byte), or 0
// when none starts there: overlong forms, surrogates and values past U+10FFFF are not well-formed.
std::size_t sequenceLength(std::string_view text, std::size_t at);

}  // namespace drivlet::utf8
