#pragma once
// Where a chooser opens: the first of the request's start folders that is a folder (for saving,
// one the user may write into), else the home folder. Any folder may lie on a volume that does
// not answer, and a look at it then waits for as long as the volume is silent: the chooser looks
// in threads of its own, after its window shows, and goes to a start folder only once a look
// there has answered. One whose look has not answered by the looks' deadline is passed over for
// the nearest folder above it that answered (the folder a silent volume is mounted on, say).

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/chooser/wire/file_chooser_request.hpp"

namespace drivlet::chooser {

// What a look at a path found, once it answered.
struct FolderLook {
    bool folder = false;    // it is a folder (a link to one counts)
    bool writable = false;  // the user may make files in it
};

// The paths whose looks decide: each start folder, then the folders above it, nearest first;
// each once, in that order.
std::vector<std::string> foldersToLookAt(const ui::FileChooserRequest& request);

// Looks at one path. Waits for as long as its volume does.
FolderLook lookAtFolder(const std::string& path);

// Where the chooser opens, from the looks that have answered so far; none while it depends on a
// look that has not answered and the looks may still be waited for (`stillWaiting`).
std::optional<std::string> startFolder(const ui::FileChooserRequest& request,
                                       const std::map<std::string, FolderLook>& answered,
                                       bool stillWaiting, const std::string& home);

}  // namespace drivlet::chooser
