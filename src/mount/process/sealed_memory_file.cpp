/*
 * Copies the bytes into an anonymous memory file, seals it and hands its descriptor to the caller,
 * or an invalid one after a failure.
 */
#include "mount/process/sealed_memory_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace drivlet {

platform::UniqueFd sealedMemoryFile(const char* name, std::string_view bytes) {
    platform::UniqueFd file(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!file.valid()) return file;
    const auto fail = [&file] {
        // Closing the file may change errno, so the cause is saved across it.
        const int error = errno;
        file.reset();
        errno = error;
    };
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            if (count == 0) errno = EIO;
            fail();
            return file;
        }
        written += static_cast<std::size_t>(count);
    }
    // Sealing comes last because F_SEAL_WRITE would refuse the writes above; F_SEAL_SEAL then
    // fixes the set of seals.
    if (::fcntl(file.get(), F_ADD_SEALS,
                F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
        fail();
    return file;
}

}  // namespace drivlet
