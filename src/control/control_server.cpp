#include "control/control_server.hpp"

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
#include <utility>
#include <vector>

#include "control/control_codec.hpp"
#include "control/control_place.hpp"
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
// How often the accept thread checks that its socket file is still at its path.
constexpr std::chrono::milliseconds kKeepInterval{400};

std::string errorText(std::string_view step, int error) {
    return std::string(step) + ": " + std::strerror(error);
}

[[noreturn]] void failStep(std::string_view step, int error = errno) {
    throw ControlServerStartError::system(errorText(step, error));
}

std::string parentFolder(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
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

// Waits on the listening socket, the connections still sending and the wake-up descriptor,
// until the latter is signalled. Connections still sending then go on in workers of their own.
// `keep` is asked every kKeepInterval for the listening socket to watch, which it may have made
// anew.
void acceptLoop(int listening, int wake, std::shared_ptr<detail::ControlServerShared> shared,
                const std::function<int()>& keep) {
    std::deque<Reader> readers;
    std::vector<pollfd> entries;
    std::chrono::milliseconds rest{0};
    std::optional<SteadyClock::time_point> restUntil;
    SteadyClock::time_point nextKeep = SteadyClock::now() + kKeepInterval;
    const auto restLonger = [&] {
        rest = std::clamp(rest * 2, kFirstRest, kLongestRest);
        restUntil = SteadyClock::now() + rest;
    };
    for (;;) {
        try {
            if (SteadyClock::now() >= nextKeep) {
                listening = keep();
                nextKeep = SteadyClock::now() + kKeepInterval;
            }
            // While resting, the listening socket is not watched.
            const bool resting = restUntil && SteadyClock::now() < *restUntil;
            entries.clear();
            int timeout = millisecondsUntil(nextKeep);
            if (resting) timeout = std::min(timeout, millisecondsUntil(*restUntil));
            for (const Reader& reader : readers) {
                entries.push_back({reader.connection.get(), POLLIN, 0});
                const int left = millisecondsUntil(reader.read.deadline());
                timeout = std::min(timeout, left);
            }
            entries.push_back({wake, POLLIN, 0});
            if (!resting) entries.push_back({listening, POLLIN, 0});
            if (::poll(entries.data(), entries.size(), timeout) < 0) {
                if (errno != EINTR) restLonger();
                continue;
            }
            if (entries[readers.size()].revents != 0) {
                while (!readers.empty()) {
                    Reader reader = std::move(readers.front());
                    readers.pop_front();
                    startWorker(shared, std::move(reader.connection), std::move(reader.read));
                }
                return;
            }
            readClients(shared, readers, entries.data());
            if (resting || entries.back().revents == 0) continue;
            if (acceptClients(listening, shared, readers) == AcceptOutcome::outOfResources) {
                restLonger();
            } else {
                rest = std::chrono::milliseconds{0};
                restUntil.reset();
            }
        } catch (...) {
            restLonger();
        }
    }
}

}  // namespace

ControlServer::ControlServer(std::string socketURL, PeerUIDLookup peerUIDLookup, Handler handler,
                             MainExecutor& executor, platform::UnifiedLog log)
    : socketURL_(std::move(socketURL)),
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

void ControlServer::start() {
    std::lock_guard guard(lock_);
    if (acceptThread_.joinable()) return;
    try {
        std::lock_guard bound(boundLock_);
        yielded_ = false;
        bindSocket(MakeFolders::withParents);
    } catch (const ControlServerStartError& error) {
        if (error.kind() == ControlServerStartError::Kind::alreadyServed)
            shared_->log.notice("another Drivlet is serving control");
        throw;
    }
    const auto abandon = [this](std::string_view step, int error) {
        std::lock_guard bound(boundLock_);
        listening_.reset();
        unlinkBoundSocket();
        failStep(step, error);
    };
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid()) abandon("eventfd", errno);
    try {
        acceptThread_ = std::thread(acceptLoop, listening_.get(), wake.get(), shared_,
                                    [this] { return keepSocket(); });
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
    unlinkBoundSocket();
}

void ControlServer::bindSocket(MakeFolders make) {
    const ControlPlace place{parentFolder(socketURL_), socketURL_};
    const ControlPlaceVerdict verdict = prepareControlPlace(place, ::getuid(), make);
    switch (verdict.finding) {
        case ControlPlaceFinding::free:
        case ControlPlaceFinding::stale:
            break;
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
        case ControlPlaceFinding::missingFolder:
        case ControlPlaceFinding::failed:
            throw ControlServerStartError::system(verdict.sentence);
    }

    UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listening.valid()) failStep("socket");
    const UnixAddress address(socketURL_);
    if (::bind(listening.get(), address.get(), address.length) != 0) failStep("bind");
    struct stat status {};
    if (::chmod(socketURL_.c_str(), 0600) != 0 || ::lstat(socketURL_.c_str(), &status) != 0) {
        const int error = errno;
        ::unlink(socketURL_.c_str());
        failStep("chmod", error);
    }
    boundFile_ = BoundFile{status.st_dev, status.st_ino};
    const auto abandon = [&](int error) {
        unlinkBoundSocket();
        failStep("listen", error);
    };
    if (::listen(listening.get(), kListenBacklog) != 0) abandon(errno);
    const int flags = ::fcntl(listening.get(), F_GETFL);
    if (flags < 0 || ::fcntl(listening.get(), F_SETFL, flags | O_NONBLOCK) != 0) abandon(errno);
    listening_ = std::move(listening);
}

bool ControlServer::boundSocketIsThere() const {
    if (!boundFile_) return false;
    struct stat status {};
    return ::lstat(socketURL_.c_str(), &status) == 0 && status.st_dev == boundFile_->device &&
           status.st_ino == boundFile_->inode;
}

int ControlServer::keepSocket() {
    std::lock_guard bound(boundLock_);
    if (yielded_ || boundSocketIsThere()) return listening_.get();
    // Its file went, most often with the whole runtime folder at a logout. Once the folder above
    // the control folder is back, a new socket takes its place; until then, or while the place
    // cannot serve, the old listener stays and the next check tries again. A place that another
    // program serves by then is left to it, and never probed again.
    UniqueFd previous = std::move(listening_);
    const std::optional<BoundFile> previousFile = boundFile_;
    try {
        bindSocket(MakeFolders::itselfOnly);
        shared_->log.notice("control socket made again");
        return listening_.get();
    } catch (const ControlServerStartError& error) {
        yielded_ = error.kind() == ControlServerStartError::Kind::alreadyServed;
    } catch (const std::exception&) {
    }
    listening_ = std::move(previous);
    boundFile_ = previousFile;
    return listening_.get();
}

void ControlServer::unlinkBoundSocket() {
    if (boundSocketIsThere()) ::unlink(socketURL_.c_str());
    boundFile_.reset();
}

}  // namespace drivlet
