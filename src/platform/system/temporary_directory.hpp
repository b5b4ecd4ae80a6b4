#pragma once
// The user's temporary folder: TMPDIR when set, else /tmp.

#include <string>

namespace drivlet::platform {

std::string userTemporaryDirectory();

}  // namespace drivlet::platform
