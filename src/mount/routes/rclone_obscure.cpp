/*
 * Turns a password into the text rclone's configuration takes: a fresh random 16-byte counter
 * block, then the password under AES-256-CTR, all in URL-safe Base64, so the same password gives a
 * different text on each call.
 */
#include "mount/routes/rclone_obscure.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <climits>
#include <memory>
#include <string>

#include "base/base64.hpp"
#include "library/pondrix_error.hpp"

namespace drivlet {

namespace {

// rclone's obscuring key: a constant of its configuration format, not a secret.
constexpr std::array<unsigned char, 32> obscuringKey = {
    0x9c, 0x93, 0x5b, 0x48, 0x73, 0x0a, 0x55, 0x4d, 0x6b, 0xfd, 0x7c, 0x63, 0xc8, 0x86, 0xa9, 0x2b,
    0xd3, 0x90, 0x19, 0x8e, 0xb8, 0x12, 0x8a, 0xfb, 0xf4, 0xde, 0x16, 0x2b, 0x8b, 0x95, 0xf6, 0x38,
};
constexpr std::size_t blockSize = 16;

[[noreturn]] void unavailable() {
    throw PondrixError::message("Unable to prepare the SMB mount command.");
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// Unpadded Base64 with "-" and "_" in place of "+" and "/".
std::string urlSafeBase64(const std::string& bytes) {
    // For a 4-byte password, 20 bytes encode to 28 characters, the last one padding, so 27 remain.
    std::string text = base64Encoded(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

}  // namespace

SecretString rcloneObscured(const SecretString& password) {
    // Held by reference, so no second plain copy arises here that would need wiping.
    const std::string& plain = password.reveal();
    // OpenSSL takes lengths as int; this bound keeps the casts below, and the block plus the
    // password, within range.
    if (plain.size() > static_cast<std::size_t>(INT_MAX) - blockSize) unavailable();
    // The counter block, then the password enciphered under it.
    std::string bytes(blockSize + plain.size(), '\0');
    auto* data = reinterpret_cast<unsigned char*>(bytes.data());
    const std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    int written = 0;
    int finished = 0;
    // The chain stops at the first failure, so the cipher never starts from an unfilled counter
    // block. Counter mode adds no padding: the output must be exactly as long as the password,
    // zero for an empty one.
    const bool made =
        context && RAND_bytes(data, static_cast<int>(blockSize)) == 1 &&
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_ctr(), nullptr, obscuringKey.data(), data) ==
            1 &&
        EVP_EncryptUpdate(context.get(), data + blockSize, &written,
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(context.get(), data + blockSize + written, &finished) == 1 &&
        static_cast<std::size_t>(written + finished) == plain.size();
    if (!made) {
        // Wiped before the throw, as unavailable() does not return.
        wipeString(bytes);
        unavailable();
    }
    std::string text = urlSafeBase64(bytes);
    wipeString(bytes);
    return SecretString(std::move(text));
}

}  // namespace drivlet
