#pragma once
// What the live tests beside a stuck volume set up alike: shares on the private SMB server of
// tests/support/with_smbd.sh, the mount service as the app builds it (rclone against that
// server), and the end of a test's own folder with everything mounted below it.

#include <sys/mount.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "base/secret_string.hpp"
#include "base/uuid.hpp"
#include "library/system_mount_table.hpp"
#include "mount/mount_service_doubles.hpp"
#include "mount/process/command_data_runner.hpp"
#include "mount/process/tool_paths.hpp"
#include "mount/routes/rclone_mount_command.hpp"
#include "mount/smb_mount_service.hpp"

namespace drivlet::testing {

// A setting with_smbd.sh gives the test (the server's address, account, password…); "" unset.
inline std::string privateSmbdSetting(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A share of the private server's "share", called `name` and mounted at `folder`, its password
// kept in `credentials`.
inline Share privateSmbdShare(service_doubles::MemoryCredentials& credentials,
                              const std::string& name, const std::string& folder) {
    const Share share(Uuid::random(), name, privateSmbdSetting("DRIVLET_TEST_SMB_HOST"), "share",
                      privateSmbdSetting("DRIVLET_TEST_SMB_USER"), name, false, folder);
    credentials.save(SecretString(privateSmbdSetting("DRIVLET_TEST_SMB_PASSWORD")), share.id);
    return share;
}

// The mount service as the app builds it, with rclone against the private server.
inline std::unique_ptr<SMBMountService> liveRcloneMountService(
    std::shared_ptr<CredentialStore> credentials) {
    auto parts = SMBMountService::liveCollaborators(std::move(credentials));
    RcloneMountCommand::Parts command{
        .terminal = parts.runner,
        .tools = std::make_shared<CommandDataRunner>(),
        .dialect = RcloneMountDialect::of(ToolPaths::current()),
        .unmount = UnmountDialect::live(),
        .signIn = ShareListingDialect::live(),
        .table = std::dynamic_pointer_cast<SystemMountTable>(parts.table),
    };
    parts.mountCommand = std::make_shared<RcloneMountCommand>(std::move(command));
    return std::make_unique<SMBMountService>(std::move(parts));
}

// Detaches whatever is still mounted below the test's folder `base` (a stuck volume would hold
// an ordinary unmount), then removes the folder. Nothing when `base` was never made.
inline void unmountAndRemove(const std::string& base) {
    if (base.empty()) return;
    for (const auto& entry : SystemMountTable().entries())
        if (entry.path.starts_with(base + "/")) ::umount2(entry.path.c_str(), MNT_DETACH);
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
}

}  // namespace drivlet::testing
