#pragma once
// A new file written out of sight and then published under a name only while that name is
// free: no reader ever sees it incomplete, and it never takes the place of another file.
// Where the folder's file system allows, the file has no name at all until it is published
// (O_TMPFILE, linked into place), so that a process killed half-way leaves nothing behind.
// Elsewhere it is a temporary file named and locked as AtomicWrite names and locks its own
// (AtomicWrite::removeStaleTemporaries sweeps it away after a kill), published by an exclusive
// rename, or by a link where the file system has no exclusive rename.

#include <string>
#include <string_view>

#include "base/file_handle.hpp"

namespace drivlet {

class UnpublishedFile {
  public:
    // A new, empty file in the folder open as `folder` (which must stay open while this object
    // is used), open for writing, mode 0600 narrowed by the umask. Throws PosixError.
    static UnpublishedFile in(int folder, std::string_view temporaryPrefix);
    // The same, always as a named temporary file: what `in` does where the file system cannot
    // make a file without a name.
    static UnpublishedFile namedIn(int folder, std::string_view temporaryPrefix);

    UnpublishedFile(UnpublishedFile&& other) noexcept;
    UnpublishedFile& operator=(UnpublishedFile&&) = delete;
    UnpublishedFile(const UnpublishedFile&) = delete;
    UnpublishedFile& operator=(const UnpublishedFile&) = delete;
    // A temporary name that was never published is removed; the file is closed.
    ~UnpublishedFile();

    FileHandle& handle() { return handle_; }
    // Whether the file has a temporary name until it is published.
    bool isNamed() const { return !temporaryName_.empty(); }

    // Gives the written and synced file the name `name` in the folder unless something has that
    // name already: true when the file has the name now, false when it was taken. Throws
    // PosixError, with the errno of the step that failed, for any other failure. No temporary
    // name is left either way; the file stays open.
    bool publishAs(const std::string& name);

  private:
    UnpublishedFile(int folder, FileHandle handle, std::string temporaryName);
    void discardTemporaryName() noexcept;

    int folder_;
    FileHandle handle_;
    std::string temporaryName_;  // empty for a file without a name
};

}  // namespace drivlet
