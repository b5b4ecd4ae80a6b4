/*
 * Turns a Keychain status code into a short lowercase phrase without a final full stop, using a
 * single switch that keeps no state.
 */
#include "platform/keychain/keychain_status.hpp"

namespace drivlet::platform {

std::string keychainStatusMessage(OSStatus status) {
    switch (status) {
        case errSecSuccess:
            return "no error";
        case errSecUnimplemented:
            return "the keyring does not support this operation";
        case errSecParam:
            return "the keyring was asked with parameters that are not valid";
        case errSecAllocate:
            return "memory could not be allocated";
        // Also the result when the unlock prompt fails or unlocks only some of the objects, say 1
        // of 2, so the text doesn't say that the user cancelled.
        case errSecUserCanceled:
            return "the keyring was not unlocked";
        case errSecInternalComponent:
            return "an internal part of the keyring service failed";
        // Covers a service that was reached but offered only a plain session, as well as one that
        // can't be reached.
        case errSecNotAvailable:
            return "the keyring service (Secret Service) is not available";
        case errSecNoAnswerInTime:
            return "the keyring did not answer in time";
        case errSecAuthFailed:
            return "the keyring refused the authentication";
        case errSecNoSuchKeychain:
            return "the keyring does not exist";
        case errSecDuplicateItem:
            return "the item already exists in the keyring";
        case errSecItemNotFound:
            return "the item could not be found in the keyring";
        case errSecInteractionNotAllowed:
            return "the keyring is locked and user interaction is not allowed";
        case errSecDecode:
            return "the data could not be decoded";
        case errSecMissingEntitlement:
            return "a required entitlement is missing";
        // Any status without a case ends here, and its number is lost; a caller that needs the
        // number must report it separately.
        default:
            return "the keyring failed in an unexpected way";
    }
}

}  // namespace drivlet::platform
