/*
 * Tries the request's folders in order with stat and, for saving, access; a candidate that fails
 * is skipped silently, and home is returned untested.
 */
#include "app/chooser/start_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace drivlet::chooser {

std::string startFolder(const ui::FileChooserRequest& request, const std::string& home) {
    for (const std::string& folder : request.startFolders) {
        if (folder.empty()) continue;
        struct stat status {};
        if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) continue;
        // Creating a file needs search permission too, hence X_OK.
        if (request.kind == ui::FileChooserRequest::Kind::saveFile &&
            ::access(folder.c_str(), W_OK | X_OK) != 0)
            continue;
        return folder;
    }
    return home;
}

}  // namespace drivlet::chooser
