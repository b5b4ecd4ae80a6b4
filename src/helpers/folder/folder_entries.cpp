#include "helpers/folder/folder_entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace drivlet {

int forEachEntry(int folder, const std::function<bool(const char* name)>& visit) {
    // A description of its own, so that the listing starts at the first entry whatever was
    // read through `folder` before.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return errno;
    DIR* directory = ::fdopendir(listing);
    if (directory == nullptr) {
        const int error = errno;
        ::close(listing);
        return error;
    }
    int result = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(directory);
        if (entry == nullptr) {
            result = errno;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (!visit(entry->d_name)) break;
    }
    ::closedir(directory);
    return result;
}

}  // namespace drivlet
