/*
 * Keeps a dictionary in memory and mirrors it to an XML property list. The getters read the tree
 * in memory without touching the file; the setters go through store, which reads the file again,
 * sets the one item and writes the whole document back. One mutex guards the tree and the writable
 * flag, since store may free the tree the getters look into. Once the flag turns false it stays
 * so, and the file is left as it is.
 */
#include "platform/system/plist_user_defaults.hpp"

#include <plist/plist.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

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

bool isLink(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// Creates every missing folder of `folder` with mode 0700, whatever the umask. Best effort: a
// folder that cannot be made shows up as a failed write later.
void createPrivateFolders(const std::string& folder) {
    std::vector<std::string> missing;
    std::string current = folder;
    while (!current.empty() && current != "/") {
        struct stat status {};
        if (::lstat(current.c_str(), &status) == 0) break;
        if (errno != ENOENT) return;
        missing.push_back(current);
        const auto slash = current.find_last_of('/');
        if (slash == std::string::npos) break;
        current = current.substr(0, slash);
    }
    // The deepest folder was noted first, so the list is walked backwards: with only /home/u
    // there, it holds Library/Preferences and then Library, and Library is made first.
    for (auto made = missing.rbegin(); made != missing.rend(); ++made) {
        if (::mkdir(made->c_str(), 0700) != 0 && errno != EEXIST) return;
        ::chmod(made->c_str(), 0700);
    }
}

}  // namespace

std::string PlistUserDefaults::defaultPath(const std::string& home) {
    return home + "/Library/Preferences/" + std::string(kApplicationIdentifier) + ".plist";
}

PlistUserDefaults::PlistUserDefaults(std::string path) : path_(std::move(path)) {
    createPrivateFolders(AtomicWrite::folderOf(path_));
    root_ = readFile();
    if (!root_) {
        writable_ = false;
        // An empty dictionary keeps the getters and setters working without a readable file.
        root_ = plist_new_dict();
    }
}

PlistUserDefaults::~PlistUserDefaults() {
    plist_free(node(root_));
}

void* PlistUserDefaults::readFile() const {
    if (isLink(path_)) return plist_new_dict();  // never followed; the next write replaces it
    std::optional<std::string> bytes;
    try {
        bytes = readFileNoFollow(path_, kDefaultsByteLimit);
    } catch (const Error&) {
        return nullptr;
    }
    // No file is a fresh start and stays writable; null is kept for a file that must not be
    // overwritten.
    if (!bytes) return plist_new_dict();
    if (bytes->empty()) return nullptr;  // an empty file is not a property list we wrote
    plist_t parsed = nullptr;
    plist_from_memory(bytes->data(), static_cast<std::uint32_t>(bytes->size()), &parsed);
    if (parsed && plist_get_node_type(parsed) == PLIST_DICT) return parsed;
    if (parsed) plist_free(parsed);
    return nullptr;
}

bool PlistUserDefaults::boolForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    plist_t item = plist_dict_get_item(node(root_), key.c_str());
    // A missing key and a value of another kind, such as the string "true", both read as false.
    if (!item || plist_get_node_type(item) != PLIST_BOOLEAN) return false;
    std::uint8_t value = 0;
    plist_get_bool_val(item, &value);
    return value != 0;
}

std::optional<std::string> PlistUserDefaults::stringForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    plist_t item = plist_dict_get_item(node(root_), key.c_str());
    if (!item || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
    std::uint64_t length = 0;
    const char* value = plist_get_string_ptr(item, &length);
    if (!value) return std::nullopt;
    // Copied under the lock, because the pointer leads into a tree that the next store may free.
    return std::string(value, length);
}

void PlistUserDefaults::setBool(const std::string& key, bool value) {
    store(key, plist_new_bool(value ? 1 : 0));
    // Sent after store has released the mutex, so a listener can read from the store without a
    // deadlock.
    changed.emit(key);
}

void PlistUserDefaults::setString(const std::string& key, const std::string& value) {
    store(key, plist_new_string(value.c_str()));
    changed.emit(key);
}

void PlistUserDefaults::store(const std::string& key, void* item) {
    std::lock_guard lock(mutex_);
    if (writable_) {
        // Keys written by others since this store last read the file stay.
        if (void* current = readFile()) {
            plist_free(node(root_));
            root_ = current;
        } else {
            writable_ = false;
        }
    }
    // The tree takes ownership of the item. This comes before the writable check so that a
    // memory-only store gets the value too.
    plist_dict_set_item(node(root_), key.c_str(), node(item));
    if (!writable_) return;
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(node(root_), &xml, &length);
    if (!xml) return;
    const std::string document(xml, length);
    // Freed before the calls below that can throw.
    plist_to_xml_free(xml);
    try {
        // The folder may have been removed since the constructor made it.
        createPrivateFolders(AtomicWrite::folderOf(path_));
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
