#pragma once
// The mount step of the BSD tool: "/sbin/mount_smbfs" on a pseudo-terminal, the password typed
// at its own prompt.

#include <memory>

#include "mount/routes/smb_mount_command.hpp"

namespace drivlet {

class ToolMountCommand final : public SMBMountCommand {
  public:
    explicit ToolMountCommand(std::shared_ptr<SMBProcessRunning> runner);

    SecureProcessResult mount(const Share& share, const std::string& destination,
                              const std::optional<SecretString>& password, double timeout,
                              std::stop_token stop) override;

  private:
    std::shared_ptr<SMBProcessRunning> runner_;
};

}  // namespace drivlet
