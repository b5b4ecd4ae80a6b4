#pragma once
// The names a folder holds, read through a descriptor of the folder: nothing on the way is
// looked up by path, and no entry is looked at.

#include <functional>

namespace drivlet {

// Calls `visit` with each name of the folder open as `folder` ("." and ".." aside), from the
// first, until it returns false. Returns 0, or the errno of the step that failed.
int forEachEntry(int folder, const std::function<bool(const char* name)>& visit);

}  // namespace drivlet
