#include "platform/system/bundle_info.hpp"

#include <plist/plist.h>

#include <cstdlib>
#include <memory>

#include "base/private_file.hpp"

namespace drivlet::platform {
namespace {

constexpr std::size_t kPropertyListByteLimit = 1024 * 1024;

struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};

std::optional<json::Json> toJson(plist_t node) {
    switch (plist_get_node_type(node)) {
        case PLIST_STRING: {
            char* value = nullptr;
            plist_get_string_val(node, &value);
            std::string text = value ? value : "";
            std::free(value);
            return json::Json(std::move(text));
        }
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
                if (auto item = toJson(plist_array_get_item(node, i))) array.push_back(*item);
            return array;
        }
        case PLIST_DICT: {
            json::Json object = json::Json::object();
            plist_dict_iter iterator = nullptr;
            plist_dict_new_iter(node, &iterator);
            while (true) {
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, iterator, &key, &value);
                if (!key) break;
                std::string name = key;
                std::free(key);
                if (auto item = toJson(value)) object[name] = *item;
            }
            std::free(iterator);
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
    plist_t root = nullptr;
    plist_from_memory(bytes->data(), static_cast<std::uint32_t>(bytes->size()), &root);
    std::unique_ptr<void, PlistDeleter> owner(root);
    if (!root || plist_get_node_type(root) != PLIST_DICT) throw PropertyListError();
    return toJson(root);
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
