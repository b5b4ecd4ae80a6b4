// SHA-256 through OpenSSL's one-shot digest.

#include "base/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace drivlet {

Sha256Digest sha256(std::string_view bytes) {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
            1 ||
        length != digest.size()) {
        throw std::runtime_error("SHA-256 digest failed");
    }
    return digest;
}

std::vector<std::string> sha256Hex(const Sha256Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::vector<std::string> pieces;
    pieces.reserve(digest.size());
    for (std::uint8_t byte : digest) pieces.push_back({digits[byte >> 4], digits[byte & 0x0F]});
    return pieces;
}

std::string sha256HexText(std::string_view bytes) {
    std::string text;
    text.reserve(64);
    for (const std::string& piece : sha256Hex(sha256(bytes))) text += piece;
    return text;
}

}  // namespace drivlet
