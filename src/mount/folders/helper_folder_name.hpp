#pragma once
// Turns a full mount folder path into the single folder name the mount-folder daemon takes.

#include <string>
#include <string_view>

namespace drivlet {

// The name after "/Volumes/": non-empty, not "." or "..", no "/" or "\", at most 255 UTF-8 bytes,
// no control or format character. Throws PondrixError with the rule that failed.
std::string helperFolderName(std::string_view path);

}  // namespace drivlet
