#include "platform/system/plist_user_defaults.hpp"

#include <plist/plist.h>

#include <cstdint>
#include <optional>

#include "base/atomic_write.hpp"
#include "base/error.hpp"
#include "base/private_file.hpp"

namespace drivlet::platform {

namespace {

constexpr std::size_t kDefaultsByteLimit = 1024 * 1024;
constexpr std::string_view kApplicationIdentifier = "local.pondrix.Pondrix";

plist_t node(void* root) {
    return static_cast<plist_t>(root);
}

}  // namespace

std::string PlistUserDefaults::defaultPath(const std::string& home) {
    return home + "/Library/Preferences/" + std::string(kApplicationIdentifier) + ".plist";
}

PlistUserDefaults::PlistUserDefaults(std::string path) : path_(std::move(path)) {
    std::optional<std::string> bytes;
    try {
        bytes = readFileNoFollow(path_, kDefaultsByteLimit);
    } catch (const Error&) {
        writable_ = false;
    }
    if (bytes && !bytes->empty()) {
        plist_t parsed = nullptr;
        plist_from_memory(bytes->data(), static_cast<std::uint32_t>(bytes->size()), &parsed);
        if (parsed && plist_get_node_type(parsed) == PLIST_DICT) {
            root_ = parsed;
        } else {
            if (parsed) plist_free(parsed);
            writable_ = false;
        }
    } else if (bytes) {
        writable_ = false;  // an empty file is not a property list we wrote
    }
    if (!root_) root_ = plist_new_dict();
}

PlistUserDefaults::~PlistUserDefaults() {
    plist_free(node(root_));
}

bool PlistUserDefaults::boolForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    plist_t item = plist_dict_get_item(node(root_), key.c_str());
    if (!item || plist_get_node_type(item) != PLIST_BOOLEAN) return false;
    std::uint8_t value = 0;
    plist_get_bool_val(item, &value);
    return value != 0;
}

void PlistUserDefaults::setBool(const std::string& key, bool value) {
    std::lock_guard lock(mutex_);
    plist_dict_set_item(node(root_), key.c_str(), plist_new_bool(value ? 1 : 0));
    if (!writable_) return;
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(node(root_), &xml, &length);
    if (!xml) return;
    const std::string document(xml, length);
    plist_to_xml_free(xml);
    try {
        createPrivateFolder(AtomicWrite::folderOf(path_));
        AtomicWrite::replaceFile(document, path_, ".defaults-");
    } catch (const Error&) {
        // Best effort, as the platform's defaults are: the value stays for this process.
    }
}

bool PlistUserDefaults::isWritable() const {
    std::lock_guard lock(mutex_);
    return writable_;
}

}  // namespace drivlet::platform
