/*
 * Reads a descriptor in pieces of up to 64 KiB, handing each on before it is counted.
 */
#include "base/bounded_read.hpp"

#include <cerrno>

#include "base/file_syscalls.hpp"
#include "base/posix_error.hpp"

namespace drivlet {

bool readAtMost(int descriptor, std::uint64_t limit,
                const std::function<void(std::string_view)>& take) {
    char buffer[64 * 1024];
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t count = fileSyscalls().read(descriptor, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            throwPosixErrorFromErrno();
        }
        if (count == 0) return true;
        take(std::string_view(buffer, static_cast<std::size_t>(count)));
        total += static_cast<std::uint64_t>(count);
        // Exactly `limit` bytes is not yet too many: the next read must return 0 to prove the end.
        if (total > limit) return false;
    }
}

}  // namespace drivlet
