#pragma once
// The service side of the privileged socket: takes the listening socket from systemd socket
// activation (or binds it itself when started by hand), accepts connections and serves each one
// on its own thread, so that a slow client never holds up another.

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/system/unique_fd.hpp"

namespace drivlet::platform {

// The listening socket passed by systemd (LISTEN_PID naming this process and LISTEN_FDS of at
// least one): descriptor 3, when it is a listening UNIX stream socket. The variables are
// removed so that no child inherits them.
std::optional<UniqueFd> listeningSocketFromSystemd();

// Binds and listens on `path` for development runs without systemd: the folder is created
// (mode 0755) when missing and must then be owned by root and closed to everyone else; a stale
// socket at the path is replaced; anyone may connect (the service checks its peers).
// Throws Error with a sentence naming the failing step.
UniqueFd bindServiceSocket(const std::string& path);

class ServiceListener {
  public:
    // The connection's work, run on its own thread; the token stops when the listener stops.
    using Session = std::function<void(std::stop_token stop)>;
    // Decides on the listener's thread, in accept order, whether to serve a new connection:
    // returns its session, or an empty function to refuse it (the connection is then closed).
    using Acceptor = std::function<Session(UniqueFd connection)>;

    explicit ServiceListener(Acceptor acceptor) : acceptor_(std::move(acceptor)) {}

    // Accepts until `stop` is triggered or `keepAccepting` says no, then waits for every
    // connection thread to finish. `keepAccepting` is asked before each accept.
    void run(int listeningFd, std::stop_token stop,
             const std::function<bool()>& keepAccepting = {});

  private:
    Acceptor acceptor_;
};

}  // namespace drivlet::platform
