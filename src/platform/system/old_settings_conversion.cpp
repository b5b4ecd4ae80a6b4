/*
 * Turns the bytes of an old property list into JSON settings, or into a refusal that says why.
 * Size and shape are checked before libplist builds a tree, because the cost of that tree grows
 * with depth and references and not with file size alone. convertOldSettings then walks the root
 * dictionary once, and each entry ends as a setting, as a key left out, or as a mere count when
 * its key cannot be read.
 */
#include "platform/system/old_settings_conversion.hpp"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/text.hpp"
#include "platform/system/property_list_bounds.hpp"
#include "platform/system/property_list_keys.hpp"

namespace drivlet::platform {
namespace {

struct PlistTreeFree {
    void operator()(plist_t node) const { plist_free(node); }
};

// The settings file's value for a property list value; none for a kind it does not hold.
std::optional<json::Json> settingValue(plist_t value) {
    // Arrays, dictionaries, dates and data fall to the default, so a container is left out whole,
    // never in part.
    switch (plist_get_node_type(value)) {
        case PLIST_BOOLEAN: {
            std::uint8_t flag = 0;
            plist_get_bool_val(value, &flag);
            return json::Json(flag != 0);
        }
        case PLIST_STRING: {
            std::uint64_t length = 0;
            const char* text = plist_get_string_ptr(value, &length);
            const std::string_view string =
                text ? std::string_view(text, length) : std::string_view();
            if (!text::isValidUtf8(string)) return std::nullopt;
            return json::Json(std::string(string));
        }
        case PLIST_UINT: {
            // libplist keeps a negative integer in its two's complement.
            std::uint64_t number = 0;
            plist_get_uint_val(value, &number);
            // -1 arrives as 18446744073709551615, and the cast gives -1 back.
            return json::Json(static_cast<std::int64_t>(number));
        }
        case PLIST_REAL: {
            double number = 0;
            plist_get_real_val(value, &number);
            // JSON has no way to write NaN or infinity.
            if (!std::isfinite(number)) return std::nullopt;
            return json::Json(number);
        }
        default:
            return std::nullopt;
    }
}

std::string refusalFor(PropertyListFit fit) {
    switch (fit) {
        case PropertyListFit::tooDeep:
            return "its values are nested deeper than " + std::to_string(kOldSettingsDepthLimit) +
                   " levels";
        case PropertyListFit::tooManyValues:
            return "it holds more than 100,000 values";
        default:
            return "it is not a property list of settings";
    }
}

}  // namespace

std::variant<OldSettings, OldSettingsRefusal> convertOldSettings(std::string_view bytes) {
    if (bytes.size() > kOldSettingsByteLimit) return OldSettingsRefusal{"it is larger than 1 MiB"};
    const PropertyListFit fit =
        measurePropertyList(bytes, {kOldSettingsDepthLimit, kOldSettingsValueLimit});
    if (fit != PropertyListFit::within) return OldSettingsRefusal{refusalFor(fit)};
    // Empty bytes hold no element, so the XML measurement alone would let them through as within.
    if (bytes.empty()) return OldSettingsRefusal{refusalFor(PropertyListFit::malformed)};

    plist_t parsed = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &parsed);
    // Owns the whole tree from here on, so every return frees it; the values and keys met in the
    // loop belong to it.
    const std::unique_ptr<void, PlistTreeFree> root(parsed);
    if (parsed == nullptr || plist_get_node_type(parsed) != PLIST_DICT)
        return OldSettingsRefusal{refusalFor(PropertyListFit::malformed)};

    OldSettings converted;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(parsed, &iterator);
    while (iterator != nullptr) {
        plist_t value = nullptr;
        // Without a key argument: libplist's copy of a key ends the process on a NUL in it.
        plist_dict_next_item(parsed, iterator, nullptr, &value);
        // libplist signals the end of the dictionary with a null value.
        if (value == nullptr) break;
        const std::optional<std::string> key = propertyListKeyText(plist_dict_item_get_key(value));
        if (!key) {
            ++converted.unnamed;
        } else if (std::optional<json::Json> setting = settingValue(value)) {
            converted.settings[*key] = std::move(*setting);
        } else {
            converted.leftOut.push_back(*key);
        }
    }
    // The iterator is a separate allocation that the tree does not own.
    std::free(iterator);
    // Sorting makes the result independent of the order in the file.
    std::sort(converted.leftOut.begin(), converted.leftOut.end());
    return converted;
}

}  // namespace drivlet::platform
