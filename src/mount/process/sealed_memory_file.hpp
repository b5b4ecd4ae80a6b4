#pragma once
// A file that exists only in memory and can no longer change: the way to hand a child a file
// that must never reach a disk. It has no name in any folder, vanishes with the last descriptor
// that refers to it (so even a killed process leaves nothing behind), and is sealed against
// writing, growing and shrinking before anyone else can see it. A child reads it through the
// descriptor it inherits, as "/proc/self/fd/N".

#include <string_view>

#include "platform/system/unique_fd.hpp"

namespace drivlet {

// A sealed memory file holding `bytes`, its descriptor close-on-exec; `name` only labels it in
// /proc. Invalid, with errno set, when the system cannot make one.
platform::UniqueFd sealedMemoryFile(const char* name, std::string_view bytes);

}  // namespace drivlet
