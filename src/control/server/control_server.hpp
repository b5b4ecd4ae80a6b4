#pragma once
// The application's end of the per-user control socket. It accepts connections from processes
// of the same user, reads one request line from each, has the handler answer it on the main
// thread and writes the answer back as one line.
//
// One accept thread waits on the listening socket, a wake-up descriptor, what tells it that its
// place may have changed, and every connection still sending its request, so a client that connects
// and sends nothing costs a descriptor and no thread; when more are waiting than maxReaders, the
// one that has waited longest is closed. A connection whose request is read gets a worker thread of
// its own (at most maxConnections), which waits for the handler's answer while watching the
// connection: a client that hangs up frees its worker at once, and the request's handler task is
// cancelled (or never started). Workers do not belong to the server: stop() never waits for them
// (they may be waiting for the main thread, where stop runs) and a request in flight at stop is
// still answered.

#include <sys/types.h>

#include <chrono>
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
#include "control/place/control_place.hpp"
#include "control/server/control_place_watch.hpp"
#include "control/server/control_server_start_error.hpp"
#include "control/wire/control_request.hpp"
#include "control/wire/control_response.hpp"
#include "platform/system/unified_log.hpp"
#include "platform/system/unique_fd.hpp"

namespace drivlet {

namespace detail {
struct ControlServerShared;

// What the accept thread waits on for the control place, besides its connections.
struct PlaceWaits {
    int listening = -1;
    int folderEvents = -1;  // readable: a watched folder changed
    int mountEvents = -1;   // POLLPRI: the mount table changed
    int other = -1;         // hung up: the program serving the place instead went
    std::optional<std::chrono::steady_clock::time_point> lookAt;  // look again then
};

enum class PlaceNews {
    changed,  // one of the descriptors above was ready
    due,      // lookAt has come
};
}  // namespace detail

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
    // a failed start leaves no descriptor open. Main thread.
    //
    // While listening, the server looks at its place again whenever something tells it that the
    // place may have changed (control_place_watch.hpp), and only then: a socket file that went
    // (its folder removed at a logout) is made again once its folder can be made again; a place
    // that another program serves is left to it until that program goes, and then taken back.
    void start();
    // Stops listening and removes the socket file if it is still the one this server created.
    // Connections already accepted are served to their end. Main thread.
    void stop();

    bool isListening() const;

    // What the server found at its place when it last looked.
    enum class PlaceState {
        serving,      // its own socket is at the path
        waiting,      // it cannot serve there now (the folder is gone, or refused)
        leftToOther,  // another program listens there; the server waits for it to go
    };
    struct PlaceLook {
        // Looks taken since start, the one at start not counted.
        std::size_t count = 0;
        PlaceState state = PlaceState::serving;
    };
    PlaceLook lastLook() const;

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
    using SteadyTime = std::chrono::steady_clock::time_point;

    // Binds and listens at the place, which must be ready; sets listening_ and boundFile_.
    // Throws ControlServerStartError::system, leaving both as they were. Under boundLock_.
    void listenAtPlace();
    bool boundSocketIsThere() const;
    // The accept thread's part, under boundLock_: what it waits on for its place, and what it
    // does when it hears of a change or a look falls due.
    detail::PlaceWaits placeWaits() const;
    // `wake` is the accept thread's wake-up descriptor, which cuts a wait at the place short.
    detail::PlaceWaits keepPlace(detail::PlaceNews news, int wake);
    // Looks at the place and serves there when it can; the state it is in.
    PlaceState takePlace(int wake);
    void lookAgainBy(SteadyTime time);
    void unlinkBoundSocket();

    const ControlPlace place_;
    const std::shared_ptr<Shared> shared_;
    mutable std::mutex lock_;
    // While listening: the accept thread's wake-up descriptor and the thread itself.
    platform::UniqueFd wake_;
    std::thread acceptThread_;
    // The place as the accept thread keeps it: the listening socket and its file, which it may
    // make anew, what tells it of changes, a connection held to a program that serves the place
    // instead (which hangs up when that program goes), and when it looks again regardless.
    mutable std::mutex boundLock_;
    platform::UniqueFd listening_;
    std::optional<BoundFile> boundFile_;
    std::unique_ptr<ControlPlaceWatch> watch_;
    platform::UniqueFd other_;
    SteadyTime otherSince_{};
    std::optional<SteadyTime> lookAt_;
    PlaceLook look_;
};

}  // namespace drivlet
