#pragma once
// The live helper runner: the helper runs in a process group of its own with a fixed
// environment, its standard error on the null device; the request is fed through a pipe and at
// most 1024 bytes of reply are kept. The deadline, a cancellation or a reply that is too long
// or unreadable kills the whole group; the child is always reaped, late if need be.

#include <optional>
#include <string>
#include <string_view>

#include "mount/routes/finder_name_process_running.hpp"

namespace drivlet {

class FinderNameProcessRunner final : public FinderNameProcessRunning {
  public:
    // Without a path the helper is "Contents/Helpers/DrivletSMBHelper" of the running bundle.
    explicit FinderNameProcessRunner(std::optional<std::string> executablePath = std::nullopt);

    std::string run(const std::string& request, double timeout, std::stop_token stop) override;

    // The helper inside a bundle folder.
    static std::string helperPath(std::string_view bundleFolder);

  private:
    std::optional<std::string> executablePath_;
};

}  // namespace drivlet
