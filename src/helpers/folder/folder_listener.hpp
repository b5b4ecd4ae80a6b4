#pragma once
// The mount-folder daemon's connections: acceptance checks the peer before anything is read and
// counts the connection for the idle exit; the session then reads the one request line, checks
// the peer again for the message, counts the request, answers with one line and closes. A
// malformed request, or a peer that fails its checks, is closed without a reply.

#include <stop_token>

#include "helpers/folder/folder_service.hpp"
#include "helpers/folder/idle_monitor.hpp"
#include "helpers/folder/peer_verifying.hpp"
#include "platform/service/service_listener.hpp"
#include "platform/system/unique_fd.hpp"

namespace drivlet {

// The most a request line may hold: 128 names of 255 bytes, with room for JSON escapes.
inline constexpr std::size_t kFolderRequestLimit = 256 * 1024;

class FolderListener {
  public:
    FolderListener(const FolderService& service, const PeerVerifying& verifier,
                   IdleMonitor& monitor)
        : service_(service), verifier_(verifier), monitor_(monitor) {}

    // Whether a new connection may still be accepted (not once the idle exit was decided).
    bool acceptsConnections() const { return !monitor_.exiting(); }

    // The acceptor of the service listener: a refused connection gets an empty session.
    platform::ServiceListener::Session accept(platform::UniqueFd connection) const;

  private:
    void serve(int connection, const platform::PeerCredentials& peer, std::stop_token stop) const;

    const FolderService& service_;
    const PeerVerifying& verifier_;
    IdleMonitor& monitor_;
};

}  // namespace drivlet
