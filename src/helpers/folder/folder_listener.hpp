#pragma once
// The mount-folder daemon's connections: acceptance checks the peer before anything is read and
// counts the connection for the idle exit; the session then reads the one request line, checks
// the peer again for the message, counts the request, answers with one line and closes. A
// malformed request, a request line that does not arrive in time, or a peer that fails its
// checks, is closed without a reply.

#include <cstddef>
#include <memory>
#include <stop_token>

#include "helpers/folder/folder_service.hpp"
#include "helpers/folder/idle_monitor.hpp"
#include "helpers/folder/peer_verifying.hpp"
#include "platform/service/service_listener.hpp"
#include "platform/system/unique_fd.hpp"

namespace drivlet {

// The most a request line may hold: 128 names of 255 bytes, with room for JSON escapes.
inline constexpr std::size_t kFolderRequestLimit = 256 * 1024;
// How long a connection may take to send its request line. The client sends it at once and
// gives up after 15 seconds itself, so only a connection that holds the daemon idle waits this
// long.
inline constexpr double kFolderRequestDeadline = 15.0;
// Sessions at once, in total and from one account. The service unit's limits on descriptors
// and tasks leave room for them (two descriptors and one thread each).
inline constexpr std::size_t kFolderSessionLimit = 64;
inline constexpr std::size_t kFolderSessionsPerUser = 8;

class FolderListener {
  public:
    FolderListener(const FolderService& service, const PeerVerifying& verifier,
                   IdleMonitor& monitor, double requestDeadline = kFolderRequestDeadline)
        : service_(service),
          verifier_(verifier),
          monitor_(monitor),
          requestDeadline_(requestDeadline) {}

    // The service listener's gate: a hold on the idle exit while a connection is accepted, or
    // none once the exit was decided (a waiting connection is left for the next instance).
    std::shared_ptr<void> holdForAcceptance() const { return monitor_.claimUnlessExiting(1, 0); }

    // The acceptor of the service listener: a refused connection gets an empty session.
    platform::ServiceListener::Session accept(platform::UniqueFd connection) const;

  private:
    void serve(int connection, const platform::PeerCredentials& peer, std::stop_token stop) const;

    const FolderService& service_;
    const PeerVerifying& verifier_;
    IdleMonitor& monitor_;
    double requestDeadline_;
};

}  // namespace drivlet
