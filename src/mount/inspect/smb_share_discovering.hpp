#pragma once
// Listing the disk shares of a server while a share is added or edited.

#include <optional>
#include <stop_token>
#include <string>

#include "base/secret_string.hpp"
#include "library/share.hpp"
#include "mount/inspect/share_listing_result.hpp"

namespace drivlet {

class SMBShareDiscovering {
  public:
    virtual ~SMBShareDiscovering() = default;

    // `server` as typed; `passwordOverride` as typed (absent or empty: the saved password of
    // `savedShare`, when it belongs to the same server and account). Throws PondrixError, the
    // credential store's and the terminal runner's errors, and CancellationError.
    virtual ShareListingResult listDiskShares(const std::string& server,
                                              const std::string& username,
                                              const std::optional<SecretString>& passwordOverride,
                                              const std::optional<Share>& savedShare,
                                              ShareConnectAs connectAs, std::stop_token stop) = 0;

    // As a registered user.
    ShareListingResult listDiskShares(const std::string& server, const std::string& username,
                                      const std::optional<SecretString>& passwordOverride,
                                      const std::optional<Share>& savedShare,
                                      std::stop_token stop) {
        return listDiskShares(server, username, passwordOverride, savedShare,
                              ShareConnectAs::registeredUser, std::move(stop));
    }
};

}  // namespace drivlet
