#pragma once
// A request line whose strings may hold text with no UTF-8 form: raw bytes that are not UTF-8, or
// a \u escape of a surrogate without its pair. The JSON parser refuses such a line as a whole,
// which would close the connection without a reply; a bad folder name must instead reach the
// name rules and be answered there.

#include <string>
#include <string_view>

namespace drivlet {

// The line with every such piece inside a string replaced by the escape \u0000: a character
// that the name rules refuse (it is a control character) and that no valid name contains.
// Everything else, valid escapes and pairs included, is copied unchanged; bytes outside strings
// are left for the parser to refuse.
std::string withUnreadableTextMarked(std::string_view line);

}  // namespace drivlet
