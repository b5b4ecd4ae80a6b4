#include "control/server/control_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "control/place/control_place.hpp"
#include "control/wire/control_codec.hpp"
#include "platform/service/peer_credentials.hpp"
#include "platform/service/socket_line.hpp"

namespace drivlet {

namespace detail {

// What the accept thread and the connection workers use. Workers hold it past the server's
// end, so nothing here refers to the server.
struct ControlServerShared {
    using PeerUIDLookup = ControlServer::PeerUIDLookup;
    using Handler = ControlServer::Handler;

    ControlServerShared(PeerUIDLookup peerUIDLookup, Handler handler, MainExecutor& executor,
                        platform::UnifiedLog log)
        : peerUIDLookup(std::move(peerUIDLookup)),
          handler(std::move(handler)),
          executor(executor),
          log(std::move(log)) {}

    const PeerUIDLookup peerUIDLookup;
    const Handler handler;
    MainExecutor& executor;
    const platform::UnifiedLog log;
    // Connections still sending their request, and connections with a worker.
    std::atomic<std::size_t> readers{0};
    std::atomic<std::size_t> workers{0};
};

}  // namespace detail

namespace {

using platform::UniqueFd;
using SteadyClock = std::chrono::steady_clock;

constexpr double kRequestSeconds = 5;
constexpr double kSendSeconds = 5;
constexpr int kListenBacklog = 8;
// How many bytes one receive asks for.
constexpr std::size_t kReceiveBytes = 1024;
// How many connections the accept thread takes at a time before it reads what the ones it has
// sent: a client that sends its request at once is read before a flood of others can push it
// out.
constexpr int kAcceptsPerPass = kListenBacklog;
// How long the accept thread rests when the process or the system is out of descriptors or
// memory: the pending connection stays ready, so accepting again at once would only spin.
constexpr std::chrono::milliseconds kFirstRest{50};
constexpr std::chrono::milliseconds kLongestRest{1000};
// How long the accept thread lets a change at its place settle before it looks: a folder being
// removed (rm -r) is left to finish instead of being given a new socket half-way.
constexpr std::chrono::milliseconds kSettle{200};
// How soon it looks again where no change would tell it: a place refused or not examinable, a
// listener it cannot hold a connection to, or nothing to watch with.
constexpr std::chrono::milliseconds kLookAgain{1000};
// The least time between two connections held to a program that serves the place instead: one
// that hangs up on every connection is asked once a second, not in a loop.
constexpr std::chrono::milliseconds kHoldAgain{1000};

std::string errorText(std::string_view step, int error) {
    return std::string(step) + ": " + std::strerror(error);
}

[[noreturn]] void failStep(std::string_view step, int error = errno) {
    throw ControlServerStartError::system(errorText(step, error));
}

// The address of a path shorter than sun_path, sized to the path and its terminating zero.
struct UnixAddress {
    sockaddr_un address{};
    socklen_t length = 0;

    explicit UnixAddress(const std::string& path) {
        address.sun_family = AF_UNIX;
        const std::size_t bytes = std::min(path.size(), sizeof address.sun_path - 1);
        std::memcpy(address.sun_path, path.data(), bytes);
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + bytes + 1);
    }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

int millisecondsUntil(SteadyClock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, INT_MAX));
}

// One request line as it arrives, read without waiting: up to the first line feed (the bytes
// after it are ignored), at most maxRequestBytes, within kRequestSeconds of the accept.
class RequestLine {
  public:
    enum class State { reading, complete, tooLong, closed, failed, timedOut };

