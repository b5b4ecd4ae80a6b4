// An earlier build's settings property list, XML or binary: whatever it holds, the conversion
// ends (no stack or memory exhausted by nesting or repeated references, no abort on a key that
// holds a NUL), a refusal says why, and what it converts is a settings file that reads back as
// itself: an object of Booleans, texts and numbers.
#include <algorithm>
#include <variant>

#include "base/error.hpp"
#include "base/json.hpp"
#include "fuzz/fuzz_input.hpp"
#include "platform/oldplaces/old_settings_conversion.hpp"
#include "platform/settings/json_user_defaults.hpp"

using namespace drivlet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto converted = platform::convertOldSettings(fuzz::text(data, size));
    const auto* settings = std::get_if<platform::OldSettings>(&converted);
    if (settings == nullptr) {
        fuzz::require(!std::get<platform::OldSettingsRefusal>(converted).why.empty(),
                      "a refusal says why");
        return 0;
    }
    fuzz::require(settings->settings.is_object(), "the settings are an object");
    fuzz::require(std::is_sorted(settings->leftOut.begin(), settings->leftOut.end()),
                  "the keys left out are sorted");
    for (const auto& [key, value] : settings->settings.items()) {
        fuzz::require(value.is_boolean() || value.is_string() || value.is_number(),
                      "every setting is a Boolean, a text or a number");
    }
    std::string encoded;
    try {
        encoded = platform::JsonUserDefaults::encode(settings->settings);
    } catch (const std::exception&) {
        fuzz::require(false, "the settings encode as JSON");
    }
    try {
        fuzz::require(json::parse(encoded) == settings->settings,
                      "the settings read back as themselves");
    } catch (const Error&) {
        fuzz::require(false, "the settings file reads back");
    }
    return 0;
}
