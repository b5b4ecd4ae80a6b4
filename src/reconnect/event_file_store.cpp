/*
 * Reads, replaces and locks the activity file, turning the URL into a local path on each call.
 * Whatever is at the path but is not a regular file of acceptable size ends as the unsafe-file
 * error, while other system failures keep their own. A caller that updates the file takes
 * lockForUpdate first and holds it across read and write, which do not lock by themselves.
 */
#include "reconnect/event_file_store.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/atomic_write.hpp"
#include "base/lstat_path.hpp"
#include "base/posix_error.hpp"
#include "base/private_file.hpp"
#include "reconnect/connection_event_store_error.hpp"

namespace drivlet {

namespace {

constexpr std::string_view kEventsTemporaryPrefix = ".pondrix-connection-events-";

std::string localPathOrThrow(const std::string& url) {
    std::optional<std::string> path = AtomicWrite::localPath(url);
    if (!path) throw ConnectionEventStoreError::unsafeFile();
    return std::move(*path);
}

}  // namespace

std::optional<std::string> EventFileStore::read() {
    const std::string path = localPathOrThrow(url_);
    if (!swept_) {
        // Set before the sweep, so the folder is searched once even if the sweep throws.
        swept_ = true;
        AtomicWrite::removeStaleTemporaries(AtomicWrite::folderOf(path), kEventsTemporaryPrefix);
    }
    try {
        return readFileNoFollow(path, maximumFileSize);
    } catch (const NotRegularFileError&) {
        throw ConnectionEventStoreError::unsafeFile();
    } catch (const FileTooLargeError&) {
        throw ConnectionEventStoreError::unsafeFile();
    }
}

void EventFileStore::write(const std::string& bytes) {
    const std::string path = localPathOrThrow(url_);
    // The folder holds the library and the activity of every share: owner-only, like the
    // library's own writer makes it.
    createPrivateFolder(AtomicWrite::folderOf(path));

    struct stat status {};
    // The check looks at a link itself, not its target, so a link is refused and not replaced. A
    // missing file is fine: the write creates it.
    if (lstatPath(path, &status) == 0) {
        if (!S_ISREG(status.st_mode)) throw ConnectionEventStoreError::unsafeFile();
    } else if (errno != ENOENT) {
        throwPosixErrorFromErrno();
    }
    AtomicWrite::replaceFile(bytes, path, kEventsTemporaryPrefix);
}

std::optional<FileLock> EventFileStore::lockForUpdate() {
    const std::string path = localPathOrThrow(url_);
    createPrivateFolder(AtomicWrite::folderOf(path));
    try {
        // The lock has a file of its own because each write replaces the activity file, and a lock
        // on the replaced one would not stop a process that opens the new one.
        return FileLock::exclusive(path + ".lock");
    } catch (const NotRegularFileError&) {
        throw ConnectionEventStoreError::unsafeFile();
    }
}

}  // namespace drivlet
