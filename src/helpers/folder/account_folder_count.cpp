#include "helpers/folder/account_folder_count.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "helpers/folder/folder_entries.hpp"
#include "platform/system/unique_fd.hpp"

namespace drivlet {

int countEntriesOwnedBy(int folder, uid_t uid, std::size_t& count) {
    count = 0;
    open_how how{};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS;
    int failed = 0;
    const int listed = forEachEntry(folder, [&](const char* name) {
        const platform::UniqueFd opened(
            static_cast<int>(::syscall(SYS_openat2, folder, name, &how, sizeof how)));
        // A mount point, or an entry gone since the listing, is passed over.
        if (!opened.valid()) {
            if (errno == EXDEV || errno == ENOENT) return true;
            failed = errno;
            return false;
        }
        struct stat status {};
        if (::fstat(opened.get(), &status) != 0) {
            failed = errno;
            return false;
        }
        if (status.st_uid == uid) ++count;
        return true;
    });
    return failed != 0 ? failed : listed;
}

}  // namespace drivlet
