#pragma once
// Reading owned files without following links, and creating the owner-only app folder. Every
// owned file is read here and written by the private atomic writer (transfer/).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace drivlet {

// The path names something other than a regular file (a symbolic link of any target, a folder,
// a socket, a device, a FIFO).
class NotRegularFileError : public Error {
  public:
    NotRegularFileError() : Error("The file is not a regular file.") {}
};

// The file holds more bytes than the reader accepts.
class FileTooLargeError : public Error {
  public:
    FileTooLargeError() : Error("The file is too large.") {}
};

// Reads the whole file at `path` through one descriptor: lstat (a link is not followed), open
// with O_NOFOLLOW|O_NONBLOCK|O_CLOEXEC, fstat of that descriptor, which must be a regular file.
// Returns none when nothing exists at the path. Throws NotRegularFileError, FileTooLargeError
// (more than `maxBytes`), or PosixError.
std::optional<std::string> readFileNoFollow(std::string_view path,
                                            std::optional<std::size_t> maxBytes = std::nullopt);

// Creates the folder and any missing parents (parents with default permissions). A folder that
// this call creates at `path` itself gets mode 0700 whatever the umask; an existing folder is
// left as it is. Throws PosixError (ENOTDIR when something else is in the way).
void createPrivateFolder(std::string_view path);

}  // namespace drivlet
