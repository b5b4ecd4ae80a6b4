/*
 * Runs the mount tool through the process runner: the arguments carry account and address, the
 * password travels apart from them, and the runner's result or error reaches the caller unchanged.
 */
#include "mount/routes/tool_mount_command.hpp"

#include <utility>

#include "mount/process/tool_paths.hpp"
#include "mount/routes/smb_mount_route.hpp"

namespace drivlet {

ToolMountCommand::ToolMountCommand(std::shared_ptr<SMBProcessRunning> runner)
    : runner_(std::move(runner)) {}

SecureProcessResult ToolMountCommand::mount(const Share& share, const std::string& destination,
                                            const std::optional<SecretString>& password,
                                            double timeout, std::stop_token stop) {
    const std::vector<std::string> arguments = mountToolArguments(share, destination);
    // A guest share drops any password passed along, in step with the "-N" argument that keeps the
    // tool from asking.
    const std::optional<SecretString> secret =
        share.connectAs == ShareConnectAs::guest ? std::nullopt : password;
    return runner_->run(ToolPaths::current().mountSmbfs, arguments, secret, timeout,
                        std::move(stop));
}

}  // namespace drivlet
