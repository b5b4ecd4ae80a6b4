#pragma once
// Whole-file storage of one owned file.

#include <cstdint>
#include <optional>
#include <string>

#include "base/file_lock.hpp"

namespace drivlet {

// One state of a file as lstat(2) saw it. When a settled stamp equals a later stamp of the same
// path, the file was neither replaced nor written in between. A stamp is settled when the file
// was last modified well before the stamp was taken: a write within the same tick of the file
// system's clock as the stamp would otherwise leave the times as they were.
struct LibraryFileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedNanoseconds = 0;
    bool settled = false;

    // Whether both describe the same state of the file (settledness aside).
    bool sameFileState(const LibraryFileStamp& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modifiedNanoseconds == other.modifiedNanoseconds &&
               changedNanoseconds == other.changedNanoseconds;
    }
};

class LibraryFileStore {
  public:
    virtual ~LibraryFileStore() = default;
    // The file's bytes, or none when the file does not exist.
    virtual std::optional<std::string> read() = 0;
    // Replaces the file with the given bytes.
    virtual void write(const std::string& bytes) = 0;

    // Replaces the file with bytes that the caller encoded itself as a library document of the
    // given version, so that the store may take the version from here instead of parsing them.
    virtual void writeEncoded(const std::string& bytes, std::int64_t /*version*/) { write(bytes); }

    // The file's current stamp; none when there is no file, it cannot be examined, or the store
    // cannot tell (then every read is a full read). Never throws.
    virtual std::optional<LibraryFileStamp> stamp() { return std::nullopt; }

    // Keeps every other process that updates the same file through a store like this one from
    // reading or writing it until the returned lock is released, so that an update that reads
    // the file, changes it and writes it back never writes over what another process wrote in
    // between. None when the store shares its file with no other process. Throws when the lock
    // cannot be taken.
    virtual std::optional<FileLock> lockForUpdate() { return std::nullopt; }
};

}  // namespace drivlet