    RequestLine()
        : deadline_(SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                             std::chrono::duration<double>(kRequestSeconds))) {}

    // Receives what the connection has now.
    State readAvailable(int fd) {
        char buffer[kReceiveBytes];
        while (state_ == State::reading) {
            const ssize_t count = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (count < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                state_ = errno == ECONNRESET || errno == EPIPE ? State::closed : State::failed;
            } else if (count == 0) {
                state_ = State::closed;
            } else {
                const std::string_view chunk(buffer, static_cast<std::size_t>(count));
                const auto feed = chunk.find('\n');
                line_.append(chunk.substr(0, feed));
                if (line_.size() > ControlCodec::maxRequestBytes) {
                    state_ = State::tooLong;
                } else if (feed != std::string_view::npos) {
                    state_ = State::complete;
                }
            }
        }
        if (state_ == State::reading && SteadyClock::now() >= deadline_) state_ = State::timedOut;
        return state_;
    }

    // Waits for the rest of the line until the deadline.
    State finish(int fd) {
        while (readAvailable(fd) == State::reading) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, millisecondsUntil(deadline_)) < 0 && errno != EINTR)
                state_ = State::failed;
        }
        return state_;
    }

    State state() const { return state_; }
    SteadyClock::time_point deadline() const { return deadline_; }
    std::string& line() { return line_; }

  private:
    SteadyClock::time_point deadline_;
    std::string line_;
    State state_ = State::reading;
};

std::optional<ControlError> requestLineError(RequestLine::State state) {
    switch (state) {
        case RequestLine::State::complete:
            return std::nullopt;
        case RequestLine::State::timedOut:
            return ControlError(ControlErrorCode::badRequest, "Request timed out.");
        case RequestLine::State::tooLong:
            return ControlError(ControlErrorCode::badRequest, "Request too large.");
        case RequestLine::State::closed:
            return ControlError(ControlErrorCode::badRequest, "Request ended without a newline.");
        case RequestLine::State::reading:
        case RequestLine::State::failed:
            break;
    }
    return ControlError(ControlErrorCode::badRequest, "Request could not be read.");
}

// Holds a worker's answer until the main thread has it, and wakes the worker through a
// descriptor it polls beside its connection. The handler's task keeps a Promise; when that task
// ends without an answer (it threw, was cancelled, or the executor dropped it), the promise's
// last copy gives the worker up instead of leaving it waiting.
class Reply {
  public:
    class Promise {
      public:
        explicit Promise(std::shared_ptr<Reply> reply) : reply_(std::move(reply)) {}
        ~Promise() { reply_->settle(std::nullopt); }
        Promise(const Promise&) = delete;
        Promise& operator=(const Promise&) = delete;
        void fulfil(ControlResponse response) { reply_->settle(std::move(response)); }

      private:
        std::shared_ptr<Reply> reply_;
    };

    Reply() : ready_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    bool usable() const { return ready_.valid(); }
    // Readable once the answer, or the news that none comes, is in.
    int readyDescriptor() const { return ready_.get(); }

    // The handler's answer, or none when it never comes. Only once settled.
    std::optional<ControlResponse> take() {
        std::lock_guard lock(mutex_);
        return std::move(response_);
    }

  private:
    void settle(std::optional<ControlResponse> response) {
        std::lock_guard lock(mutex_);
        if (done_) return;
        response_ = std::move(response);
        done_ = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(ready_.get(), &one, sizeof one);
    }

    std::mutex mutex_;
    UniqueFd ready_;
    bool done_ = false;
    std::optional<ControlResponse> response_;
};

// A request handed to the main thread, and its client's hang-up handed back: a handler task that
// has not been started is never started, a started one is cancelled.
class Dispatch {
  public:
    void started(TaskHandle task) {
        std::lock_guard lock(mutex_);
        task_ = std::move(task);
        if (abandoned_) task_.cancel();
    }
    bool isAbandoned() const {
        std::lock_guard lock(mutex_);
        return abandoned_;
    }
    void abandon() {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
        task_.cancel();
    }

  private:
    mutable std::mutex mutex_;
    TaskHandle task_;
    bool abandoned_ = false;
};

Task<void> answer(ControlServer::Handler handler, ControlRequest request,
                  std::shared_ptr<Reply::Promise> promise) {
    ControlResponse response = co_await handler(std::move(request));
    promise->fulfil(std::move(response));
}

void sendResponse(const detail::ControlServerShared& shared, const ControlResponse& response,
                  int fd, std::string_view label) {
    std::string_view outcome = "ok";
    if (response.error) {
        outcome = toString(response.error->code());
    } else if (response.result) {
        outcome = toString(*response.result);
    }
    shared.log.write(response.error ? platform::LogLevel::notice : platform::LogLevel::info,
                     "control %{public}s -> %{public}s", {label, outcome});
    std::string line;
    try {
        line = ControlCodec::makeEncoder().encode(response);
    } catch (const std::exception&) {
        return;  // nothing is sent for an answer that cannot be written
    }
    platform::writeLine(fd, line, platform::deadlineAfter(kSendSeconds), {});
}

