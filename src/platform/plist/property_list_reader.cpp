/*
 * Checks the size, picks the binary or XML reader, and turns a PropertyListStop thrown anywhere
 * below into a returned refusal.
 */
#include "platform/plist/property_list_reader.hpp"

#include "platform/plist/binary_property_list.hpp"
#include "platform/plist/property_list_copy.hpp"
#include "platform/plist/xml_property_list.hpp"

namespace drivlet::platform {

std::variant<PropertyListDictionary, PropertyListRefusal> readPropertyList(
    std::string_view bytes, const PropertyListLimits& limits, PropertyListText text) {
    if (bytes.size() > limits.size) return PropertyListRefusal::tooLarge;
    try {
        PropertyListCopy copy(limits, text);
        // Only "bplist" is compared, so a list marked with another version goes to the binary
        // reader, which refuses it for lacking the full magic.
        json::Json root = bytes.starts_with("bplist") ? readBinaryPropertyList(bytes, copy)
                                                       : readXmlPropertyList(bytes, copy);
        if (!root.is_object()) return PropertyListRefusal::malformed;
        return copy.root(std::move(root));
    } catch (const PropertyListStop& stop) {
        return stop.refusal;
    }
}

}  // namespace drivlet::platform
