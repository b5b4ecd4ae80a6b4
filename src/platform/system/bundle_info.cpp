#include "platform/system/bundle_info.hpp"

#include <plist/plist.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "base/private_file.hpp"
#include "base/text.hpp"
#include "platform/system/binary_property_list_shape.hpp"
#include "platform/system/property_list_keys.hpp"

namespace drivlet::platform {
namespace {

constexpr std::size_t kPropertyListByteLimit = 1024 * 1024;
// A binary list may refer to one object from many places; followed, its references may stand for
// at most as many values, and bytes of strings and data, as the size limit has bytes.
constexpr std::uint64_t kPropertyListValueLimit = kPropertyListByteLimit;

[[noreturn]] void failTooDeep() {
    throw PropertyListError("The property list could not be read because it is nested more than " +
                            std::to_string(kPropertyListNestingLimit) + " levels deep.");
}

struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};

struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};

// A string's bytes, all that it holds (a NUL among them), as text the JSON writer takes: any
// sequence that is not UTF-8 becomes U+FFFD. (libplist's own copying getter aborts the process
// on a string with a NUL.)
std::string stringText(plist_t node) {
    std::uint64_t length = 0;
    const char* bytes = plist_get_string_ptr(node, &length);
    if (bytes == nullptr) return {};
    return text::withValidUtf8(std::string_view(bytes, length));
}

// `depth`: the containers this node is in.
std::optional<json::Json> toJson(plist_t node, std::size_t depth) {
    const plist_type type = plist_get_node_type(node);
    if ((type == PLIST_ARRAY || type == PLIST_DICT) && depth >= kPropertyListNestingLimit)
        failTooDeep();
    switch (type) {
        case PLIST_STRING:
            return json::Json(stringText(node));
        case PLIST_BOOLEAN: {
            std::uint8_t value = 0;
            plist_get_bool_val(node, &value);
            return json::Json(value != 0);
        }
        case PLIST_UINT: {
            std::uint64_t value = 0;
            plist_get_uint_val(node, &value);
            return json::Json(value);
        }
        case PLIST_REAL: {
            double value = 0;
            plist_get_real_val(node, &value);
            return json::Json(value);
        }
        case PLIST_ARRAY: {
            json::Json array = json::Json::array();
            for (std::uint32_t i = 0; i < plist_array_get_size(node); ++i)
                if (auto item = toJson(plist_array_get_item(node, i), depth + 1))
                    array.push_back(std::move(*item));
            return array;
        }
        case PLIST_DICT: {
            json::Json object = json::Json::object();
            plist_dict_iter iterator = nullptr;
            plist_dict_new_iter(node, &iterator);
            // Freed however the walk ends (a level too deep below throws).
            const std::unique_ptr<void, FreeDeleter> iteratorOwner(iterator);
            while (true) {
                plist_t value = nullptr;
                plist_dict_next_item(node, iterator, nullptr, &value);
                if (!value) break;
                const std::optional<std::string> name = propertyListKeyText(plist_dict_item_get_key(value));
                if (!name) continue;
                if (auto item = toJson(value, depth + 1)) object[*name] = std::move(*item);
            }
            return object;
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<json::Json> readPropertyListDictionary(std::string_view path) {
    std::optional<std::string> bytes;
    try {
        bytes = readFileNoFollow(path, kPropertyListByteLimit);
    } catch (const Error&) {
        throw PropertyListError();
    }
    if (!bytes) return std::nullopt;
    return propertyListDictionaryFromBytes(*bytes);
}

json::Json propertyListDictionaryFromBytes(std::string_view bytes) {
    if (bytes.size() > kPropertyListByteLimit) throw PropertyListError();
    // libplist reads a binary list by following each reference, one call deeper per level: its
    // shape is checked before. (It reads XML without going deeper, and the walk below counts.)
    if (const auto shape = binaryPropertyListShape(bytes, kPropertyListNestingLimit,
                                                   kPropertyListValueLimit)) {
        if (shape->loops) throw PropertyListError();
        if (shape->depth > kPropertyListNestingLimit) failTooDeep();
        if (shape->values > kPropertyListValueLimit)
            throw PropertyListError(
                "The property list could not be read because, with every shared object copied "
                "where it is used, it would be larger than " +
                std::to_string(kPropertyListValueLimit) + " bytes.");
    }
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    std::unique_ptr<void, PlistDeleter> owner(root);
    if (!root || plist_get_node_type(root) != PLIST_DICT) throw PropertyListError();
    return *toJson(root, 0);
}

std::string infoPropertyListPath(std::string_view bundlePath) {
    return std::string(bundlePath) + "/Contents/Info.plist";
}

json::Json bundleInfoDictionary(std::string_view bundlePath) {
    try {
        if (auto info = readPropertyListDictionary(infoPropertyListPath(bundlePath))) return *info;
    } catch (const PropertyListError&) {
    }
    return json::Json::object();
}

}  // namespace drivlet::platform
