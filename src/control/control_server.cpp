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
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <exception>
#include <string_view>
#include <system_error>
#include <utility>

#include "control/control_codec.hpp"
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
    std::atomic<std::size_t> connections{0};
};

}  // namespace detail

namespace {

using platform::UniqueFd;

constexpr double kRequestSeconds = 5;
constexpr double kSendSeconds = 5;
constexpr int kListenBacklog = 8;
// The socket path must be shorter than this many bytes.
constexpr std::size_t kMaxPathBytes = 104;
// How long the accept thread rests when the process or the system is out of descriptors or
// memory: the pending connection stays ready, so accepting again at once would only spin.
constexpr std::chrono::milliseconds kFirstRest{50};
constexpr std::chrono::milliseconds kLongestRest{1000};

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

// Creates the folder and any missing folders above it with mode 0700; errno tells a failure.
bool createFolders(const std::string& folder) {
    if (folder.empty() || folder == "/" || folder == ".") return true;
    struct stat status {};
    if (::lstat(folder.c_str(), &status) == 0) return true;
    if (errno != ENOENT) return false;
    if (!createFolders(parentFolder(folder))) return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// Holds a worker's answer until the main thread has it. The handler's task keeps a Promise;
// when that task ends without an answer (it threw, or the executor dropped it), the promise's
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

    // The handler's answer, or none when it never comes.
    std::optional<ControlResponse> wait() {
        std::unique_lock lock(mutex_);
        settled_.wait(lock, [this] { return done_; });
        return std::move(response_);
    }

  private:
    void settle(std::optional<ControlResponse> response) {
        std::lock_guard lock(mutex_);
        if (done_) return;
        response_ = std::move(response);
        done_ = true;
        settled_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable settled_;
    bool done_ = false;
    std::optional<ControlResponse> response_;
};

Task<void> answer(ControlServer::Handler handler, ControlRequest request,
                  std::shared_ptr<Reply::Promise> promise) {
    ControlResponse response = co_await handler(std::move(request));
    promise->fulfil(std::move(response));
}

std::optional<ControlError> requestLineError(platform::LineStatus status) {
    switch (status) {
        case platform::LineStatus::line:
            return std::nullopt;
        case platform::LineStatus::timedOut:
            return ControlError(ControlErrorCode::badRequest, "Request timed out.");
        case platform::LineStatus::tooLong:
            return ControlError(ControlErrorCode::badRequest, "Request too large.");
        case platform::LineStatus::closed:
            return ControlError(ControlErrorCode::badRequest, "Request ended without a newline.");
        case platform::LineStatus::cancelled:
        case platform::LineStatus::failed:
            break;
    }
    return ControlError(ControlErrorCode::badRequest, "Request could not be read.");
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

void serveClient(std::shared_ptr<detail::ControlServerShared> shared, UniqueFd connection) {
    const std::optional<std::uint32_t> peer = shared->peerUIDLookup(connection.get());
    if (!peer || *peer != ::getuid()) {
        shared->log.error("control peer rejected");
        return;
    }
    std::string line;
    const platform::LineStatus status =
        platform::readLine(connection.get(), line, ControlCodec::maxRequestBytes,
                           platform::deadlineAfter(kRequestSeconds), {});
    if (const auto error = requestLineError(status)) {
        sendResponse(*shared, ControlResponse::failure(*error), connection.get(), "invalid");
        return;
    }
    DecodedControlRequest decoded = ControlCodec::decodeRequest(line);
    if (const auto* error = std::get_if<ControlError>(&decoded)) {
        sendResponse(*shared, ControlResponse::failure(*error), connection.get(), "invalid");
        return;
    }
    ControlRequest request = std::get<ControlRequest>(std::move(decoded));
    const std::string label(toString(request.command));
    auto reply = std::make_shared<Reply>();
    {
        auto promise = std::make_shared<Reply::Promise>(reply);
        MainExecutor& executor = shared->executor;
        executor.post([&executor, handler = shared->handler, request = std::move(request),
                       promise = std::move(promise)]() mutable {
            spawn(executor, answer(std::move(handler), std::move(request), std::move(promise)));
        });
    }
    if (const std::optional<ControlResponse> response = reply->wait()) {
        sendResponse(*shared, *response, connection.get(), label);
    }
}

// Counts a connection from its accept to the end of its worker.
class ConnectionSlot {
  public:
    explicit ConnectionSlot(std::shared_ptr<detail::ControlServerShared> shared)
        : shared_(std::move(shared)) {}
    ~ConnectionSlot() {
        if (shared_) shared_->connections.fetch_sub(1);
    }
    ConnectionSlot(ConnectionSlot&& other) noexcept = default;
    ConnectionSlot& operator=(ConnectionSlot&&) = delete;
    ConnectionSlot(const ConnectionSlot&) = delete;

  private:
    std::shared_ptr<detail::ControlServerShared> shared_;
};

void startWorker(const std::shared_ptr<detail::ControlServerShared>& shared, UniqueFd connection) {
    if (shared->connections.fetch_add(1) >= ControlServer::maxConnections) {
        shared->connections.fetch_sub(1);
        return;  // refused: closed without a reply
    }
    ConnectionSlot slot(shared);
    try {
        std::thread([shared, fd = std::move(connection), slot = std::move(slot)]() mutable {
            // The connection is closed (at the end of serveClient) before the slot is given back.
            try {
                serveClient(shared, std::move(fd));
            } catch (...) {
                // A failure of one connection ends only that connection.
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread for this client: it is closed unanswered (fd and slot go with the lambda).
    }
}

enum class AcceptOutcome { drained, outOfResources };

AcceptOutcome acceptClients(int listening,
                            const std::shared_ptr<detail::ControlServerShared>& shared) {
    for (;;) {
        UniqueFd connection(::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC));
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
                    return AcceptOutcome::drained;
                default:
                    // EMFILE, ENFILE, ENOBUFS, ENOMEM and anything unexpected.
                    return AcceptOutcome::outOfResources;
            }
        }
        startWorker(shared, std::move(connection));
    }
}

// Waits on the listening socket and the wake-up descriptor until the latter is signalled.
void acceptLoop(int listening, int wake, std::shared_ptr<detail::ControlServerShared> shared) {
    std::chrono::milliseconds rest{0};
    for (;;) {
        try {
            // While resting, only the wake-up descriptor is watched.
            pollfd entries[2] = {{wake, POLLIN, 0}, {listening, POLLIN, 0}};
            const bool resting = rest.count() > 0;
            const int ready =
                ::poll(entries, resting ? 1 : 2, resting ? static_cast<int>(rest.count()) : -1);
            if (ready < 0) {
                if (errno == EINTR) continue;
                rest = std::clamp(rest * 2, kFirstRest, kLongestRest);
                continue;
            }
            if (entries[0].revents != 0) return;
            if (!resting && entries[1].revents == 0) continue;
            if (acceptClients(listening, shared) == AcceptOutcome::drained) {
                rest = std::chrono::milliseconds{0};
            } else {
                rest = std::clamp(rest * 2, kFirstRest, kLongestRest);
            }
        } catch (...) {
            rest = std::clamp(rest * 2, kFirstRest, kLongestRest);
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
    return shared_->connections.load();
}

void ControlServer::start() {
    std::lock_guard guard(lock_);
    if (acceptThread_.joinable()) return;
    if (socketURL_.size() >= kMaxPathBytes) throw ControlServerStartError::pathTooLong();
    prepareSocketFolder();
    clearStaleSocket();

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
    const auto abandon = [this](std::string_view step, int error) {
        unlinkBoundSocket();
        failStep(step, error);
    };
    if (::listen(listening.get(), kListenBacklog) != 0) abandon("listen", errno);
    const int flags = ::fcntl(listening.get(), F_GETFL);
    if (flags < 0 || ::fcntl(listening.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        abandon("listen", errno);
    }
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid()) abandon("eventfd", errno);
    try {
        acceptThread_ = std::thread(acceptLoop, listening.get(), wake.get(), shared_);
    } catch (const std::system_error& error) {
        abandon("accept thread", error.code().value());
    }
    listening_ = std::move(listening);
    wake_ = std::move(wake);
}

void ControlServer::stop() {
    std::lock_guard guard(lock_);
    if (acceptThread_.joinable()) {
        const std::uint64_t one = 1;
        while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
        acceptThread_.join();
        listening_.reset();
        wake_.reset();
    }
    unlinkBoundSocket();
}

void ControlServer::prepareSocketFolder() {
    const std::string folder = parentFolder(socketURL_);
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        if (errno != ENOENT) failStep("lstat directory");
        if (!createFolders(folder)) {
            throw ControlServerStartError::system("create directory: " +
                                                  std::string(std::strerror(errno)));
        }
        if (::lstat(folder.c_str(), &status) != 0) failStep("lstat directory");
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::getuid()) {
        throw ControlServerStartError::unsafeDirectory();
    }
    if (::chmod(folder.c_str(), 0700) != 0) failStep("chmod directory");
}

void ControlServer::clearStaleSocket() {
    struct stat status {};
    if (::lstat(socketURL_.c_str(), &status) != 0) {
        if (errno == ENOENT) return;
        failStep("lstat socket");
    }
    if (!S_ISSOCK(status.st_mode)) throw ControlServerStartError::notASocket();
    // Non-blocking: a live listener whose queue is full would hold a blocking connect (and the
    // main thread) until a slot frees; it answers EAGAIN instead, which counts as a failure.
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!probe.valid()) failStep("socket");
    const UnixAddress address(socketURL_);
    if (::connect(probe.get(), address.get(), address.length) == 0) {
        shared_->log.notice("another Drivlet is serving control");
        throw ControlServerStartError::alreadyServed();
    }
    switch (errno) {
        case ENOENT:
            return;
        case ECONNREFUSED:
            if (::unlink(socketURL_.c_str()) != 0 && errno != ENOENT) {
                failStep("unlink stale socket");
            }
            return;
        default:
            failStep("probe socket");
    }
}

void ControlServer::unlinkBoundSocket() {
    if (!boundFile_) return;
    const BoundFile bound = *boundFile_;
    boundFile_.reset();
    struct stat status {};
    if (::lstat(socketURL_.c_str(), &status) == 0 && status.st_dev == bound.device &&
        status.st_ino == bound.inode) {
        ::unlink(socketURL_.c_str());
    }
}

}  // namespace drivlet
