// SHA-256 through OpenSSL's own SHA-256 routines (its fast assembly where the processor has
// them). Not through the EVP digest: its first use sets up OpenSSL's whole library context
// (reading the configuration file, starting the default provider, fetching the algorithm),
// which costs a program that needs a single digest at start more than the digest itself.
// These routines are deprecated in favour of EVP, yet kept by OpenSSL 3 and exact.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "base/sha256.hpp"

#include <openssl/sha.h>

#include <stdexcept>

namespace drivlet {

Sha256Digest sha256(std::string_view bytes) {
    static_assert(std::tuple_size_v<Sha256Digest> == SHA256_DIGEST_LENGTH);
    Sha256Digest digest{};
    SHA256_CTX context;
    if (SHA256_Init(&context) != 1 || SHA256_Update(&context, bytes.data(), bytes.size()) != 1 ||
        SHA256_Final(digest.data(), &context) != 1) {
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
