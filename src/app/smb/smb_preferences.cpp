/*
 * Converts the SMB preference enums to and from their text forms and reads and writes a preference
 * pair as JSON. Both directions of each mapping search the same table, so a spelling is defined in
 * one place. Encoding a pair takes its texts from smbPreferenceChoiceText, and decoding sends each
 * key through decodeChoice, which turns an unknown text into a JsonError.
 */
#include "app/smb/smb_preferences.hpp"

#include <array>
#include <utility>

namespace drivlet {

namespace {

// These texts end up in stored JSON, so changing one makes records written earlier fail to decode.
constexpr std::array<std::pair<SMBPreferenceChoice, std::string_view>, 3> kChoices{{
    {SMBPreferenceChoice::system, "system"},
    {SMBPreferenceChoice::enabled, "enabled"},
    {SMBPreferenceChoice::disabled, "disabled"},
}};

constexpr std::array<std::pair<SMBPreferenceSource, std::string_view>, 5> kSources{{
    {SMBPreferenceSource::systemDefault, "systemDefault"},
    {SMBPreferenceSource::accountDefault, "accountDefault"},
    {SMBPreferenceSource::accountServer, "accountServer"},
    {SMBPreferenceSource::globalDefault, "globalDefault"},
    {SMBPreferenceSource::globalServer, "globalServer"},
}};

SMBPreferenceChoice decodeChoice(const json::Json& object, std::string_view key,
                                 std::string_view where) {
    // The text is looked up exactly: "enabled" is accepted, "Enabled" ends in the error below.
    const std::string text = json::requireString(object, key, where);
    if (auto choice = smbPreferenceChoiceFromText(text)) return *choice;
    throw json::JsonError("The data couldn't be read because the value at " +
                          json::path(where, key) + " is not one of the known choices.");
}

}  // namespace

std::string_view smbPreferenceChoiceText(SMBPreferenceChoice choice) {
    for (const auto& [c, text] : kChoices) {
        if (c == choice) return text;
    }
    // Reached only for a value without a row in kChoices. A new enumerator needs its row, or it
    // would be encoded as "system" and lose its meaning on the way back.
    return "system";
}

std::optional<SMBPreferenceChoice> smbPreferenceChoiceFromText(std::string_view text) {
    for (const auto& [c, t] : kChoices) {
        if (t == text) return c;
    }
    return std::nullopt;
}

std::string encodeSMBPreferences(const SMBPreferences& preferences) {
    // The texts come from a fixed set that needs no escaping; the key order is part of the
    // format, which a sorted writer would not keep.
    return "{\"multichannel\":\"" + std::string(smbPreferenceChoiceText(preferences.multichannel)) +
           "\",\"preferWired\":\"" + std::string(smbPreferenceChoiceText(preferences.preferWired)) +
           "\"}";
}

SMBPreferences decodeSMBPreferences(const json::Json& value, std::string_view where) {
    const json::Json& object = json::requireObject(value, where);
    SMBPreferences preferences;
    preferences.multichannel = decodeChoice(object, "multichannel", where);
    preferences.preferWired = decodeChoice(object, "preferWired", where);
    return preferences;
}

std::string_view smbPreferenceSourceText(SMBPreferenceSource source) {
    for (const auto& [s, text] : kSources) {
        if (s == source) return text;
    }
    // Same fallback as for choices: the five listed sources return inside the loop.
    return "systemDefault";
}

std::optional<SMBPreferenceSource> smbPreferenceSourceFromText(std::string_view text) {
    for (const auto& [s, t] : kSources) {
        if (t == text) return s;
    }
    return std::nullopt;
}

}  // namespace drivlet