// Waits for the handler's answer while watching the connection: a client that hangs up (closes
// its end) frees the connection at once and cancels the request. A client that only stopped
// writing still gets its answer.
std::optional<ControlResponse> awaitAnswer(Reply& reply, Dispatch& dispatch, int connection) {
    for (;;) {
        // No events asked of the connection: its hang-up and errors are always reported, and
        // bytes after the request line are left unread.
        pollfd entries[2] = {{reply.readyDescriptor(), POLLIN, 0}, {connection, 0, 0}};
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR) continue;
            dispatch.abandon();
            return std::nullopt;
        }
        if (entries[0].revents != 0) return reply.take();
        if (entries[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            dispatch.abandon();
            return std::nullopt;
        }
    }
}

void serveRequest(std::shared_ptr<detail::ControlServerShared> shared, UniqueFd connection,
                  RequestLine read) {
    if (read.state() == RequestLine::State::reading) read.finish(connection.get());
    if (const auto error = requestLineError(read.state())) {
        sendResponse(*shared, ControlResponse::failure(*error), connection.get(), "invalid");
        return;
    }
    DecodedControlRequest decoded = ControlCodec::decodeRequest(read.line());
    if (const auto* error = std::get_if<ControlError>(&decoded)) {
        sendResponse(*shared, ControlResponse::failure(*error), connection.get(), "invalid");
        return;
    }
    ControlRequest request = std::get<ControlRequest>(std::move(decoded));
    const std::string label(toString(request.command));
    auto reply = std::make_shared<Reply>();
    if (!reply->usable()) return;  // no way to wait for the answer: closed unanswered
    auto dispatch = std::make_shared<Dispatch>();
    {
        auto promise = std::make_shared<Reply::Promise>(reply);
        MainExecutor& executor = shared->executor;
        executor.post([&executor, handler = shared->handler, request = std::move(request),
                       promise = std::move(promise), dispatch]() mutable {
            if (dispatch->isAbandoned()) return;
            dispatch->started(spawn(
                executor, answer(std::move(handler), std::move(request), std::move(promise))));
        });
    }
    if (const std::optional<ControlResponse> response =
            awaitAnswer(*reply, *dispatch, connection.get())) {
        sendResponse(*shared, *response, connection.get(), label);
    }
}

// Counts one connection in one of the two counters until it goes.
class ConnectionSlot {
  public:
    ConnectionSlot(std::shared_ptr<detail::ControlServerShared> shared,
                   std::atomic<std::size_t> detail::ControlServerShared::*counter)
        : shared_(std::move(shared)), counter_(counter) {}
    ~ConnectionSlot() {
        if (shared_) ((*shared_).*counter_).fetch_sub(1);
    }
    ConnectionSlot(ConnectionSlot&& other) noexcept = default;
    ConnectionSlot& operator=(ConnectionSlot&&) = delete;
    ConnectionSlot(const ConnectionSlot&) = delete;

  private:
    std::shared_ptr<detail::ControlServerShared> shared_;
    std::atomic<std::size_t> detail::ControlServerShared::*counter_;
};

