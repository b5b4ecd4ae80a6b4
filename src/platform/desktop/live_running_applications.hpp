#pragma once
// Running applications from /proc. A process's launch date is the boot date (/proc/stat
// "btime") plus its start time in clock ticks (field 22 of /proc/<pid>/stat). Its application
// is the installed desktop application whose program its resolved executable is (the entry's
// path, see DesktopApplications), else the nearest folder above that executable whose name ends
// in ".app"; other programs have none. Opening an entry launches it through the desktop's
// launcher, which raises an application that runs one window for all launches; opening a bundle
// starts its executable (Contents/MacOS/ and the Info.plist's CFBundleExecutable) detached: a
// session of its own, standard streams on the null device.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/desktop_applications.hpp"
#include "platform/desktop/running_applications.hpp"

namespace drivlet::platform {

class LiveRunningApplications final : public RunningApplications {
  public:
    // Over the applications folders of this session.
    LiveRunningApplications();
    // Over these applications folders, in order of precedence.
    explicit LiveRunningApplications(std::vector<std::string> applicationFolders);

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

  private:
    DesktopApplications applications_;
};

}  // namespace drivlet::platform
