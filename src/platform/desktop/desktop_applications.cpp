#include "platform/desktop/desktop_applications.hpp"

#include <dirent.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <set>

#include "platform/desktop/desktop_entry.hpp"
#include "platform/places/session_places.hpp"
#include "platform/system/system_file.hpp"

namespace drivlet::platform {

namespace {

std::optional<long long> folderTime(const std::string& folder) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
    return static_cast<long long>(status.st_mtim.tv_sec) * 1'000'000'000LL + status.st_mtim.tv_nsec;
}

std::optional<std::string> resolved(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
    return std::string(buffer);
}

bool isExecutableFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> searchPath() {
    const char* variable = std::getenv("PATH");
    const std::string path = variable != nullptr ? variable : "/usr/local/bin:/usr/bin:/bin";
    std::vector<std::string> folders;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        // Only absolute folders: a relative one would depend on where Drivlet was started.
        if (end > start && path[start] == '/') folders.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return folders;
}

// The file a program name stands for, links resolved: a path as it is, a bare name on the PATH.
std::optional<std::string> programFile(const std::string& program,
                                       const std::vector<std::string>& path) {
    if (program.empty()) return std::nullopt;
    if (program.find('/') != std::string::npos) {
        if (program.front() != '/' || !isExecutableFile(program)) return std::nullopt;
        return resolved(program);
    }
    for (const std::string& folder : path) {
        const std::string candidate = folder + "/" + program;
        if (isExecutableFile(candidate)) return resolved(candidate);
    }
    return std::nullopt;
}

// An Exec line names its application's program only when all that follows the program are
// options and field codes: a line that hands the program a script, a command or an application
// identifier starts an interpreter, env or a sandbox for another program.
bool onlyOptionsFollow(const std::vector<std::string>& arguments) {
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i].empty() || arguments[i].front() == '-') continue;
        if (arguments[i].size() == 2 && arguments[i].front() == '%') continue;
        return false;
    }
    return true;
}

struct CloseDirectory {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

struct Reader {
    const std::vector<std::string>& path;
    std::set<std::string> identifiers;
    std::vector<std::pair<std::string, long long>> folders;
    std::map<std::string, std::string> entryByExecutable;

    void readFolder(const std::string& folder, const std::string& prefix) {
        const std::optional<long long> time = folderTime(folder);
        if (!time) return;
        folders.emplace_back(folder, *time);
        const std::unique_ptr<DIR, CloseDirectory> directory(::opendir(folder.c_str()));
        if (!directory) return;
        std::vector<std::string> names;
        while (const dirent* item = ::readdir(directory.get())) {
            const std::string name = item->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        // Sorted, so that two programs claimed by two entries resolve the same way every time.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::string child = folder + "/" + name;
            if (folderTime(child)) {
                // An entry in a subfolder has the subfolder's name and a dash before its own.
                readFolder(child, prefix + name + "-");
            } else if (name.size() > 8 && name.ends_with(".desktop")) {
                readEntryFile(child, prefix + name);
            }
        }
    }

    void readEntryFile(const std::string& file, const std::string& identifier) {
        // An earlier folder's entry of the same identifier hides this one, usable or not.
        if (!identifiers.insert(identifier).second) return;
        // Menus keep links to entries elsewhere: the file is read through them.
        const std::optional<std::string> text = readSystemFile(file);
        if (!text) return;
        const auto keys = desktopEntryKeys(*text);
        const auto value = [&](std::string_view key) -> std::optional<std::string> {
            const auto found = keys.find(key);
            return found == keys.end() ? std::nullopt : std::optional(found->second);
        };
        // Compared as written: "Application " is another type to the launcher.
        if (value("Type") != "Application") return;
        const auto isTrue = [&](std::string_view key) {
            const auto text = value(key);
            return text && desktopEntryBoolean(*text) == true;
        };
        if (isTrue("Hidden") || isTrue("NoDisplay")) return;
        // The launcher refuses an entry whose TryExec program is missing, whose Exec line it
        // cannot split, or whose Exec program is missing: such an entry claims nothing.
        std::vector<std::string> claimed;
        if (const auto tryExec = value("TryExec")) {
            const auto program = desktopEntryString(*tryExec);
            const auto executable = program ? programFile(*program, path) : std::nullopt;
            if (!executable) return;
            claimed.push_back(*executable);
        }
        if (const auto exec = value("Exec")) {
            const auto arguments = desktopExecArguments(*exec);
            if (!arguments) return;
            if (!arguments->empty()) {
                const auto executable = programFile(arguments->front(), path);
                if (!executable) return;
                if (onlyOptionsFollow(*arguments)) claimed.push_back(*executable);
            }
        }
        for (const std::string& executable : claimed) entryByExecutable.emplace(executable, file);
    }
};

}  // namespace

DesktopApplications::DesktopApplications(std::vector<std::string> folders)
    : roots_(std::move(folders)) {}

std::vector<std::string> DesktopApplications::sessionFolders() {
    std::vector<std::string> folders;
    if (const auto dataHome = currentSessionPlaces().dataHome)
        folders.push_back(*dataHome + "/applications");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    const std::string list =
        dirs != nullptr && dirs[0] != '\0' ? dirs : "/usr/local/share/:/usr/share/";
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string folder = list.substr(start, end - start);
        start = end + 1;
        if (folder.empty() || folder.front() != '/') continue;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        folders.push_back(folder + "/applications");
    }
    return folders;
}

DesktopApplications::Index DesktopApplications::read() const {
    const std::vector<std::string> path = searchPath();
    Reader reader{path, {}, {}, {}};
    for (const std::string& root : roots_) reader.readFolder(root, "");
    return {std::move(reader.folders), std::move(reader.entryByExecutable)};
}

bool DesktopApplications::changed() const {
    // A new or removed entry or subfolder changes the time of the folder that holds it.
    for (const auto& [folder, time] : index_->folders) {
        if (folderTime(folder) != time) return true;
    }
    // A root that was missing may have been made since.
    for (const std::string& root : roots_) {
        const bool known = std::any_of(index_->folders.begin(), index_->folders.end(),
                                       [&](const auto& entry) { return entry.first == root; });
        if (!known && folderTime(root)) return true;
    }
    return false;
}

std::optional<std::string> DesktopApplications::entryForExecutable(const std::string& executable) {
    const std::lock_guard lock(mutex_);
    if (!index_ || changed()) index_ = read();
    const auto found = index_->entryByExecutable.find(executable);
    if (found == index_->entryByExecutable.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> launchDesktopEntry(const std::string& entryPath) {
    std::unique_ptr<GDesktopAppInfo, decltype(&g_object_unref)> info(
        g_desktop_app_info_new_from_filename(entryPath.c_str()), &g_object_unref);
    if (!info) return "Not a desktop entry of an application: " + entryPath;
    GError* error = nullptr;
    if (!g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, &error)) {
        std::string text = error ? error->message : "The application could not be started";
        if (error) g_error_free(error);
        return text;
    }
    return std::nullopt;
}

}  // namespace drivlet::platform
