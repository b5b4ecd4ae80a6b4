/*
 * Forwards each virtual call to the matching system or C library call with its result and errno
 * untouched, and gives callers whichever implementation is installed. One atomic pointer is the
 * shared state: null stands for the live instance, anything else is a replacement.
 * ScopedFileSyscalls swaps that pointer on construction and puts the earlier value back on
 * destruction, so nested scopes must end in reverse order.
 */
#include "base/file_syscalls.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace drivlet {

namespace {

// Built on first use; the language makes this initialisation thread-safe.
FileSyscalls& live() {
    static FileSyscalls instance;
    return instance;
}

std::atomic<FileSyscalls*> current{nullptr};

}  // namespace

int FileSyscalls::open(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}
int FileSyscalls::fchmod(int fd, mode_t mode) {
    return ::fchmod(fd, mode);
}
ssize_t FileSyscalls::write(int fd, const void* bytes, std::size_t count) {
    return ::write(fd, bytes, count);
}
ssize_t FileSyscalls::read(int fd, void* bytes, std::size_t count) {
    return ::read(fd, bytes, count);
}
int FileSyscalls::fsync(int fd) {
    return ::fsync(fd);
}
int FileSyscalls::fstat(int fd, struct stat* status) {
    return ::fstat(fd, status);
}
int FileSyscalls::close(int fd) {
    return ::close(fd);
}
int FileSyscalls::rename(const char* from, const char* to) {
    return std::rename(from, to);
}
int FileSyscalls::renameAt(int fromFolder, const char* from, int toFolder, const char* to,
                           unsigned int flags) {
    return ::renameat2(fromFolder, from, toFolder, to, flags);
}
int FileSyscalls::link(const char* from, const char* to) {
    return ::link(from, to);
}
int FileSyscalls::unlink(const char* path) {
    return ::unlink(path);
}
int FileSyscalls::mkdir(const char* path, mode_t mode) {
    return ::mkdir(path, mode);
}
int FileSyscalls::chmod(const char* path, mode_t mode) {
    return ::chmod(path, mode);
}

// Looks the pointer up on each call, so a reference kept by a caller does not follow later
// installs.
FileSyscalls& fileSyscalls() {
    FileSyscalls* installed = current.load(std::memory_order_acquire);
    return installed != nullptr ? *installed : live();
}

// Only the address is kept, so `replacement` must outlive this object and any call still using it.
ScopedFileSyscalls::ScopedFileSyscalls(FileSyscalls& replacement)
    : previous_(current.exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedFileSyscalls::~ScopedFileSyscalls() {
    current.store(previous_, std::memory_order_release);
}

}  // namespace drivlet
