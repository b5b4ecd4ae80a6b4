#pragma once
// The byte store behind the saved library: reads and replaces "library.json" and nothing else.
// Before a file of an older format (versions 1 to 3) is first replaced by a newer one, its bytes
// are kept once in "library.json.vN-backup".

#include <cstddef>
#include <optional>
#include <string>

#include "library/library_file_store.hpp"

namespace drivlet {

// The most a library file may hold: far above a library of thousands of shares, and far below
// what reading it whole into memory would make a problem.
inline constexpr std::size_t kLibraryFileLimit = 64 * 1024 * 1024;

class FileLibraryStore : public LibraryFileStore {
  public:
    // `path` is the library file's absolute path (or a "file:" URL naming one).
    explicit FileLibraryStore(std::string path);

    const std::string& path() const { return path_; }

    // None when no file exists. Throws PondrixError "The library path is not a regular file."
    // for a link, folder or other object, PondrixError for a file larger than
    // kLibraryFileLimit, and PosixError for other failures.
    std::optional<std::string> read() override;

    // Keeps the version backup when due, creates the folder (0700 when created here) and
    // replaces the file through the private atomic writer (mode 0600).
    void write(const std::string& bytes) override;

    // The backup file of an old version: the library path plus ".vN-backup" (N = 1 to 3).
    static std::string backupPath(const std::string& libraryPath, int oldVersion);

  private:
    std::string path_;
};

}  // namespace drivlet
