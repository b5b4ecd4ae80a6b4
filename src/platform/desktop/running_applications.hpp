#pragma once
// The running programs as the desktop knows them: a lookup by process identifier that gives the
// program's launch date and the application it belongs to (the installed application's desktop
// entry, or the bundle it runs from), and the workspace's request to bring that application to
// the front.

#include <cstdint>
#include <optional>
#include <string>

namespace drivlet::platform {

struct RunningApplication {
    std::int32_t pid = 0;
    std::optional<double> launchDate;  // wall date, seconds since 2001-01-01T00:00:00Z
    // The application's absolute path: its desktop entry (".desktop") or its bundle (".app").
    std::optional<std::string> bundleURL;

    friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

class RunningApplications {
  public:
    virtual ~RunningApplications() = default;

    // The running program with that identifier; none when no such process runs.
    virtual std::optional<RunningApplication> lookup(std::int32_t pid) = 0;

    // Asks the workspace to open the application at that path, which brings it to the front.
    // Whether that worked is not reported.
    virtual void open(const std::string& bundleURL) = 0;
};

}  // namespace drivlet::platform
