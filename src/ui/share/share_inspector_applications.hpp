#pragma once
// The inspector's way from a process holding files open to its application: the bundle of a
// running application, and bringing it to the front only while the process identifier still
// belongs to the process whose launch date the sheet noted.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/system/running_applications.hpp"

namespace drivlet::ShareInspectorApplications {

// The bundle of the running application with the identifier, when its path extension is
// exactly "app".
std::optional<std::string> applicationURL(platform::RunningApplications& applications,
                                          std::int32_t pid);

// Opens the application's bundle, unless the process ended, the identifier now belongs to a
// process with another launch date, or the bundle changed. Returns whether it asked to open.
bool openApplication(platform::RunningApplications& applications, std::int32_t pid,
                     std::optional<double> notedLaunchDate);

}  // namespace drivlet::ShareInspectorApplications
