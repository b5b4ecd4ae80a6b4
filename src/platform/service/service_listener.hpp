#pragma once
// The service side of the privileged socket: takes the listening socket from systemd socket
// activation (or binds it itself when started by hand), accepts connections and serves each one
// on its own thread, so that a slow client never holds up another. Any local user can connect,
// so what a connection may hold is bounded: sessions at once, in total and per user; a thread
// that cannot be made, or a descriptor that cannot be had, refuses the connection instead of
// ending the service.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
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
// (mode 0755 whatever the umask) when missing and must then be owned by root and closed to
// everyone else; a stale socket at the path is replaced; anyone may connect (the service checks
// its peers). Throws Error with a sentence naming the failing step.
UniqueFd bindServiceSocket(const std::string& path);

// How many connections may be in service at once.
struct ServiceLimits {
    std::size_t sessions = 64;
    std::size_t sessionsPerUser = 8;  // by the peer's uid
};

class ServiceListener {
  public:
    // The connection's work, run on its own thread; the token stops when the listener stops.
    // An exception that leaves it ends only that connection.
    using Session = std::function<void(std::stop_token stop)>;
    // Decides on the listener's thread, in accept order, whether to serve a new connection:
    // returns its session, or an empty function to refuse it (the connection is then closed).
    using Acceptor = std::function<Session(UniqueFd connection)>;
    // Asked before each accept: a hold that keeps the service from deciding to close while the
    // connection is taken and handed to the acceptor, or none to stop accepting (a connection
    // still waiting is then left on the socket for the next instance).
    using Gate = std::function<std::shared_ptr<void>()>;

    explicit ServiceListener(Acceptor acceptor, ServiceLimits limits = {})
        : acceptor_(std::move(acceptor)), limits_(limits) {}

    // Accepts until `stop` is triggered or the gate says no, then stops every session and waits
    // for their threads to finish.
    void run(int listeningFd, std::stop_token stop, const Gate& gate = {});
    // The same, with a plain yes or no before each accept.
    void run(int listeningFd, std::stop_token stop, const std::function<bool()>& keepAccepting);

  private:
    Acceptor acceptor_;
    ServiceLimits limits_;
};

}  // namespace drivlet::platform
