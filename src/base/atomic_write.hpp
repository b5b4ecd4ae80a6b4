#pragma once
// The private atomic write: a file is replaced in one step by a temporary sibling that was
// created exclusively, made owner-only (0600), written, synced, closed and renamed. A failed
// write leaves the old target untouched and no temporary file behind. Each caller names its
// own temporary files, so that a leftover tells whose write it was.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/file_handle.hpp"

namespace drivlet::AtomicWrite {

// The folder of a path: everything before its last component ("." for a bare name).
std::string folderOf(const std::string& path);

// The local path named by a target: an absolute path, or a "file:" URL (empty or "localhost"
// host, percent-encoded path). None for anything else.
std::optional<std::string> localPath(std::string_view targetURL);

// Replaces the file at `targetPath` with exactly `data`, mode 0600, through a temporary file
// named `temporaryPrefix` + a fresh upper-case UUID + ".tmp" in the same folder. Up to eight
// names are tried when one exists already. Throws PosixError for a failed step. `mayMove`, when
// given, is asked once the temporary file is written and synced: when it answers false, the
// temporary file is removed, the target is left as it was, and PosixError ECANCELED is thrown.
void replaceFile(std::string_view data, const std::string& targetPath,
                 std::string_view temporaryPrefix, const std::function<bool()>& mayMove = {});

// open(2) with O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, mode 0600: the descriptor, or -1
// with errno set. The file is locked (flock) on that descriptor, so that
// removeStaleTemporaries passes it by while it is written; should the lock be taken already,
// it fails with EEXIST, and another name is to be tried.
int openTemporaryFile(const std::string& path);
// The same for the file `name` of the folder open as `folder`.
int openTemporaryFileIn(int folder, const std::string& name);

// A fresh temporary file's name: `temporaryPrefix`, a new upper-case UUID, ".tmp".
std::string temporaryName(std::string_view temporaryPrefix);

// Makes a temporary file under a fresh name (temporaryName), trying up to eight names:
// `create(name)` opens the file of that name as openTemporaryFile does and gives its descriptor,
// or -1 with errno set (EEXIST: the name is taken, and the next one is tried). The open file and
// its name; throws PosixError with the failure's errno (EEXIST once eight names were taken).
std::pair<FileHandle, std::string> createTemporary(
    std::string_view temporaryPrefix, const std::function<int(const std::string& name)>& create);

// Whether `name` is one that temporaryName makes for `temporaryPrefix`: the prefix, an
// upper-case UUID, ".tmp". Plain comparisons only.
bool isTemporaryName(std::string_view name, std::string_view temporaryPrefix) noexcept;

// Removes what writes that ended mid-way (the process was killed) left in `folder`: the files
// named `temporaryPrefix` + an upper-case UUID + ".tmp" that are regular files of this user,
// unmodified for ten seconds (a younger one may be a write between its creation and its lock)
// and that no writer holds locked. Nothing else is touched. Never fails.
void removeStaleTemporaries(const std::string& folder, std::string_view temporaryPrefix) noexcept;
// The same in the folder open as `folder`, passing by the names in `kept` too (the temporaries
// of writes this process still follows, whose writers may have ended). System calls alone, no
// allocation and no lock: it runs in a forked child as well.
void removeStaleTemporariesIn(int folder, std::string_view temporaryPrefix,
                              std::span<const std::string> kept) noexcept;

// rename(2) of the temporary file onto the target: 0, or -1 with errno set.
int moveIntoPlace(const std::string& temporaryPath, const std::string& targetPath);

// A second descriptor of the temporary file, which keeps its lock from the close that ends the
// write until the file was moved into place; invalid when none could be made.
FileHandle keepTemporaryLocked(const FileHandle& handle) noexcept;

// Closes the handle (ignoring failures; an already closed handle is fine) and unlinks the
// temporary file (ignoring the result). Never fails.
void discardTemporaryFile(FileHandle& handle, const std::string& temporaryPath) noexcept;

}  // namespace drivlet::AtomicWrite