// Hands a connection whose request line is read (or must be read to its end) to a worker of
// its own; beyond the cap it is closed unanswered.
void startWorker(const std::shared_ptr<detail::ControlServerShared>& shared, UniqueFd connection,
                 RequestLine read) {
    if (shared->workers.fetch_add(1) >= ControlServer::maxConnections) {
        shared->workers.fetch_sub(1);
        return;  // refused: closed without a reply
    }
    ConnectionSlot slot(shared, &detail::ControlServerShared::workers);
    try {
        std::thread([shared, fd = std::move(connection), read = std::move(read),
                     slot = std::move(slot)]() mutable {
            // The connection is closed (at the end of serveRequest) before the slot is given
            // back.
            try {
                serveRequest(shared, std::move(fd), std::move(read));
            } catch (...) {
                // A failure of one connection ends only that connection.
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread for this client: it is closed unanswered (fd and slot go with the lambda).
    }
}

// A connection whose request line is still arriving; the accept thread reads it.
struct Reader {
    UniqueFd connection;
    RequestLine read;
    ConnectionSlot slot;
};

enum class AcceptOutcome { accepted, outOfResources };

// Takes up to kAcceptsPerPass waiting connections. A peer that is not the user is closed
// unanswered; beyond maxReaders, the reader that has waited longest makes room.
AcceptOutcome acceptClients(int listening,
                            const std::shared_ptr<detail::ControlServerShared>& shared,
                            std::deque<Reader>& readers) {
    for (int accepted = 0; accepted < kAcceptsPerPass; ++accepted) {
        UniqueFd connection(::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!connection.valid()) {
            switch (errno) {
                case EINTR:
                case ECONNABORTED:
                case EPROTO:
                    continue;
                case EAGAIN:
#if EWOULDBLOCK != EAGAIN
                case EWOULDBLOCK:
#endif
                    return AcceptOutcome::accepted;
                default:
                    // EMFILE, ENFILE, ENOBUFS, ENOMEM and anything unexpected.
                    return AcceptOutcome::outOfResources;
            }
        }
        const std::optional<std::uint32_t> peer = shared->peerUIDLookup(connection.get());
        if (!peer || *peer != ::getuid()) {
            shared->log.error("control peer rejected");
            continue;
        }
        if (readers.size() >= ControlServer::maxReaders) readers.pop_front();
        shared->readers.fetch_add(1);
        readers.push_back(Reader{std::move(connection), RequestLine(),
                                 ConnectionSlot(shared, &detail::ControlServerShared::readers)});
    }
    return AcceptOutcome::accepted;
}

// Reads every connection that has something, and hands over those whose line is complete or
// whose reading failed or ran out of time.
void readClients(const std::shared_ptr<detail::ControlServerShared>& shared,
                 std::deque<Reader>& readers, const pollfd* entries) {
    std::deque<Reader> waiting;
    for (std::size_t index = 0; index < readers.size(); ++index) {
        Reader& reader = readers[index];
        if (entries[index].revents != 0 || SteadyClock::now() >= reader.read.deadline())
            reader.read.readAvailable(reader.connection.get());
        if (reader.read.state() == RequestLine::State::reading) {
            waiting.push_back(std::move(reader));
        } else {
            startWorker(shared, std::move(reader.connection), std::move(reader.read));
        }
    }
    readers = std::move(waiting);
}

// The descriptors of the place that the accept thread waits on, and which of them were ready.
struct PlaceEntries {
    std::size_t first = 0;
    std::size_t count = 0;

    void add(std::vector<pollfd>& entries, const detail::PlaceWaits& place) {
        first = entries.size();
        if (place.folderEvents >= 0) entries.push_back({place.folderEvents, POLLIN, 0});
        if (place.mountEvents >= 0) entries.push_back({place.mountEvents, POLLPRI, 0});
        // Only its hanging up counts (always told): what it sends is never read.
        if (place.other >= 0) entries.push_back({place.other, 0, 0});
        count = entries.size() - first;
    }
    bool anyReady(const std::vector<pollfd>& entries) const {
        return std::any_of(entries.begin() + static_cast<std::ptrdiff_t>(first),
                           entries.begin() + static_cast<std::ptrdiff_t>(first + count),
                           [](const pollfd& entry) { return entry.revents != 0; });
    }
};

// Waits on the listening socket, the connections still sending, what tells of a change at the
// place and the wake-up descriptor, until the latter is signalled. Connections still sending then
// go on in workers of their own. `keep` keeps the place: it is told when something changed there
// or a look fell due, and gives what to wait on next (the listening socket among it, which it may
// have made anew).
void acceptLoop(int wake, std::shared_ptr<detail::ControlServerShared> shared,
                const std::function<detail::PlaceWaits(std::optional<detail::PlaceNews>)>& keep) {
    std::deque<Reader> readers;
    std::vector<pollfd> entries;
    std::chrono::milliseconds rest{0};
    std::optional<SteadyClock::time_point> restUntil;
    detail::PlaceWaits place = keep(std::nullopt);
    const auto restLonger = [&] {
        rest = std::clamp(rest * 2, kFirstRest, kLongestRest);
        restUntil = SteadyClock::now() + rest;
    };
    for (;;) {
        try {
            if (place.lookAt && SteadyClock::now() >= *place.lookAt)
                place = keep(detail::PlaceNews::due);
            // While resting, the listening socket is not watched.
            const bool resting = restUntil && SteadyClock::now() < *restUntil;
            entries.clear();
            int timeout = place.lookAt ? millisecondsUntil(*place.lookAt) : -1;
            const auto sooner = [&timeout](int milliseconds) {
                timeout = timeout < 0 ? milliseconds : std::min(timeout, milliseconds);
            };
            if (resting) sooner(millisecondsUntil(*restUntil));
            for (const Reader& reader : readers) {
                entries.push_back({reader.connection.get(), POLLIN, 0});
                sooner(millisecondsUntil(reader.read.deadline()));
            }
            const std::size_t wakeEntry = entries.size();
            entries.push_back({wake, POLLIN, 0});
            PlaceEntries placeEntries;
            placeEntries.add(entries, place);
            const bool watchListening = !resting && place.listening >= 0;
            if (watchListening) entries.push_back({place.listening, POLLIN, 0});
            if (::poll(entries.data(), entries.size(), timeout) < 0) {
                if (errno != EINTR) restLonger();
                continue;
            }
            if (entries[wakeEntry].revents != 0) {
                while (!readers.empty()) {
                    Reader reader = std::move(readers.front());
                    readers.pop_front();
                    startWorker(shared, std::move(reader.connection), std::move(reader.read));
                }
                return;
            }
            readClients(shared, readers, entries.data());
            if (watchListening && entries.back().revents != 0) {
                if (acceptClients(place.listening, shared, readers) ==
                    AcceptOutcome::outOfResources) {
                    restLonger();
                } else {
                    rest = std::chrono::milliseconds{0};
                    restUntil.reset();
                }
            }
            if (placeEntries.anyReady(entries)) place = keep(detail::PlaceNews::changed);
        } catch (...) {
            // Nothing here is expected to throw; whatever did is not retried at once.
            restLonger();
            if (place.lookAt) place.lookAt = std::max(*place.lookAt, *restUntil);
        }
    }
}

// A connection to the program listening at `path`, held to hear it go; invalid when none can be
// made (its queue is full, or it went already).
UniqueFd holdConnection(const std::string& path) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return fd;
    const UnixAddress address(path);
    if (::connect(fd.get(), address.get(), address.length) != 0) fd.reset();
    return fd;
}

// The wait before a second look at another user's listener, on the accept thread: cut short
// when the wake-up descriptor `wake` tells the thread to end.
SecondLookWait untilWoken(int wake) {
    return [wake](std::chrono::milliseconds time) {
        const SteadyClock::time_point deadline = SteadyClock::now() + time;
        pollfd entry{wake, POLLIN, 0};
        for (;;) {
            const int ready = ::poll(&entry, 1, millisecondsUntil(deadline));
            if (ready > 0) return false;
            if (ready == 0) return true;
            if (errno != EINTR) {
                std::this_thread::sleep_until(deadline);
                return true;
            }
        }
    };
}

// Whether the program at the other end of `fd` has gone (or closed the connection).
bool hungUp(int fd) {
    pollfd entry{fd, 0, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// The start error for a place where no server can start.
[[noreturn]] void throwRefusal(const ControlPlaceVerdict& verdict) {
    switch (verdict.finding) {
        case ControlPlaceFinding::pathTooLong:
            throw ControlServerStartError::pathTooLong();
        case ControlPlaceFinding::linkedFolder:
        case ControlPlaceFinding::notAFolder:
        case ControlPlaceFinding::foreignFolder:
            throw ControlServerStartError::unsafeDirectory();
        case ControlPlaceFinding::notASocket:
            throw ControlServerStartError::notASocket();
        case ControlPlaceFinding::served:
        case ControlPlaceFinding::foreignListener:
            throw ControlServerStartError::alreadyServed();
        case ControlPlaceFinding::free:
        case ControlPlaceFinding::stale:
        case ControlPlaceFinding::missingFolder:
        case ControlPlaceFinding::failed:
            break;
    }
    throw ControlServerStartError::system(verdict.sentence);
}

}  // namespace

ControlServer::ControlServer(std::string socketURL, PeerUIDLookup peerUIDLookup, Handler handler,
                             MainExecutor& executor, platform::UnifiedLog log)
    : place_(ControlPlace::at(socketURL)),
      shared_(std::make_shared<Shared>(std::move(peerUIDLookup), std::move(handler), executor,
                                       std::move(log))) {}

ControlServer::~ControlServer() {
    stop();
}

platform::UnifiedLog ControlServer::defaultLog() {
    return platform::UnifiedLog("local.pondrix.Pondrix", "control");
}

std::optional<std::uint32_t> ControlServer::peerUID(int socketFd) {
    const auto credentials = platform::peerCredentials(socketFd);
    if (!credentials) return std::nullopt;
    return static_cast<std::uint32_t>(credentials->uid);
}

bool ControlServer::isListening() const {
    std::lock_guard guard(lock_);
    return acceptThread_.joinable();
}

std::size_t ControlServer::connectionCount() const {
    return shared_->readers.load() + shared_->workers.load();
}

ControlServer::PlaceLook ControlServer::lastLook() const {
    std::lock_guard bound(boundLock_);
    return look_;
}

void ControlServer::start() {
    std::lock_guard guard(lock_);
    if (acceptThread_.joinable()) return;
    {
        std::lock_guard bound(boundLock_);
        const ControlPlaceVerdict verdict =
            prepareControlPlace(place_, ::getuid(), MakeFolders::withParents);
        if (!verdict.canServe()) {
            if (verdict.finding == ControlPlaceFinding::served ||
                verdict.finding == ControlPlaceFinding::foreignListener)
                shared_->log.notice("another Drivlet is serving control");
            throwRefusal(verdict);
        }
        // Watched before the socket is made, so that nothing that happens to it goes unheard.
        watch_ = std::make_unique<ControlPlaceWatch>(place_);
        lookAt_.reset();
        if (!watch_->follow(ControlPlaceWatch::Scope::serving))
            lookAgainBy(SteadyClock::now() + kLookAgain);
        try {
            listenAtPlace();
        } catch (...) {
            watch_.reset();
            throw;
        }
        other_.reset();
        look_ = PlaceLook{};
    }
    const auto abandon = [this](std::string_view step, int error) {
        std::lock_guard bound(boundLock_);
        listening_.reset();
        watch_.reset();
        unlinkBoundSocket();
        failStep(step, error);
    };
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid()) abandon("eventfd", errno);
    try {
        acceptThread_ =
            std::thread(acceptLoop, wake.get(), shared_,
                        [this, wake = wake.get()](std::optional<detail::PlaceNews> news) {
                            std::lock_guard bound(boundLock_);
                            return news ? keepPlace(*news, wake) : placeWaits();
                        });
    } catch (const std::system_error& error) {
        abandon("accept thread", error.code().value());
    }
    wake_ = std::move(wake);
}

void ControlServer::stop() {
    std::lock_guard guard(lock_);
    if (acceptThread_.joinable()) {
        const std::uint64_t one = 1;
        while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
        acceptThread_.join();
        wake_.reset();
    }
    std::lock_guard bound(boundLock_);
    listening_.reset();
    other_.reset();
    watch_.reset();
    lookAt_.reset();
    unlinkBoundSocket();
}

void ControlServer::listenAtPlace() {
    const std::string& path = place_.socket;
    UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listening.valid()) failStep("socket");
    const UnixAddress address(path);
    if (::bind(listening.get(), address.get(), address.length) != 0) failStep("bind");
    struct stat status {};
    if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &status) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        failStep("chmod", error);
    }
    const BoundFile bound{status.st_dev, status.st_ino};
    const auto abandon = [&](int error) {
        struct stat now {};
        if (::lstat(path.c_str(), &now) == 0 && now.st_dev == bound.device &&
            now.st_ino == bound.inode)
            ::unlink(path.c_str());
        failStep("listen", error);
    };
    if (::listen(listening.get(), kListenBacklog) != 0) abandon(errno);
    const int flags = ::fcntl(listening.get(), F_GETFL);
    if (flags < 0 || ::fcntl(listening.get(), F_SETFL, flags | O_NONBLOCK) != 0) abandon(errno);
    listening_ = std::move(listening);
    boundFile_ = bound;
}

