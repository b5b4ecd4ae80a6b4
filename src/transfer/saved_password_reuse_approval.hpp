#pragma once
// The user's approval to keep a saved password when an import changes the share's account,
// taken for one saved share and one incoming account as they were when it was given.

#include <string>

#include "base/uuid.hpp"
#include "library/share.hpp"

namespace drivlet {

struct PortableShare;

struct SavedPasswordReuseApproval {
    Uuid targetID;
    std::string originalServer;
    std::string originalUsername;
    std::string proposedServer;
    std::string proposedUsername;

    // Whether the approval still describes this saved share (not a guest share) and this
    // incoming account. Servers compare after host normalisation; user names after every "\"
    // becomes ";" and lower-casing.
    bool matches(const Share& saved, const PortableShare& incoming) const;

    friend bool operator==(const SavedPasswordReuseApproval& a,
                           const SavedPasswordReuseApproval& b);
};

}  // namespace drivlet
