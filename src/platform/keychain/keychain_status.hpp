#pragma once
// Status codes of the Keychain layer (the values the system's item calls return) and our own
// message table for them, which stands in for the system's status-to-text lookup. Every status
// has a sentence: a person never reads a status number.

#include <cstdint>
#include <string>

namespace drivlet::platform {

using OSStatus = std::int32_t;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecUnimplemented = -4;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecAllocate = -108;
inline constexpr OSStatus errSecUserCanceled = -128;
inline constexpr OSStatus errSecInternalComponent = -2070;
inline constexpr OSStatus errSecNotAvailable = -25291;
inline constexpr OSStatus errSecAuthFailed = -25293;
inline constexpr OSStatus errSecNoSuchKeychain = -25294;
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecInteractionNotAllowed = -25308;
inline constexpr OSStatus errSecDecode = -26275;
inline constexpr OSStatus errSecMissingEntitlement = -34018;
// Our own status, for which the system has none: the Secret Service was reached but did not
// answer before the call's deadline (or the bus's own timeout for a call).
inline constexpr OSStatus errSecNoAnswerInTime = -26291;

// The sentence for a status, in lower case and without a final full stop, to follow a colon.
// A status outside the table gets a sentence that says the failure was unexpected.
std::string keychainStatusMessage(OSStatus status);

}  // namespace drivlet::platform