bool ControlServer::boundSocketIsThere() const {
    if (!boundFile_) return false;
    struct stat status {};
    return ::lstat(place_.socket.c_str(), &status) == 0 && status.st_dev == boundFile_->device &&
           status.st_ino == boundFile_->inode;
}

detail::PlaceWaits ControlServer::placeWaits() const {
    detail::PlaceWaits waits;
    waits.listening = listening_.get();
    if (watch_) {
        waits.folderEvents = watch_->folderEvents();
        waits.mountEvents = watch_->mountEvents();
    }
    waits.other = other_.get();
    waits.lookAt = lookAt_;
    return waits;
}

void ControlServer::lookAgainBy(SteadyTime time) {
    if (!lookAt_ || time < *lookAt_) lookAt_ = time;
}

detail::PlaceWaits ControlServer::keepPlace(detail::PlaceNews news, int wake) {
    const SteadyTime now = SteadyClock::now();
    if (news == detail::PlaceNews::changed) {
        if (watch_) watch_->drain();
        SteadyTime look = now + kSettle;
        if (other_.valid() && hungUp(other_.get())) {
            other_.reset();
            look = std::max(look, otherSince_ + kHoldAgain);
        }
        lookAgainBy(look);
        return placeWaits();
    }
    lookAt_.reset();
    // The wider watch is set before the look, so that a change during the look is heard; once
    // the server serves, the names above its folder no longer matter.
    bool complete = watch_ && watch_->follow(ControlPlaceWatch::Scope::waiting);
    const PlaceState state = takePlace(wake);
    if (state == PlaceState::serving)
        complete = watch_ && watch_->follow(ControlPlaceWatch::Scope::serving);
    if (!complete) lookAgainBy(now + kLookAgain);
    ++look_.count;
    look_.state = state;
    return placeWaits();
}

