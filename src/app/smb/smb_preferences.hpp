#pragma once
// The two SMB client preferences the app manages ("mc_on" and "mc_prefer_wired"), the level of
// configuration an effective value came from, and their text forms.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace drivlet {

// system: no setting line, the operating system's default applies; enabled: "yes"; disabled: "no".
enum class SMBPreferenceChoice { system, enabled, disabled };

std::string_view smbPreferenceChoiceText(SMBPreferenceChoice choice);
// Only the three exact texts.
std::optional<SMBPreferenceChoice> smbPreferenceChoiceFromText(std::string_view text);

struct SMBPreferences {
    SMBPreferenceChoice multichannel = SMBPreferenceChoice::system;
    SMBPreferenceChoice preferWired = SMBPreferenceChoice::system;

    friend bool operator==(const SMBPreferences&, const SMBPreferences&) = default;
};

// Compact JSON, keys "multichannel" then "preferWired".
std::string encodeSMBPreferences(const SMBPreferences& preferences);
// Both keys required, each one of the three choice texts; other keys are ignored. Fails with
// json::JsonError naming the key, never the value.
SMBPreferences decodeSMBPreferences(const json::Json& value, std::string_view where);

enum class SMBPreferenceSource {
    systemDefault,
    accountDefault,
    accountServer,
    globalDefault,
    globalServer
};

std::string_view smbPreferenceSourceText(SMBPreferenceSource source);
std::optional<SMBPreferenceSource> smbPreferenceSourceFromText(std::string_view text);

struct SMBResolvedPreference {
    SMBPreferenceChoice choice = SMBPreferenceChoice::system;
    SMBPreferenceSource source = SMBPreferenceSource::systemDefault;

    friend bool operator==(const SMBResolvedPreference&, const SMBResolvedPreference&) = default;
};

}  // namespace drivlet

template <>
struct std::hash<drivlet::SMBPreferences> {
    std::size_t operator()(const drivlet::SMBPreferences& p) const noexcept {
        return static_cast<std::size_t>(p.multichannel) * 3 +
               static_cast<std::size_t>(p.preferWired);
    }
};

template <>
struct std::hash<drivlet::SMBResolvedPreference> {
    std::size_t operator()(const drivlet::SMBResolvedPreference& p) const noexcept {
        return static_cast<std::size_t>(p.choice) * 5 + static_cast<std::size_t>(p.source);
    }
};
