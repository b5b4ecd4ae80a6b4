/*
 * Checks an Ed25519 signature over a message held in memory, using OpenSSL's EVP interface. Each
 * call builds its own key and context and keeps nothing, and every failure comes back as false.
 */
#include "platform/update/release_signature.hpp"

#include <openssl/evp.h>

#include <memory>

namespace drivlet::platform {
namespace {

constexpr std::size_t kSignatureSize = 64;

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

bool verifyReleaseSignature(std::string_view publicKey, std::string_view message,
                            std::string_view signature) {
    // A key of 31 bytes or a signature of 65 ends here, before OpenSSL sees it.
    if (publicKey.size() != kReleasePublicKeyBytes || signature.size() != kSignatureSize)
        return false;
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()),
        publicKey.size()));
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    if (!key || !context) return false;
    // Ed25519 hashes internally: no digest is named, and the message goes in whole.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // EVP_DigestVerify gives 1 for a match, 0 for a mismatch and possibly a negative value for
    // other errors, so only a comparison with 1 keeps an error from counting as true.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

}  // namespace drivlet::platform
