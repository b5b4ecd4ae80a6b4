#include "platform/system/property_list_keys.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/text.hpp"

namespace drivlet::platform {

// A key's length is seen in the key written out alone, where a NUL byte stands as itself.
std::optional<std::string> propertyListKeyText(plist_t key) {
    if (key == nullptr) return std::nullopt;
    char* xml = nullptr;
    std::uint32_t xmlLength = 0;
    plist_to_xml(key, &xml, &xmlLength);
    if (xml == nullptr) return std::nullopt;
    const bool holdsNul = std::memchr(xml, '\0', xmlLength) != nullptr;
    plist_to_xml_free(xml);
    if (holdsNul) return std::nullopt;
    char* name = nullptr;
    plist_get_key_val(key, &name);
    if (name == nullptr) return std::nullopt;
    std::string result = text::withValidUtf8(name);
    std::free(name);
    return result;
}

}  // namespace drivlet::platform
