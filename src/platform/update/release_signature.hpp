#pragma once
// Ed25519 signatures over a whole release archive.

#include <string_view>

namespace drivlet::platform {

inline constexpr std::size_t kReleasePublicKeyBytes = 32;

// True when `signature` (64 bytes) is the Ed25519 signature of `message` under `publicKey`
// (32 raw bytes). A key or signature of the wrong size gives false.
bool verifyReleaseSignature(std::string_view publicKey, std::string_view message,
                            std::string_view signature);

}  // namespace drivlet::platform
