// The unattended-read default of a credential store that has no way to read without prompts.

#include "library/credential_store.hpp"

#include "library/mount_failure.hpp"

namespace drivlet {

std::set<Uuid> CredentialStore::sharesWithPasswords(const std::vector<Uuid>& shareIDs) {
    std::set<Uuid> ids;
    for (const Uuid& id : shareIDs) {
        if (hasPassword(id)) ids.insert(id);
    }
    return ids;
}

std::optional<SecretString> CredentialStore::password(const Uuid& shareID,
                                                      CredentialAccessPolicy access) {
    if (access == CredentialAccessPolicy::noninteractive) {
        throw MountFailure(ConnectionEventReason::authorizationRequired,
                           "This credential store requires a manual connection.");
    }
    return password(shareID);
}

}  // namespace drivlet
