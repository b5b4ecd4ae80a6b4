#include "platform/system/old_places_move.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "base/atomic_write.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "base/private_file.hpp"
#include "base/text.hpp"
#include "platform/system/json_user_defaults.hpp"

namespace drivlet::platform {

namespace {

// Larger than any library this app writes; a bigger file is left where it is.
constexpr std::size_t kCopyByteLimit = 256 * 1024 * 1024;
constexpr std::size_t kSettingsByteLimit = 1024 * 1024;

std::string fileName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

class Mover {
  public:
    explicit Mover(const UnifiedLog& log) : log_(log) {}

    void moved(const std::string& from, const std::string& to, std::string_view how = "Moved") {
        notes_.push_back(std::string(how) + " " + from + " to " + to + ".");
        log_.notice(std::string(how) + " %{public}s from the old place to %{private}s.",
                    {fileName(from), to});
    }

    void left(const std::string& from, const std::string& why) {
        notes_.push_back("Left " + from + " where it is: " + why + ".");
        log_.error("Left %{public}s in the old place %{private}s: %{public}s.",
                   {fileName(from), from, why});
    }

    void leftOut(const std::string& from, std::vector<std::string> keys) {
        std::sort(keys.begin(), keys.end());
        std::string list;
        for (const auto& key : keys) list += (list.empty() ? "" : ", ") + key;
        notes_.push_back("Left out of " + from +
                         " the settings that are not a Boolean, a text "
                         "or a number: " +
                         list + ".");
        log_.error(
            "Left out of %{public}s the settings that are not a Boolean, a text or a "
            "number: %{private}s.",
            {fileName(from), list});
    }

    std::vector<std::string> notes() && { return std::move(notes_); }

  private:
    const UnifiedLog& log_;
    std::vector<std::string> notes_;
};

bool asNewOrNewer(const struct stat& target, const struct stat& source) {
    if (target.st_mtim.tv_sec != source.st_mtim.tv_sec)
        return target.st_mtim.tv_sec > source.st_mtim.tv_sec;
    return target.st_mtim.tv_nsec >= source.st_mtim.tv_nsec;
}

std::string reason(int error) {
    return std::strerror(error);
}

// Whether `to` may receive the file `from` (whose status is `source`); says why not when it
// may not. Sets `replacing` when an older file is there.
bool mayReceive(Mover& mover, const std::string& from, const struct stat& source,
                const std::string& to, bool& replacing) {
    replacing = false;
    struct stat target {};
    if (::lstat(to.c_str(), &target) == 0) {
        if (!S_ISREG(target.st_mode)) {
            mover.left(from, "something other than a file is at the new place");
            return false;
        }
        if (asNewOrNewer(target, source)) {
            mover.left(from, "the new place holds a file as new or newer");
            return false;
        }
        replacing = true;
    } else if (errno != ENOENT) {
        mover.left(from, reason(errno));
        return false;
    }
    try {
        createPrivateFolder(AtomicWrite::folderOf(to));
    } catch (const Error& error) {
        mover.left(from, "its new folder could not be made (" + error.description() + ")");
        return false;
    }
    return true;
}

// The status of `from` when it is a regular file to move; says why not otherwise. None, and
// nothing said, when there is nothing at `from`.
std::optional<struct stat> fileToMove(Mover& mover, const std::string& from) {
    struct stat source {};
    if (::lstat(from.c_str(), &source) != 0) {
        if (errno != ENOENT) mover.left(from, reason(errno));
        return std::nullopt;
    }
    if (!S_ISREG(source.st_mode)) {
        mover.left(from, "it is not a regular file");
        return std::nullopt;
    }
    return source;
}

// The bytes of `from`, read without following a link and at most `limit` of them; says why
// not when the read fails. None when it failed or nothing is at `from`.
std::optional<std::string> bytesToMove(Mover& mover, const std::string& from, std::size_t limit) {
    try {
        return readFileNoFollow(from, limit);
    } catch (const Error& error) {
        mover.left(from, error.description());
        return std::nullopt;
    }
}

// Writes `bytes` to `to` with the times of `source`, then removes `from`.
void writeInPlaceOf(Mover& mover, const std::string& from, const struct stat& source,
                    const std::string& bytes, const std::string& to, std::string_view how) {
    try {
        AtomicWrite::replaceFile(bytes, to, ".moved-");
    } catch (const Error& error) {
        mover.left(from, "the new file could not be written (" + error.description() + ")");
        return;
    }
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
    if (::unlink(from.c_str()) != 0) {
        mover.left(from,
                   "it was copied to " + to + " but could not be removed (" + reason(errno) + ")");
        return;
    }
    mover.moved(from, to, how);
}

void moveFile(Mover& mover, const std::string& from, const std::string& to) {
    const std::optional<struct stat> source = fileToMove(mover, from);
    bool replacing = false;
    if (!source || !mayReceive(mover, from, *source, to, replacing)) return;
    // Without replacing, the rename never takes the place of a file that appeared meanwhile.
    const int renamed =
        replacing ? ::rename(from.c_str(), to.c_str())
                  : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (renamed == 0) {
        mover.moved(from, to);
        return;
    }
    if (errno == EEXIST) {
        mover.left(from, "the new place holds a file as new or newer");
        return;
    }
    if (errno != EXDEV && errno != EINVAL) {
        mover.left(from, reason(errno));
        return;
    }
    // Another file system (or one without an exclusive rename): copy, then remove.
    const std::optional<std::string> bytes = bytesToMove(mover, from, kCopyByteLimit);
    if (bytes) writeInPlaceOf(mover, from, *source, *bytes, to, "Moved");
}

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};

// The settings of a property list dictionary as a JSON object; `skipped` gets the keys whose
// values have no place in the settings file.
std::optional<json::Json> settingsOf(const std::string& bytes, std::vector<std::string>& skipped) {
    if (bytes.empty() || bytes.size() > kSettingsByteLimit) return std::nullopt;
    plist_t parsed = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &parsed);
    std::unique_ptr<void, PlistFree> root(parsed);
    if (!parsed || plist_get_node_type(parsed) != PLIST_DICT) return std::nullopt;
    json::Json settings = json::Json::object();
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(parsed, &iterator);
    while (iterator != nullptr) {
        char* rawKey = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(parsed, iterator, &rawKey, &value);
        if (rawKey == nullptr) break;
        const std::string key(rawKey);
        std::free(rawKey);
        if (!text::isValidUtf8(key)) continue;
        switch (plist_get_node_type(value)) {
            case PLIST_BOOLEAN: {
                std::uint8_t flag = 0;
                plist_get_bool_val(value, &flag);
                settings[key] = flag != 0;
                break;
            }
            case PLIST_STRING: {
                std::uint64_t length = 0;
                const char* text = plist_get_string_ptr(value, &length);
                const std::string string = text ? std::string(text, length) : std::string();
                if (text::isValidUtf8(string)) {
                    settings[key] = string;
                } else {
                    skipped.push_back(key);
                }
                break;
            }
            case PLIST_UINT: {
                std::uint64_t number = 0;
                plist_get_uint_val(value, &number);
                settings[key] = static_cast<std::int64_t>(number);
                break;
            }
            case PLIST_REAL: {
                double number = 0;
                plist_get_real_val(value, &number);
                if (std::isfinite(number)) {
                    settings[key] = number;
                } else {
                    skipped.push_back(key);
                }
                break;
            }
            default:
                skipped.push_back(key);
        }
    }
    std::free(iterator);
    return settings;
}

