#include "platform/keychain/keychain_status.hpp"

namespace drivlet::platform {

std::optional<std::string> keychainStatusMessage(OSStatus status) {
    switch (status) {
        case errSecSuccess:
            return "No error";
        case errSecUnimplemented:
            return "The operation is not implemented";
        case errSecParam:
            return "One or more parameters are not valid";
        case errSecAllocate:
            return "Memory could not be allocated";
        case errSecUserCanceled:
            return "The user cancelled the operation";
        case errSecInternalComponent:
            return "An internal component of the keychain service failed";
        case errSecNotAvailable:
            return "The keychain service (Secret Service) is not available or did not answer";
        case errSecAuthFailed:
            return "The keychain refused the authentication";
        case errSecNoSuchKeychain:
            return "The keychain does not exist";
        case errSecDuplicateItem:
            return "The item already exists in the keychain";
        case errSecItemNotFound:
            return "The item could not be found in the keychain";
        case errSecInteractionNotAllowed:
            return "The keychain is locked and user interaction is not allowed";
        case errSecDecode:
            return "The data could not be decoded";
        case errSecMissingEntitlement:
            return "A required entitlement is missing";
        default:
            return std::nullopt;
    }
}

}  // namespace drivlet::platform
