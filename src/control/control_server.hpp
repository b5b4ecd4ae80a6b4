#pragma once
// The application's end of the per-user control socket. It accepts connections from processes
// of the same user, reads one request line from each, has the handler answer it on the main
// thread and writes the answer back as one line.
//
// One accept thread waits on the listening socket, a wake-up descriptor and every connection
// still sending its request, so a client that connects and sends nothing costs a descriptor and
// no thread; when more are waiting than maxReaders, the one that has waited longest is closed.
// A connection whose request is read gets a worker thread of its own (at most maxConnections),
// which waits for the handler's answer while watching the connection: a client that hangs up
// frees its worker at once, and the request's handler task is cancelled (or never started).
// Workers do not belong to the server: stop() never waits for them (they may be waiting for the
// main thread, where stop runs) and a request in flight at stop is still answered.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/main_executor.hpp"
#include "base/task.hpp"
#include "control/control_place.hpp"
#include "control/control_request.hpp"
#include "control/control_response.hpp"
#include "control/control_server_start_error.hpp"
#include "platform/system/unified_log.hpp"
#include "platform/system/unique_fd.hpp"

namespace drivlet {

namespace detail {
struct ControlServerShared;
}

class ControlServer {
  public:
    // The user at the other end of a connection; none when it cannot be found.
    using PeerUIDLookup = std::function<std::optional<std::uint32_t>(int socketFd)>;
    // Answers one request on the main thread.
    using Handler = std::function<Task<ControlResponse>(ControlRequest)>;

    // Requests with the handler at once; a request read beyond them is closed unanswered.
    static constexpr std::size_t maxConnections = 64;
    // Connections still sending their request at once.
    static constexpr std::size_t maxReaders = 64;

    // Touches nothing on disk. `executor` runs the handler and must outlive every connection
    // (see connectionCount).
    ControlServer(std::string socketURL, PeerUIDLookup peerUIDLookup, Handler handler,
                  MainExecutor& executor, platform::UnifiedLog log = defaultLog());
    // Stops listening.
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Starts listening; does nothing when already listening. Throws ControlServerStartError;
    // a failed start leaves no descriptor open. Main thread. While listening, a socket file
    // that went (its folder removed at a logout) is made again within a second of its folder
    // coming back.
    void start();
    // Stops listening and removes the socket file if it is still the one this server created.
    // Connections already accepted are served to their end. Main thread.
    void stop();

    bool isListening() const;

    // Connections accepted and not yet closed, those waiting for the handler included. Still
    // counted after stop(), so that a caller can let them drain before the executor goes.
    std::size_t connectionCount() const;

    // SO_PEERCRED's user of a connected socket.
    static std::optional<std::uint32_t> peerUID(int socketFd);

    // Subsystem "local.pondrix.Pondrix", category "control", written to the system log.
    static platform::UnifiedLog defaultLog();

  private:
    using Shared = detail::ControlServerShared;
    struct BoundFile {
        dev_t device;
        ino_t inode;
    };

    // Readies the control place (control_place.hpp), binds and listens; sets listening_ and
    // boundFile_. Throws ControlServerStartError, leaving listening_ as it was and boundFile_
    // perhaps empty. Under boundLock_.
    void bindSocket(MakeFolders make);
    bool boundSocketIsThere() const;
    // The accept thread's check that its socket file is still there; binds a new one in its
    // place once it can. The listening socket to watch.
    int keepSocket();
    void unlinkBoundSocket();

    const std::string socketURL_;
    const std::shared_ptr<Shared> shared_;
    mutable std::mutex lock_;
    // While listening: the accept thread's wake-up descriptor and the thread itself.
    platform::UniqueFd wake_;
    std::thread acceptThread_;
    // The listening socket and its file, which the accept thread may make anew.
    std::mutex boundLock_;
    platform::UniqueFd listening_;
    std::optional<BoundFile> boundFile_;
    // Another program serves where this server's socket was: it is not made again.
    bool yielded_ = false;
};

}  // namespace drivlet
