#include "helpers/folder/folder_listener.hpp"

#include <memory>

#include "helpers/folder/request_text.hpp"
#include "platform/service/peer_credentials.hpp"
#include "platform/service/socket_line.hpp"

namespace drivlet {

platform::ServiceListener::Session FolderListener::accept(platform::UniqueFd connection) const {
    const auto peer = platform::peerCredentials(connection.get());
    // A peer that is not the trusted application, or whose account fails the caller check, is
    // refused before any message is read.
    if (!peer || !verifier_.isTrustedPeer(*peer) || !verifier_.isVerifiedCaller(*peer)) return {};
    // The connection counts from here until its session ends.
    auto open = std::make_shared<IdleMonitor::Claim>(monitor_, 1, 0);
    auto fd = std::make_shared<platform::UniqueFd>(std::move(connection));
    return [this, open, fd, peer = *peer](std::stop_token stop) { serve(fd->get(), peer, stop); };
}

void FolderListener::serve(int connection, const platform::PeerCredentials& peer,
                           std::stop_token stop) const {
    std::string line;
    if (platform::readLine(connection, line, kFolderRequestLimit,
                           platform::deadlineAfter(requestDeadline_),
                           stop) != platform::LineStatus::line)
        return;
    json::Json request;
    try {
        request = json::parse(withUnreadableTextMarked(line));
    } catch (const std::exception&) {
        return;
    }
    // Every message is checked again: the process must still be the trusted one, and its
    // account is checked anew for the call itself.
    if (!verifier_.isTrustedPeer(peer)) return;
    const IdleMonitor::Claim running(monitor_, 0, 1);
    const auto caller = verifier_.isVerifiedCaller(peer) ? std::optional(peer) : std::nullopt;
    const auto reply = service_.respond(request, caller);
    if (!reply) return;
    platform::writeLine(connection, json::dump(*reply), platform::deadlineAfter(10.0), stop);
}

}  // namespace drivlet
