/*
 * Converts the bytes of a property list into JSON settings, or into one sentence that says why it
 * was refused. The property list reader parses and applies the limits; here its refusal is put
 * into words, or its dictionary is sorted into settings to keep and names to report.
 */
#include "platform/oldplaces/old_settings_conversion.hpp"

#include <algorithm>

#include "base/size_text.hpp"

namespace drivlet::platform {
namespace {

std::string oldSettingsRefusal(PropertyListRefusal refusal) {
    switch (refusal) {
        case PropertyListRefusal::tooLarge:
            return "it is larger than " + binarySizeText(kOldSettingsByteLimit);
        // The reader is given 63 levels of containers (64 - 1); a value inside the deepest one is
        // at level 64, the number named here.
        case PropertyListRefusal::tooDeep:
            return "its values are nested deeper than " +
                   withThousandsSeparators(kOldSettingsDepthLimit) + " levels";
        case PropertyListRefusal::tooManyValues:
            return "it holds more than " + withThousandsSeparators(kPropertyListValueLimit) +
                   " values";
        case PropertyListRefusal::tooManyBytes:
            return "with every shared value copied where it is used, its texts would be larger "
                   "than " +
                   binarySizeText(kPropertyListCopyLimit);
        // Leaves the switch for the general sentence below. There is no default label, so a
        // compiler can warn when a new refusal has no case.
        case PropertyListRefusal::malformed:
            break;
    }
    return "it is not a property list of settings";
}

}  // namespace

std::variant<OldSettings, OldSettingsRefusal> convertOldSettings(std::string_view bytes) {
    auto read = readPropertyList(bytes, kOldSettingsLimits, PropertyListText::leftOut);
    if (const auto* refusal = std::get_if<PropertyListRefusal>(&read))
        return OldSettingsRefusal{oldSettingsRefusal(*refusal)};
    PropertyListDictionary& dictionary = std::get<PropertyListDictionary>(read);

    OldSettings converted;
    for (auto& [key, value] : dictionary.entries.items()) {
        // Only these kinds are carried over; an array, a dictionary or a null goes to leftOut by
        // its key.
        if (value.is_boolean() || value.is_string() || value.is_number()) {
            converted.settings[key] = std::move(value);
        } else {
            converted.leftOut.push_back(key);
        }
    }
    // The names the reader itself could not carry join those found above before the sort, so that
    // both sources end up in one order.
    converted.leftOut.insert(converted.leftOut.end(), dictionary.uncarried.begin(),
                             dictionary.uncarried.end());
    std::sort(converted.leftOut.begin(), converted.leftOut.end());
    converted.repeated = std::move(dictionary.repeated);
    std::sort(converted.repeated.begin(), converted.repeated.end());
    converted.unnamed = dictionary.nulKeys;
    return converted;
}

}  // namespace drivlet::platform
