#pragma once
// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding, no line breaks). The
// decoder is strict: it takes only what the encoder could have written.

#include <optional>
#include <string>
#include <string_view>

namespace drivlet {

std::string base64Encoded(std::string_view bytes);

// The bytes the text encodes, or nothing when the text is not canonical Base64: a length that
// is not a multiple of four, a character outside the alphabet (white space included), padding
// anywhere but at the end, or unused bits of the last group that are not zero.
std::optional<std::string> base64Decoded(std::string_view text);

}  // namespace drivlet
