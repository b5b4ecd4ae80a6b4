/*
 * Owns a descriptor and carries out its writes, syncs and closes through the replaceable system
 * calls. The handle's methods refuse a closed handle with EBADF and share their loops with the
 * free functions, which take a bare descriptor and leave its ownership with the caller. A
 * descriptor of -1 means closed or moved from.
 */
#include "base/file_handle.hpp"

#include <cerrno>

#include "base/file_syscalls.hpp"
#include "base/posix_error.hpp"

namespace drivlet {

namespace {

void syncDescriptor(int descriptor) {
    if (fileSyscalls().fsync(descriptor) != 0) throwPosixErrorFromErrno();
}

}  // namespace

void writeAllTo(int descriptor, std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        // Cleared so that a write returning 0 does not report an older call's error.
        errno = 0;
        const ssize_t result =
            fileSyscalls().write(descriptor, bytes.data() + written, bytes.size() - written);
        if (result > 0) {
            written += static_cast<std::size_t>(result);
            continue;
        }
        if (result < 0 && errno == EINTR) continue;
        // A result of 0 leaves errno at 0, which becomes EIO.
        throwPosixErrorFromErrno();
    }
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    // Without this test, a self-move would close the handle's own descriptor.
    if (this != &other) {
        closeIgnoringErrors();
        descriptor_ = other.descriptor_;
        other.descriptor_ = -1;
    }
    return *this;
}

void FileHandle::writeAll(std::string_view bytes) {
    if (!isOpen()) throw PosixError(EBADF);
    writeAllTo(descriptor_, bytes);
}

void FileHandle::synchronize() {
    if (!isOpen()) throw PosixError(EBADF);
    syncDescriptor(descriptor_);
}

void FileHandle::close() {
    if (!isOpen()) throw PosixError(EBADF);
    const int descriptor = descriptor_;
    // Forgotten before the call, so that the destructor finds nothing to close if this throws.
    descriptor_ = -1;
    // A failed close still releases the descriptor on Linux; it must not be closed again.
    if (fileSyscalls().close(descriptor) != 0) throwPosixErrorFromErrno();
}

void FileHandle::closeIgnoringErrors() noexcept {
    if (!isOpen()) return;
    const int descriptor = descriptor_;
    descriptor_ = -1;
    fileSyscalls().close(descriptor);
}

void writeAllAndSync(int descriptor, std::string_view bytes) {
    writeAllTo(descriptor, bytes);
    syncDescriptor(descriptor);
}

}  // namespace drivlet
