#pragma once
// The live share listing: "smbutil view" on a pseudo-terminal, so that a password is only ever
// typed at the tool's own no-echo prompt; a saved password is lent only to the same server and
// account it was saved for, and the listing is read strictly.

#include <memory>

#include "library/credential_store.hpp"
#include "mount/inspect/smb_share_discovering.hpp"
#include "mount/process/smb_process_running.hpp"

namespace drivlet {

class SMBShareDiscovery final : public SMBShareDiscovering {
  public:
    using SMBShareDiscovering::listDiskShares;

    // The pseudo-terminal runner.
    explicit SMBShareDiscovery(std::shared_ptr<CredentialStore> credentials);
    SMBShareDiscovery(std::shared_ptr<CredentialStore> credentials,
                      std::shared_ptr<SMBProcessRunning> runner);

    ShareListingResult listDiskShares(const std::string& server, const std::string& username,
                                      const std::optional<SecretString>& passwordOverride,
                                      const std::optional<Share>& savedShare,
                                      ShareConnectAs connectAs, std::stop_token stop) override;

    std::shared_ptr<CredentialStore> credentials;
    std::shared_ptr<SMBProcessRunning> runner;
};

}  // namespace drivlet
