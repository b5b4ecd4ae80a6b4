#pragma once
// The byte store behind the saved library: reads and replaces "library.json" and nothing else.
// Before a file of an older format (versions 1 to 3) is first replaced by a newer one, its bytes
// are kept once in "library.json.vN-backup", which appears whole or not at all: a write killed
// half-way leaves no backup that a later upgrade would refuse to accept.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/sha256.hpp"
#include "library/library_file_store.hpp"

namespace drivlet {

// The most a library file may hold: far above a library of thousands of shares, and far below
// what reading it whole into memory would make a problem.
inline constexpr std::size_t kLibraryFileLimit = 64 * 1024 * 1024;

// The library's lock could not be taken within the store's wait: another process kept it,
// something other than a regular file stood at its path, or the file could not be opened (its
// mode). Nothing was read or changed, and the same operation may succeed once the holder lets go
// or the file is a file that can be opened again.
class LibraryLockHeldError : public Error {
  public:
    using Error::Error;
};

class FileLibraryStore : public LibraryFileStore {
  public:
    // How long an update waits for another process's hold on the library's lock by default.
    static constexpr double defaultLockWaitSeconds = 10;

    // `path` is the library file's absolute path (or a "file:" URL naming one).
    explicit FileLibraryStore(std::string path, double lockWaitSeconds = defaultLockWaitSeconds);

    const std::string& path() const { return path_; }

    // None when no file exists. The first read of a store also removes the temporary files that
    // writes killed mid-way left in the folder (none that a live writer holds). Throws
    // PondrixError "The library path is not a regular file."
    // for a link, folder or other object, PondrixError for a file larger than
    // kLibraryFileLimit, and PosixError for other failures.
    std::optional<std::string> read() override;

    // Keeps the version backup when due, creates the folder (0700 when created here) and
    // replaces the file through the private atomic writer (mode 0600).
    void write(const std::string& bytes) override;
    // The same, with the version of the new bytes given rather than parsed from them.
    void writeEncoded(const std::string& bytes, std::int64_t version) override;

    // lstat(2) of the library path; none unless it names a regular file.
    std::optional<LibraryFileStamp> stamp() override;

    // The lock of "library.json.lock" beside the file; creates the folder (0700) when needed.
    // Another process holds the lock for one read and write; one that keeps it longer than the
    // wait allows makes this throw LibraryLockHeldError, naming the lock file and its holder,
    // and so does a lock path that names no regular file, or one that cannot be opened, for as
    // long. Any other failure names the lock file too.
    std::optional<FileLock> lockForUpdate() override;

    // The side file whose lock guards the library file's updates.
    static std::string lockPath(const std::string& libraryPath);

    // How long after its last modification a file's stamp counts as settled: far longer than
    // the coarsest clock tick of the file systems a home folder lives on.
    static constexpr std::int64_t settleNanoseconds = 2'000'000'000;

    // The backup file of an old version: the library path plus ".vN-backup" (N = 1 to 3).
    static std::string backupPath(const std::string& libraryPath, int oldVersion);

  private:
    // The top-level version of bytes that this store wrote or parsed last, keyed by their
    // digest, so that replacing a file it knows needs no parse of the old bytes.
    struct KnownVersion {
        Sha256Digest digest;
        std::optional<std::int64_t> version;
    };

    void replace(const std::string& bytes, std::optional<std::int64_t> givenVersion);
    std::optional<std::int64_t> versionOf(const std::string& bytes);

    std::string path_;
    double lockWaitSeconds_;
    std::optional<KnownVersion> known_;
    bool swept_ = false;  // stale temporary files were looked for
};

}  // namespace drivlet
