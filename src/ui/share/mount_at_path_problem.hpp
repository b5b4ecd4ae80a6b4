#pragma once
// What is wrong with the form of a custom mount location the library refuses, said so that the
// user can mend it: the library's own sentence covers every such path at once ("without aliases
// or traversal"), which leaves a path that only ends in "/" unexplained.

#include <string>
#include <string_view>

namespace drivlet {

// The first thing to mend in `path`, which MountDestinations::checkMountAtPath refused with
// `refusal`; the refusal itself when none of the known faults is found.
std::string mountAtPathProblem(std::string_view path, const std::string& refusal);

}  // namespace drivlet
