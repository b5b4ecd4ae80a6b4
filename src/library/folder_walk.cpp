/*
 * Answers the folder checks from a finished walk instead of the disk: a path becomes an index into
 * the recorded steps, and that step gives the error or status.
 */
#include "library/folder_walk.hpp"

#include <cerrno>
#include <utility>

namespace drivlet {

WalkedFolders::WalkedFolders(std::string path, FolderWalk walk, uid_t realUserID)
    : path_(std::move(path)), walk_(std::move(walk)), realUserID_(realUserID) {}

std::optional<std::size_t> WalkedFolders::stepOf(const std::string& path) const {
    // With "/a/bc" walked, "/a/b" is refused because the next character is no slash. "/" is
    // refused too, as no step stands for it.
    if (path.size() < 2 || path.front() != '/' || !path_.starts_with(path) ||
        (path_.size() != path.size() && path_[path.size()] != '/'))
        return std::nullopt;
    std::size_t step = 0;
    for (std::size_t at = 1; at < path.size(); ++at)
        if (path[at] == '/') ++step;
    return step;
}

int WalkedFolders::linkStatus(const std::string& path, struct stat& status) const {
    const std::optional<std::size_t> step = stepOf(path);
    if (!step || walk_.steps.empty()) return EIO;
    // With two steps recorded, index 2 lies beyond them.
    if (*step >= walk_.steps.size()) {
        // Beyond where the walk stopped: through a folder that failed, its error; through
        // anything else, no folder.
        const FolderWalk::Step& last = walk_.steps.back();
        return last.error != 0 ? last.error : ENOTDIR;
    }
    const FolderWalk::Step& found = walk_.steps[*step];
    if (found.error != 0) return found.error;
    // The walk kept only mode and owner, so every other field reads as zero.
    status = {};
    status.st_mode = found.mode;
    status.st_uid = found.owner;
    return 0;
}

bool WalkedFolders::directoryHasEntries(const std::string& path) const {
    if (path != path_ || !walk_.entriesError) throw FileSystemError(path, EIO);
    if (*walk_.entriesError != 0) throw FileSystemError(path, *walk_.entriesError);
    return walk_.hasEntries;
}

}  // namespace drivlet
