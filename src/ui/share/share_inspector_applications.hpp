#pragma once
// The inspector's way from a process holding files open to its application: the installed
// application (desktop entry) or bundle of a running program, and bringing it to the front only
// while the process identifier still belongs to the process whose launch date the sheet noted.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/desktop/running_applications.hpp"

namespace drivlet::ShareInspectorApplications {

// The application of the running program with the identifier, when its path extension is
// exactly "desktop" (an installed application's entry) or "app" (a bundle).
std::optional<std::string> applicationURL(platform::RunningApplications& applications,
                                          std::int32_t pid);

// Opens the application, unless the process ended, the identifier now belongs to a
// process with another launch date, or its application changed. Returns whether it asked to open.
bool openApplication(platform::RunningApplications& applications, std::int32_t pid,
                     std::optional<double> notedLaunchDate);

}  // namespace drivlet::ShareInspectorApplications
