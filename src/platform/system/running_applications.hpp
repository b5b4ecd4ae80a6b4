#pragma once
// The running programs as the desktop knows them: a lookup by process identifier that gives the
// program's launch date and the application bundle it runs from, and the workspace's request to
// bring a bundle's application to the front.

#include <cstdint>
#include <optional>
#include <string>

namespace drivlet::platform {

struct RunningApplication {
    std::int32_t pid = 0;
    std::optional<double> launchDate;      // wall date, seconds since 2001-01-01T00:00:00Z
    std::optional<std::string> bundleURL;  // absolute path of the bundle folder

    friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

class RunningApplications {
  public:
    virtual ~RunningApplications() = default;

    // The running program with that identifier; none when no such process runs.
    virtual std::optional<RunningApplication> lookup(std::int32_t pid) = 0;

    // Asks the workspace to open the bundle, which brings its application to the front. Whether
    // that worked is not reported.
    virtual void open(const std::string& bundleURL) = 0;
};

}  // namespace drivlet::platform
