#pragma once
// The old places as the move from them reads them: each folder opened from the home folder down,
// one at a time and without following a link, and each file checked and opened through one
// descriptor. Only folders and regular files of the user who runs the app are taken; whatever
// is not taken is said once, with why (old_places_notes.hpp).

#include <sys/stat.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/oldplaces/old_places_notes.hpp"
#include "platform/system/unique_fd.hpp"

namespace drivlet::platform {

// Why a file stays that changed while the move looked at it, read it or renamed it.
inline constexpr std::string_view oldFileChangedReason = "it changed while it was being moved";

// The system's text of an errno value.
std::string errnoText(int error);

// Whether two statuses are of the same file.
inline bool sameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// A folder of the old places, opened without following a link.
struct OldFolder {
    UniqueFd fd;
    std::string path;

    std::string pathOf(std::string_view name) const { return path + "/" + std::string(name); }
};

// The folders of the old places below one home folder, each opened (and said to be left) once,
// from the home folder down.
class OldFolders {
  public:
    OldFolders(OldPlacesNotes& notes, const std::string& home);

    // The folder below the home folder ("Library/Preferences"; "" for the home folder itself), or
    // none when it, or one above it, is not to be entered.
    const OldFolder* open(std::string_view folder);

    // Notes that a file was moved out of the folder (one that open gave).
    void tookFrom(std::string_view folder);

    // Removes, the deepest first, each folder that a file was moved out of and that is empty
    // now, and then each folder above one removed that is empty now. Any other folder stays, even
    // when it is empty: it is the user's.
    void removeEmptied();

  private:
    OldPlacesNotes& notes_;
    std::map<std::string, std::optional<OldFolder>, std::less<>> opened_;
    std::set<std::string, std::less<>> takenFrom_;
};

// A file of the old places, checked and opened: a regular file of this user.
struct OldFile {
    const OldFolder& folder;
    std::string name;
    std::string path;
    UniqueFd fd;
    struct stat status {};

    // Whether the file is still as it was when it was opened: the same size and times.
    bool unchanged() const;
    // Whether its name still holds it.
    bool stillNamed() const;
};

// The file `name` of the folder, checked and opened; says why not, unless nothing is there.
std::optional<OldFile> openOldFile(OldPlacesNotes& notes, const OldFolder& folder,
                                   std::string_view name);

}  // namespace drivlet::platform
