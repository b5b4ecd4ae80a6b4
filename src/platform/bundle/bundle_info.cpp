/*
 * Reads a bundle's property list in steps: the path is built, the file is read up to a byte limit,
 * and the bytes are parsed into a JSON object. The two reading functions throw PropertyListError,
 * with a sentence naming the limit when one was passed. The bundle lookup on top of them turns
 * that error, like a missing file, into an empty object.
 */
#include "platform/bundle/bundle_info.hpp"

#include <variant>

#include "base/private_file.hpp"
#include "base/size_text.hpp"

namespace drivlet::platform {
namespace {

std::string bundleInfoRefusal(PropertyListRefusal refusal) {
    const std::string cannot = "The property list could not be read because ";
    // These two limits apply to the expanded list, so a small file that reuses one object many
    // times can still pass them.
    const std::string copied =
        "The property list could not be read because, with every shared "
        "object copied where it is used, it would ";
    switch (refusal) {
        case PropertyListRefusal::tooDeep:
            return cannot + "it is nested more than " +
                   withThousandsSeparators(kPropertyListNestingLimit) + " levels deep.";
        case PropertyListRefusal::tooManyValues:
            return copied + "hold more than " + withThousandsSeparators(kPropertyListValueLimit) +
                   " values.";
        case PropertyListRefusal::tooManyBytes:
            return copied + "be larger than " + binarySizeText(kPropertyListCopyLimit) + ".";
        default:
            return PropertyListError().description();
    }
}

}  // namespace

std::optional<json::Json> readPropertyListDictionary(std::string_view path) {
    std::optional<std::string> bytes;
    try {
        bytes = readFileNoFollow(path, kPropertyListByteLimit);
    } catch (const Error&) {
        // The read error's own text gives way to the general sentence; a missing file is no error
        // and yields none below.
        throw PropertyListError();
    }
    if (!bytes) return std::nullopt;
    return propertyListDictionaryFromBytes(*bytes);
}

json::Json propertyListDictionaryFromBytes(std::string_view bytes) {
    auto read = readPropertyList(bytes, kBundleInfoLimits, PropertyListText::replaced);
    if (auto* refusal = std::get_if<PropertyListRefusal>(&read))
        throw PropertyListError(bundleInfoRefusal(*refusal));
    return std::move(std::get<PropertyListDictionary>(read).entries);
}

std::string infoPropertyListPath(std::string_view bundlePath) {
    return std::string(bundlePath) + "/Contents/Info.plist";
}

json::Json bundleInfoDictionary(std::string_view bundlePath) {
    try {
        // Only PropertyListError is swallowed; other exceptions still reach the caller.
        if (auto info = readPropertyListDictionary(infoPropertyListPath(bundlePath))) return *info;
    } catch (const PropertyListError&) {
    }
    return json::Json::object();
}

}  // namespace drivlet::platform
