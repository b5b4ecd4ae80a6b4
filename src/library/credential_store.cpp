// The unattended-read default of a credential store that has no way to read without prompts.

#include "library/credential_store.hpp"

#include "library/mount_failure.hpp"
#include "library/share.hpp"

namespace drivlet {

// With name "Media", username "ann" and server "nas" the label is "Drivlet: Media (ann on nas)";
// with an empty username it is "Drivlet: Media (nas)".
std::string credentialLabel(const Share& share) {
    std::string label = "Drivlet: " + share.name + " (";
    if (!share.username.empty()) label += share.username + " on ";
    return label + share.server + ")";
}

void CredentialStore::saveLabelled(const SecretString& password, const Uuid& shareID,
                                   const std::string&) {
    save(password, shareID);
}

std::set<Uuid> CredentialStore::sharesWithPasswords(const std::vector<Uuid>& shareIDs) {
    // Nothing asked, nothing looked up: the return comes before savedAccounts, which may block.
    if (shareIDs.empty()) return {};
    return sharesWithPasswords(shareIDs, savedAccounts());
}

std::set<Uuid> CredentialStore::sharesWithPasswords(
    const std::vector<Uuid>& shareIDs, const std::optional<std::set<std::string>>& accounts) {
    std::set<Uuid> ids;
    for (const Uuid& id : shareIDs) {
        // An empty set still counts as a list and answers no for each share; only a missing one
        // sends the question to hasPassword.
        if (accounts ? accounts->contains(id.text()) : hasPassword(id)) ids.insert(id);
    }
    return ids;
}

std::optional<SecretString> CredentialStore::password(const Uuid& shareID,
                                                      CredentialAccessPolicy access) {
    // Refused before password(shareID) is called, since that call may involve the user.
    if (access == CredentialAccessPolicy::noninteractive) {
        throw MountFailure(ConnectionEventReason::authorizationRequired,
                           "This credential store requires a manual connection.");
    }
    return password(shareID);
}

}  // namespace drivlet
