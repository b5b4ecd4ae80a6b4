#pragma once
// SHA-256 digests and their text form: two lower-case hexadecimal digits per byte, which
// callers join without a separator to get the usual 64-character digest text.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace drivlet {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The SHA-256 digest of the bytes.
Sha256Digest sha256(std::string_view bytes);

// One two-character lower-case hexadecimal text ("%02x") per digest byte, in byte order.
std::vector<std::string> sha256Hex(const Sha256Digest& digest);

// The 64-character lower-case hexadecimal digest text of the bytes.
std::string sha256HexText(std::string_view bytes);

}  // namespace drivlet
