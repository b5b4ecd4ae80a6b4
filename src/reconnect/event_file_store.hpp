#pragma once
// The byte store behind the connection activity file. Reads never follow a link and refuse
// anything but a regular file of at most maximumFileSize bytes; writes create the app folder
// owner-only and replace the file through the private atomic writer.

#include <cstddef>
#include <optional>
#include <string>

#include "library/library_file_store.hpp"

namespace drivlet {

class EventFileStore final : public LibraryFileStore {
  public:
    static constexpr std::size_t maximumFileSize = 4'000'000;

    // `url` is a "file:" URL or an absolute path.
    explicit EventFileStore(std::string url) : url_(std::move(url)) {}

    const std::string& url() const { return url_; }

    // None when no file exists. The first read also removes the temporary files that writes
    // killed mid-way left in the folder (none that a live writer holds). Throws
    // ConnectionEventStoreError code 2 for a URL that names no local file, a link, a folder or
    // other non-regular file, or a file above the size limit; PosixError for other failures.
    std::optional<std::string> read() override;

    // Throws ConnectionEventStoreError code 2 when the URL names no local file or something
    // other than a regular file is at the path; otherwise what the folder creation or the
    // atomic writer throws.
    void write(const std::string& bytes) override;

    // The lock of "connection-events.json.lock" beside the file; creates the folder (0700)
    // when needed. Throws ConnectionEventStoreError code 2 when the URL names no local file or
    // something other than a regular file is at the lock's path.
    std::optional<FileLock> lockForUpdate() override;

  private:
    std::string url_;
    bool swept_ = false;  // stale temporary files were looked for
};

}  // namespace drivlet
