/*
 * Picks a start folder from looks kept in a map by path. One function names the paths worth a
 * look, one looks at a single path, and the last decides from whatever has answered; it keeps no
 * state, so it can be called again after each look. A path absent from the map has not answered,
 * which is different from a look that found no folder.
 */
#include "ui/chooser/program/start_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

namespace drivlet::chooser {

namespace {

// The folders above an absolute path, nearest first ("/" last); none for a relative one.
std::vector<std::string> foldersAbove(std::string path) {
    std::vector<std::string> above;
    if (!path.starts_with('/')) return above;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // "/srv/a//b/" gives "/srv/a", "/srv" and "/".
    while (path.size() > 1) {
        const std::size_t slash = path.rfind('/');
        path.resize(slash == 0 ? 1 : slash);
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        above.push_back(path);
    }
    return above;
}

bool usable(const FolderLook& look, ui::FileChooserRequest::Kind kind) {
    return look.folder && (kind != ui::FileChooserRequest::Kind::saveFile || look.writable);
}

}  // namespace

std::vector<std::string> foldersToLookAt(const ui::FileChooserRequest& request) {
    std::vector<std::string> paths;
    const auto add = [&paths](const std::string& path) {
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
    };
    for (const std::string& folder : request.startFolders)
        if (!folder.empty()) add(folder);
    // A second pass, so that every start folder comes before any parent: "/a/b" and "/c" give
    // "/a/b", "/c", "/a", "/".
    for (const std::string& folder : request.startFolders)
        for (const std::string& above : foldersAbove(folder)) add(above);
    return paths;
}

FolderLook lookAtFolder(const std::string& path) {
    struct stat status {};
    FolderLook look;
    look.folder = ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    // Making a file in a folder takes search permission as well as write permission.
    look.writable = look.folder && ::access(path.c_str(), W_OK | X_OK) == 0;
    return look;
}

std::optional<std::string> startFolder(const ui::FileChooserRequest& request,
                                       const std::map<std::string, FolderLook>& answered,
                                       bool stillWaiting, const std::string& home) {
    for (const std::string& folder : request.startFolders) {
        if (folder.empty()) continue;
        if (const auto look = answered.find(folder); look != answered.end()) {
            if (usable(look->second, request.kind)) return folder;
            // An answered but unusable folder gives way to the next start folder; its parents are
            // not tried.
            continue;
        }
        // An earlier folder still unanswered holds back a later one that is ready, which keeps the
        // request's order of preference.
        if (stillWaiting) return std::nullopt;
        for (const std::string& above : foldersAbove(folder)) {
            const auto look = answered.find(above);
            if (look != answered.end() && usable(look->second, request.kind)) return above;
        }
    }
    // The home folder is returned without a look, even for saving.
    return home;
}

}  // namespace drivlet::chooser
