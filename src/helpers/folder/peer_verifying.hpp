#pragma once
// The daemon's two checks of a connected peer. The peer check stands in for a signature
// requirement: a peer that fails it is dropped without a word. The caller check decides
// whether the account may receive folders: a connection that fails it is refused, and a
// message that fails it is answered as unverified.

#include "platform/service/peer_credentials.hpp"

namespace drivlet {

class PeerVerifying {
  public:
    virtual ~PeerVerifying() = default;
    // The peer is the trusted application, and still the same process.
    virtual bool isTrustedPeer(const platform::PeerCredentials& peer) const = 0;
    // The peer's account may receive mount folders.
    virtual bool isVerifiedCaller(const platform::PeerCredentials& peer) const = 0;
};

}  // namespace drivlet