void convertSettings(Mover& mover, const std::string& from, const std::string& to) {
    const std::optional<struct stat> source = fileToMove(mover, from);
    bool replacing = false;
    if (!source || !mayReceive(mover, from, *source, to, replacing)) return;
    const std::optional<std::string> bytes = bytesToMove(mover, from, kSettingsByteLimit);
    if (!bytes) return;
    std::vector<std::string> skipped;
    const std::optional<json::Json> settings = settingsOf(*bytes, skipped);
    if (!settings) {
        mover.left(from, "it is not a property list of settings");
        return;
    }
    writeInPlaceOf(mover, from, *source, JsonUserDefaults::encode(*settings), to, "Converted");
    if (!skipped.empty()) mover.leftOut(from, skipped);
}

}  // namespace

OldPlaces OldPlaces::below(std::string_view home) {
    std::string base(home);
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (base == "/") base.clear();
    OldPlaces places;
    places.library = base + "/Library";
    places.dataFolder = places.library + "/Application Support/Pondrix";
    places.settingsFile = places.library + "/Preferences/local.pondrix.Pondrix.plist";
    places.smbConfiguration = places.library + "/Preferences/nsmb.conf";
    return places;
}

std::vector<std::string> moveFromOldPlaces(const OldPlaces& from, const app_paths::AppFolders& to,
                                           const UnifiedLog& log) {
    Mover mover(log);
    std::vector<std::string> names;
    if (DIR* folder = ::opendir(from.dataFolder.c_str())) {
        while (const dirent* entry = ::readdir(folder)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(folder);
    } else if (errno != ENOENT) {
        mover.left(from.dataFolder, reason(errno));
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        moveFile(mover, from.dataFolder + "/" + name, to.data + "/" + name);
    convertSettings(mover, from.settingsFile,
                    to.config + "/" + std::string(app_paths::settingsFileName));
    moveFile(mover, from.smbConfiguration,
             to.config + "/" + std::string(app_paths::smbConfigurationFileName));

    // The folders go once nothing is left in them; a folder that still holds something stays.
    for (const std::string& folder : {from.dataFolder, AtomicWrite::folderOf(from.dataFolder),
                                      AtomicWrite::folderOf(from.settingsFile), from.library}) {
        ::rmdir(folder.c_str());
    }
    return std::move(mover).notes();
}

}  // namespace drivlet::platform
