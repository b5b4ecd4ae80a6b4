#pragma once
// The live share listing: the listing tool of a dialect on a pseudo-terminal, so that a
// password is only ever typed at the tool's own no-echo prompt; a saved password is lent only
// to the same server and account it was saved for, and the listing is read strictly.

#include <memory>
#include <optional>

#include "library/credential_store.hpp"
#include "mount/inspect/share_listing_dialect.hpp"
#include "mount/inspect/smb_share_discovering.hpp"
#include "mount/process/smb_process_running.hpp"

namespace drivlet {

class SMBShareDiscovery final : public SMBShareDiscovering {
  public:
    using SMBShareDiscovering::listDiskShares;

    // The pseudo-terminal runner and this system's listing tool.
    explicit SMBShareDiscovery(std::shared_ptr<CredentialStore> credentials);
    // Without a dialect, smbutil of the tool table in force at each listing.
    SMBShareDiscovery(std::shared_ptr<CredentialStore> credentials,
                      std::shared_ptr<SMBProcessRunning> runner,
                      std::optional<ShareListingDialect> dialect = std::nullopt);

    ShareListingResult listDiskShares(const std::string& server, const std::string& username,
                                      const std::optional<SecretString>& passwordOverride,
                                      const std::optional<Share>& savedShare,
                                      ShareConnectAs connectAs, std::stop_token stop) override;

    std::shared_ptr<CredentialStore> credentials;
    std::shared_ptr<SMBProcessRunning> runner;
    std::optional<ShareListingDialect> dialect;
};

}  // namespace drivlet
