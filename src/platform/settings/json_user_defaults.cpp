#include "platform/settings/json_user_defaults.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "base/atomic_write.hpp"
#include "base/error.hpp"
#include "base/private_file.hpp"

namespace drivlet::platform {

namespace {

constexpr std::size_t kDefaultsByteLimit = 1024 * 1024;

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
    for (auto made = missing.rbegin(); made != missing.rend(); ++made) {
        if (::mkdir(made->c_str(), 0700) != 0 && errno != EEXIST) return;
        ::chmod(made->c_str(), 0700);
    }
}

}  // namespace

JsonUserDefaults::JsonUserDefaults(std::string path) : path_(std::move(path)) {
    createPrivateFolders(AtomicWrite::folderOf(path_));
    if (auto values = readFile()) {
        root_ = std::move(*values);
    } else {
        writable_ = false;
    }
}

std::string JsonUserDefaults::encode(const json::Json& values) {
    return json::dump(values, true) + "\n";
}

std::optional<json::Json> JsonUserDefaults::readFile() const {
    if (isLink(path_)) return json::Json::object();  // never followed; the next write replaces it
    std::optional<std::string> bytes;
    try {
        bytes = readFileNoFollow(path_, kDefaultsByteLimit);
    } catch (const Error&) {
        return std::nullopt;
    }
    if (!bytes) return json::Json::object();
    try {
        json::Json parsed = json::parse(*bytes);
        if (parsed.is_object()) return parsed;
    } catch (const Error&) {
    }
    return std::nullopt;  // an empty or damaged file is not one we wrote
}

bool JsonUserDefaults::boolForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto found = root_.find(key);
    return found != root_.end() && found->is_boolean() && found->get<bool>();
}

std::optional<std::string> JsonUserDefaults::stringForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto found = root_.find(key);
    if (found == root_.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

void JsonUserDefaults::setBool(const std::string& key, bool value) {
    store(key, value);
    changed.emit(key);
}

void JsonUserDefaults::setString(const std::string& key, const std::string& value) {
    store(key, value);
    changed.emit(key);
}

void JsonUserDefaults::store(const std::string& key, json::Json value) {
    std::lock_guard lock(mutex_);
    if (writable_) {
        // Keys written by others since this store last read the file stay.
        if (auto current = readFile()) {
            root_ = std::move(*current);
        } else {
            writable_ = false;
        }
    }
    root_[key] = std::move(value);
    if (!writable_) return;
    std::string document;
    try {
        document = encode(root_);
    } catch (const std::exception&) {
        return;  // a text that is not UTF-8 cannot be written; it stays for this process
    }
    try {
        createPrivateFolders(AtomicWrite::folderOf(path_));
        AtomicWrite::replaceFile(document, path_, ".settings-");
    } catch (const Error&) {
        // Best effort, as the platform's defaults are: the value stays for this process.
    }
}

bool JsonUserDefaults::isWritable() const {
    std::lock_guard lock(mutex_);
    return writable_;
}

}  // namespace drivlet::platform
