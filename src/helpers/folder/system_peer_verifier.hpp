#pragma once
// The live peer checks: the peer process runs the application's executable inside its installed
// bundle (a root-owned file in root-owned folders), has not been replaced by another process
// under the same pid, and belongs to a regular login account.

#include <string>

#include "helpers/folder/peer_verifying.hpp"

namespace drivlet {

class SystemPeerVerifier : public PeerVerifying {
  public:
    SystemPeerVerifier();
    SystemPeerVerifier(std::string trustedExecutable, std::string loginDefsPath);

    bool isTrustedPeer(const platform::PeerCredentials& peer) const override;
    bool isVerifiedCaller(const platform::PeerCredentials& peer) const override;

  private:
    std::string trustedExecutable_;
    std::string loginDefsPath_;
};

}  // namespace drivlet
