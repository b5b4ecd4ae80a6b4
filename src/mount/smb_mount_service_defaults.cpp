// The mount service as the composition root builds it: the given password store and the live
// collaborators of this system.

#include "library/system_mount_table.hpp"
#include "mount/folders/system_mount_folder_preparer.hpp"
#include "mount/process/secure_process_runner.hpp"
#include "mount/routes/finder_name_connector.hpp"
#include "mount/routes/native_smb_connector.hpp"
#include "mount/routes/rclone_mount_command.hpp"
#include "mount/smb_mount_service.hpp"
#include "platform/places/temporary_directory.hpp"

namespace drivlet {

SMBMountService::Collaborators SMBMountService::liveCollaborators(
    std::shared_ptr<CredentialStore> credentials) {
    SMBMountService::Collaborators parts;
    parts.credentials = std::move(credentials);
    auto table = std::make_shared<SystemMountTable>();
    parts.table = table;
    parts.runner = std::make_shared<SecureProcessRunner>();
    parts.native = std::make_shared<NativeSMBConnector>();
    parts.finderName = std::make_shared<FinderNameConnector>();
    parts.volumeNames = std::make_shared<SystemFinderVolumeName>();
    parts.folderPreparer = std::make_shared<SystemMountFolderPreparer>();
    parts.destinations = std::make_shared<MountDestinations>();
    parts.temporaryDirectory = platform::userTemporaryDirectory();
    // This system mounts in user space, signs in and lists with smbclient, and unmounts with
    // the FUSE helper.
    parts.mountCommand = RcloneMountCommand::live(parts.runner, table);
    parts.listing = ShareListingDialect::live();
    parts.unmountTool = UnmountDialect::live();
    return parts;
}

SMBMountService::SMBMountService(std::shared_ptr<CredentialStore> credentials)
    : SMBMountService(liveCollaborators(std::move(credentials))) {}

}  // namespace drivlet
