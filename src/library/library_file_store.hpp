#pragma once
// Whole-file storage of one owned file.

#include <optional>
#include <string>

namespace drivlet {

class LibraryFileStore {
public:
    virtual ~LibraryFileStore() = default;
    // The file's bytes, or none when the file does not exist.
    virtual std::optional<std::string> read() = 0;
    // Replaces the file with the given bytes.
    virtual void write(const std::string& bytes) = 0;
};

}  // namespace drivlet
