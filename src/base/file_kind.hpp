#pragma once
// What kind of file a file-status mode says a path is, as a sentence names it: "a folder", "a
// socket", "a named pipe" and so on, so that a refusal says what stands where a file was looked
// for.

#include <sys/types.h>

#include <string>

namespace drivlet {

std::string fileKindName(mode_t mode);

}  // namespace drivlet
