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
    // The given shares that have a saved password: hasPassword of each, in order, and the first
    // failure ends the call with its error. A store that can answer for all of them at once
    // overrides it with the same result and the same all-or-nothing failure.
    virtual std::set<Uuid> sharesWithPasswords(const std::vector<Uuid>& shareIDs);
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
