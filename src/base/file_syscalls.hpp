#pragma once
// The system calls behind private file I/O, behind one replaceable object so that tests can make
// a single step (write, fsync, rename, ...) fail; tests run as root, where permission tricks do
// not produce failures. The base class is the live implementation.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace drivlet {

class FileSyscalls {
  public:
    virtual ~FileSyscalls() = default;

    virtual int open(const char* path, int flags, mode_t mode);
    virtual int fchmod(int fd, mode_t mode);
    virtual ssize_t write(int fd, const void* bytes, std::size_t count);
    virtual ssize_t read(int fd, void* bytes, std::size_t count);
    virtual int fsync(int fd);
    virtual int fstat(int fd, struct stat* status);
    virtual int close(int fd);
    virtual int rename(const char* from, const char* to);
    // renameat2(2): `from` in the folder `fromFolder` to `to` in `toFolder`, with its flags.
    virtual int renameAt(int fromFolder, const char* from, int toFolder, const char* to,
                         unsigned int flags);
    virtual int link(const char* from, const char* to);
    virtual int unlink(const char* path);
    virtual int mkdir(const char* path, mode_t mode);
    virtual int chmod(const char* path, mode_t mode);
};

// The implementation in use: the live one unless a test installed another.
FileSyscalls& fileSyscalls();

// Installs `replacement` for the lifetime of this object (tests only; not thread-safe against
// concurrent installs, but calls in flight on other threads stay valid).
class ScopedFileSyscalls {
  public:
    explicit ScopedFileSyscalls(FileSyscalls& replacement);
    ~ScopedFileSyscalls();
    ScopedFileSyscalls(const ScopedFileSyscalls&) = delete;
    ScopedFileSyscalls& operator=(const ScopedFileSyscalls&) = delete;

  private:
    FileSyscalls* previous_;
};

}  // namespace drivlet
