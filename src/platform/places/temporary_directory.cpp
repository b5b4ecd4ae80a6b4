#include "platform/places/temporary_directory.hpp"

#include "platform/places/session_places.hpp"

namespace drivlet::platform {

std::string userTemporaryDirectory() {
    // Only TMPDIR counts: the other names some libraries also read (TMP, TEMP, TEMPDIR) are not
    // this platform's, and a relative folder would move with the current folder.
    return currentSessionPlaces().temporaryDirectory;
}

}  // namespace drivlet::platform
