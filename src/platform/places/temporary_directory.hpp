#pragma once
// The user's temporary folder: $TMPDIR when it is an absolute path, else /tmp.

#include <string>

namespace drivlet::platform {

std::string userTemporaryDirectory();

}  // namespace drivlet::platform
