#pragma once
// What to mend in a custom mount location whose form the library refuses, in the editor's words:
// the library's own sentence covers every such path at once ("without aliases or traversal"),
// while the library's first fault (MountDestinations::mountAtPathFault) tells which one it is.

#include <string>

#include "library/mount_destinations.hpp"

namespace drivlet {

// The sentence under the path field for the fault the library found first.
std::string mountAtPathProblem(MountAtPathFault fault);

}  // namespace drivlet