ControlServer::PlaceState ControlServer::takePlace(int wake) {
    if (boundSocketIsThere()) {
        other_.reset();
        return PlaceState::serving;
    }
    // The socket file went, most often with the whole runtime folder at a logout. Once the
    // folder above the control folder is back, a new socket takes its place; until then, or
    // while the place cannot serve, the old listener stays. A program that serves the place by
    // then is left to it until it goes, or, another user's, until it no longer accepts.
    const ControlPlaceVerdict verdict =
        prepareControlPlace(place_, ::getuid(), MakeFolders::itselfOnly, untilWoken(wake));
    switch (verdict.finding) {
        case ControlPlaceFinding::free:
        case ControlPlaceFinding::stale:
            try {
                listenAtPlace();
                other_.reset();
                shared_->log.notice("control socket made again");
                return PlaceState::serving;
            } catch (const ControlServerStartError&) {
                lookAgainBy(SteadyClock::now() + kLookAgain);
                return PlaceState::waiting;
            }
        case ControlPlaceFinding::served:
        case ControlPlaceFinding::foreignListener:
            if (!other_.valid()) {
                other_ = holdConnection(place_.socket);
                otherSince_ = SteadyClock::now();
            }
            // Another user's program may stop listening, or let its queue fill for good, and
            // live on with the held connection: only looks tell, and then the place is taken
            // back.
            if (!other_.valid() || verdict.finding == ControlPlaceFinding::foreignListener)
                lookAgainBy(SteadyClock::now() + kLookAgain);
            return PlaceState::leftToOther;
        case ControlPlaceFinding::missingFolder:  // nor the folder above it
        case ControlPlaceFinding::linkedFolder:
        case ControlPlaceFinding::notAFolder:
        case ControlPlaceFinding::notASocket:
        case ControlPlaceFinding::pathTooLong:
            // What is in the way going, or the folder above coming back, is heard.
            return PlaceState::waiting;
        case ControlPlaceFinding::foreignFolder:  // its owner changing is not
        case ControlPlaceFinding::failed:
            break;
    }
    lookAgainBy(SteadyClock::now() + kLookAgain);
    return PlaceState::waiting;
}

void ControlServer::unlinkBoundSocket() {
    if (boundSocketIsThere()) ::unlink(place_.socket.c_str());
    boundFile_.reset();
}

}  // namespace drivlet
