/*
 * Maps each fault in a custom mount path to one sentence for the user. The function keeps no state
 * and leaves the finding of the fault to its caller.
 */
#include "ui/share/mount_at_path_problem.hpp"

namespace drivlet {

// The switch has no default, so a compiler can warn when a new fault lacks a sentence. The general
// sentence after it answers for a value that matches no case.
std::string mountAtPathProblem(MountAtPathFault fault) {
    // clang-format off
    switch (fault) {
        case MountAtPathFault::empty: return "Enter the full path of an empty folder, starting with “/”.";
        case MountAtPathFault::notAbsolute: return "Enter the full path of the folder, starting with “/”.";
        case MountAtPathFault::root: return "The root folder cannot be a mount location. Choose an empty folder of your own.";
        case MountAtPathFault::controlCharacter: return "The path holds a control character, such as a line break or a tab. Remove it.";
        case MountAtPathFault::backslash: return "The path holds “\\”. Folders are separated by “/”.";
        case MountAtPathFault::doubleSlash: return "The path holds “//”. Separate folders by a single “/”.";
        case MountAtPathFault::dotComponent: return "The path holds “.” or “..” as a folder. Name each folder on the way.";
        case MountAtPathFault::trailingSlash: return "Remove the “/” at the end of the path.";
    }
    // clang-format on
    return "Choose an absolute local folder path without aliases or traversal.";
}

}  // namespace drivlet
