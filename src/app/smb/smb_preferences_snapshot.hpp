#pragma once
// One reading of the SMB client configuration, as the settings tab sees it.

#include <optional>
#include <string>

#include "app/smb/smb_preferences.hpp"

namespace drivlet {

struct SMBPreferencesSnapshot {
    // The user's file as read; nothing when it does not exist.
    std::optional<std::string> originalBytes;
    // "<user part>:<all-users part>", each the SHA-256 text of the file or "absent": the token
    // a later write must still match.
    std::string fingerprint;
    // The user's own "[default]" values.
    SMBPreferences account;
    SMBResolvedPreference multichannel;
    SMBResolvedPreference preferWired;
    // The server section the effective values were resolved for.
    std::optional<std::string> server;

    friend bool operator==(const SMBPreferencesSnapshot&, const SMBPreferencesSnapshot&) = default;
};

}  // namespace drivlet
