#pragma once
// An open file descriptor with one owner: closed when the handle goes away. Writes, syncs and
// closes go through the replaceable system calls (base/file_syscalls.hpp) and throw PosixError.

#include <string_view>

namespace drivlet {

class FileHandle {
  public:
    FileHandle() = default;
    explicit FileHandle(int descriptor) : descriptor_(descriptor) {}
    ~FileHandle() { closeIgnoringErrors(); }
    FileHandle(FileHandle&& other) noexcept : descriptor_(other.descriptor_) {
        other.descriptor_ = -1;
    }
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int descriptor() const noexcept { return descriptor_; }
    bool isOpen() const noexcept { return descriptor_ >= 0; }

    // Writes every byte, continuing after partial writes and EINTR. A write that returns 0
    // fails with EIO.
    void writeAll(std::string_view bytes);
    void synchronize();
    // Closes the descriptor; the handle is closed afterwards even when close reports a failure.
    void close();
    void closeIgnoringErrors() noexcept;

  private:
    int descriptor_ = -1;
};

// Writes all bytes to the descriptor (retrying EINTR; a result of 0 or another failure throws
// PosixError, EIO when errno is not a known code).
void writeAllTo(int descriptor, std::string_view bytes);
// The same, then fsyncs it.
void writeAllAndSync(int descriptor, std::string_view bytes);

}  // namespace drivlet
