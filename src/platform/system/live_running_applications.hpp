#pragma once
// Running applications from /proc. A process's launch date is the boot date (/proc/stat
// "btime") plus its start time in clock ticks (field 22 of /proc/<pid>/stat); its bundle is the
// nearest folder above its resolved executable whose name ends in ".app", so only programs run
// from an application bundle have one. Opening a bundle starts its executable (Contents/MacOS/
// and the Info.plist's CFBundleExecutable) detached: a session of its own, standard streams on
// the null device. There is no way here to raise a window of a program already running.

#include <optional>
#include <string>
#include <string_view>

#include "platform/system/running_applications.hpp"

namespace drivlet::platform {

class LiveRunningApplications final : public RunningApplications {
  public:
    // Zombies count as ended: they run nothing any more.
    std::optional<RunningApplication> lookup(std::int32_t pid) override;
    void open(const std::string& bundleURL) override;

    // The nearest folder above the resolved executable path whose name ends in ".app".
    static std::optional<std::string> bundleFolder(std::string_view executablePath);

    // The start time in clock ticks after boot from the text of /proc/<pid>/stat (read after the
    // last ")", since the command name may hold spaces and parentheses); none for a process
    // that has ended (state Z or X) or text of another shape.
    static std::optional<unsigned long long> startTicks(std::string_view statText);

    // The boot date in seconds since 1970 from the text of /proc/stat.
    static std::optional<long long> bootTime(std::string_view statText);
};

}  // namespace drivlet::platform
