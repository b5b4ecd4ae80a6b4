#pragma once
// The password store: one password per share identifier. Calls block; never make them on the
// main thread.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/secret_string.hpp"
#include "base/uuid.hpp"
#include "library/mount_interaction.hpp"

namespace drivlet {

struct Share;

// The name of a share's saved password as a person looking at the keyring reads it: "Drivlet: "
// + the share's name + " (" + account + " on " + server + ")", the account and " on " left out
// when the share has none. Only a name: the items are found by service and share identifier.
std::string credentialLabel(const Share& share);

class CredentialStore {
  public:
    virtual ~CredentialStore() = default;

    virtual bool hasPassword(const Uuid& shareID) = 0;
    // Every saved password's identifier as the store writes it (a share identifier's text),
    // read in one look, when the store can list them all at once and trust the list; none
    // when it cannot, and then it is asked share by share. A failure is thrown as hasPassword
    // throws it.
    virtual std::optional<std::set<std::string>> savedAccounts() { return std::nullopt; }
    // The given shares that have a saved password, the same as hasPassword of each in order
    // with the first failure ending the call: from one look at all of them when the store can
    // list them, else share by share.
    std::set<Uuid> sharesWithPasswords(const std::vector<Uuid>& shareIDs);
    // The same from a look taken earlier (savedAccounts), or share by share when it is none.
    std::set<Uuid> sharesWithPasswords(const std::vector<Uuid>& shareIDs,
                                       const std::optional<std::set<std::string>>& accounts);
    // The saved password, or none; may involve the user.
    virtual std::optional<SecretString> password(const Uuid& shareID) = 0;
    // As password(for:); with noninteractive it never shows user interface. The default
    // refuses unattended use with MountFailure(authorizationRequired) and otherwise calls
    // password(shareID).
    virtual std::optional<SecretString> password(const Uuid& shareID,
                                                 CredentialAccessPolicy access);
    virtual void save(const SecretString& password, const Uuid& shareID) = 0;
    // As save, with the item's name for a person (credentialLabel); a store that keeps no
    // names saves as save does.
    virtual void saveLabelled(const SecretString& password, const Uuid& shareID,
                              const std::string& label);
    // Removes the share's password; a share without one is not an error.
    virtual void remove(const Uuid& shareID) = 0;
};

}  // namespace drivlet
