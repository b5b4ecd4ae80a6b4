// The control server over real UNIX sockets in a temporary folder. Handler jobs run on a
// ManualExecutor that the test drains while client threads talk to the socket.

#include "control/server/control_server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/manual_executor.hpp"
#include "control/wire/control_codec.hpp"
#include "platform/system/unique_fd.hpp"
#include "support/sanitizer_symbolizer.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet {
namespace {

using platform::LogLevel;
using platform::UniqueFd;
using Kind = ControlServerStartError::Kind;
using PlaceState = ControlServer::PlaceState;

constexpr uid_t kNobody = 65534;

const std::string kStatusLine = "{\"command\":\"status\",\"schema\":1}\n";
const std::string kConnectLine = "{\"command\":\"connect\",\"schema\":1,\"share\":\"Media\"}\n";
const std::string kStatusAnswer =
    "{\"app_version\":\"1.0\",\"error\":null,\"mount_status_error\":null,\"ok\":true,"
    "\"result\":null,\"schema\":1,\"shares\":[]}\n";

std::string failureLine(const std::string& message) {
    return ControlCodec::encodeLine(
        ControlResponse::failure(ControlError(ControlErrorCode::badRequest, message)));
}

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
    return address;
}

// A connected client socket; invalid with errno set when connect fails.
UniqueFd connectTo(const std::string& path) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = addressOf(path);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        fd.reset();
        errno = error;
    }
    return fd;
}

// Everything the server sends until it closes the connection (at most 15 s).
std::string readToEnd(int fd) {
    timeval limit{15, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string received;
    char buffer[1024];
    for (;;) {
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0) return received;
        received.append(buffer, static_cast<std::size_t>(count));
    }
}

void sendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t count = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) return;
        sent += static_cast<std::size_t>(count);
    }
}

// Sends `bytes` in one write (then closes the writing side when asked) and reads the answer,
// on a thread of its own.
std::future<std::string> converse(const std::string& path, std::string bytes,
                                  bool closeWriting = false) {
    return std::async(std::launch::async, [path, bytes = std::move(bytes), closeWriting] {
        UniqueFd fd = connectTo(path);
        if (!fd.valid()) return std::string("connect failed: ") + std::strerror(errno);
        sendAll(fd.get(), bytes);
        if (closeWriting) ::shutdown(fd.get(), SHUT_WR);
        return readToEnd(fd.get());
    });
}

ino_t inodeOf(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// A socket file at `path` with nobody listening on it.
void leaveStaleSocket(const std::string& path) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = addressOf(path);
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
}

class ControlServerTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // Workers may still wait for the main thread; let them end before the executor goes.
        if (server) {
            server->stop();
            EXPECT_TRUE(executor.runUntil([&] { return server->connectionCount() == 0; }, 20));
        }
    }

    ControlServer& makeServer(ControlServer::PeerUIDLookup lookup = ControlServer::peerUID,
                              std::string path = {}) {
        server = std::make_unique<ControlServer>(
            path.empty() ? socketPath : path, std::move(lookup),
            [this](ControlRequest request) -> Task<ControlResponse> {
                requests.push_back(request);
                if (connectsHang && request.command == ControlCommand::connect) {
                    // Waits for a server that never answers, until the task is cancelled.
                    try {
                        co_await sleep(executor.clock(), 1e9);
                    } catch (const CancellationError&) {
                        ++cancelledRequests;
                        throw;
                    }
                }
                if (handlerDelay > 0) co_await sleep(executor.clock(), handlerDelay);
                ControlResponse response;
                response.ok = true;
                response.appVersion = "1.0";
                response.shares = std::vector<ControlShareStatus>{};
                co_return response;
            },
            executor, platform::UnifiedLog("local.pondrix.Pondrix", "control", log));
        return *server;
    }

    // Drains handler jobs until the answer is in.
    std::string await(std::future<std::string>& answer) {
        EXPECT_TRUE(executor.runUntil(
            [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            20));
        return answer.get();
    }

    // Waits until the server has looked at its place more than `after` times and found it in
    // `state` (at most 20 s).
    bool looked(PlaceState state, std::size_t after) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            const ControlServer::PlaceLook look = server->lastLook();
            if (look.count > after && look.state == state) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    Kind startFailure() {
        try {
            server->start();
        } catch (const ControlServerStartError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "start succeeded";
        return Kind::system;
    }

    testing::TemporaryFolder folder{"drivlet-control"};
    std::string socketFolder = folder / "Support/Pondrix";
    std::string socketPath = socketFolder + "/control.sock";
    ManualExecutor executor;
    std::shared_ptr<platform::RecordingLogSink> log =
        std::make_shared<platform::RecordingLogSink>();
    std::vector<ControlRequest> requests;
    double handlerDelay = 0;
    bool connectsHang = false;
    int cancelledRequests = 0;
    std::unique_ptr<ControlServer> server;
};

TEST_F(ControlServerTest, AnswersAStatusRequestThroughTheHandler) {
    makeServer().start();
    EXPECT_EQ(testing::modeOf(socketPath), 0600u);
    auto answer = converse(socketPath, kStatusLine);
    EXPECT_EQ(await(answer), kStatusAnswer);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].command, ControlCommand::status);
    EXPECT_EQ(log->count(LogLevel::info, "control status -> ok"), 1u);
}

TEST_F(ControlServerTest, PathsOf104BytesAreRefusedBeforeTouchingTheDisk) {
    const std::string base = folder / "p";
    const std::string path103 = base + "/" + std::string(103 - base.size() - 1, 's');
    ASSERT_EQ(path103.size(), 103u);
    makeServer(ControlServer::peerUID, path103).start();
    auto answer = converse(path103, kStatusLine);
    EXPECT_EQ(await(answer), kStatusAnswer);
    server->stop();
    EXPECT_TRUE(executor.runUntil([&] { return server->connectionCount() == 0; }));

    const std::string other = folder / "q";
    const std::string path104 = other + "/" + std::string(104 - other.size() - 1, 's');
    makeServer(ControlServer::peerUID, path104);
    EXPECT_EQ(startFailure(), Kind::pathTooLong);
    EXPECT_FALSE(exists(other));
}

struct StartCase {
    const char* what;
    // Prepares the folder and the socket path; runs as root.
    std::function<void(const std::string& folder, const std::string& socket)> setUp;
    std::optional<Kind> failure;
};

TEST_F(ControlServerTest, StartPreparesOrRefusesWhatItFinds) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
    const std::vector<StartCase> cases = {
        {"missing folders are made", [](auto&, auto&) {}, std::nullopt},
        {"an open folder is closed", [](auto& dir, auto&) { ::mkdir(dir.c_str(), 0755); },
         std::nullopt},
        {"a folder of another user",
         [](auto& dir, auto&) {
             ::mkdir(dir.c_str(), 0700);
             ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
         },
         Kind::unsafeDirectory},
        {"a link in the folder's place",
         [](auto& dir, auto&) {
             ::mkdir((dir + ".real").c_str(), 0700);
             ASSERT_EQ(::symlink((dir + ".real").c_str(), dir.c_str()), 0);
         },
         Kind::unsafeDirectory},
        {"a regular file at the socket path",
         [](auto& dir, auto& socket) {
             ::mkdir(dir.c_str(), 0700);
             std::ofstream(socket) << "keep me";
         },
         Kind::notASocket},
        {"a stale socket",
         [](auto& dir, auto& socket) {
             ::mkdir(dir.c_str(), 0700);
             leaveStaleSocket(socket);
         },
         std::nullopt},
    };
    int index = 0;
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string parent = folder / ("case" + std::to_string(index++));
        ::mkdir(parent.c_str(), 0755);
        const std::string dir = parent + "/Pondrix";
        const std::string socket = dir + "/control.sock";
        c.setUp(dir, socket);
        const ino_t before = inodeOf(socket);
        makeServer(ControlServer::peerUID, socket);
        if (c.failure) {
            EXPECT_EQ(startFailure(), *c.failure);
            EXPECT_EQ(inodeOf(socket), before);  // whatever was there stays
            continue;
        }
        server->start();
        EXPECT_EQ(testing::modeOf(dir), 0700u);
        EXPECT_EQ(testing::modeOf(socket), 0600u);
        auto answer = converse(socket, kStatusLine);
        EXPECT_EQ(await(answer), kStatusAnswer);
        server->stop();
        EXPECT_FALSE(exists(socket));
    }
    std::string kept;
    std::getline(std::ifstream(folder / "case4/Pondrix/control.sock"), kept);
    EXPECT_EQ(kept, "keep me");
}

// A logout removes the runtime folder with the control folder in it, a login makes the runtime
// folder again: the server makes its folder and socket again then, and never the folder above.
TEST_F(ControlServerTest, MakesItsSocketAgainWhenItsFolderComesBack) {
    makeServer().start();
    const std::string above = folder / "Support";
    const std::size_t before = server->lastLook().count;
    // The folder goes in one step, as a logout's unmount takes it; its remains go afterwards.
    std::filesystem::rename(above, folder / "Support.gone");
    ASSERT_TRUE(looked(PlaceState::waiting, before));
    std::filesystem::remove_all(folder / "Support.gone");
    EXPECT_FALSE(exists(above)) << "the server made the folder above its own";

    ASSERT_EQ(::mkdir(above.c_str(), 0700), 0);
    ASSERT_TRUE(looked(PlaceState::serving, before)) << "no socket after the folder came back";
    EXPECT_EQ(testing::modeOf(socketFolder), 0700u);
    EXPECT_EQ(testing::modeOf(socketPath), 0600u);
    auto answer = converse(socketPath, kStatusLine);
    EXPECT_EQ(await(answer), kStatusAnswer);
    EXPECT_EQ(log->count(LogLevel::notice, "control socket made again"), 1u);
}

// A login mounts the runtime folder anew over the path where the server's folder was, and a
// logout unmounts it: nothing changes in any folder the server watches, only the mount table.
// The server serves in the folder the path names now, each time.
TEST_F(ControlServerTest, ServesWhereItsPathLeadsWhenAFileSystemIsMountedOverItsFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace of its own";
    // This test's process alone sees its mounts, and they go with it.
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    makeServer().start();
    const std::string above = folder / "Support";
    for (const bool mounting : {true, false}) {
        SCOPED_TRACE(mounting ? "mounted over" : "unmounted");
        const std::size_t before = server->lastLook().count;
        if (mounting) {
            ASSERT_EQ(::mount("drivlet-runtime", above.c_str(), "tmpfs", 0, "mode=0700"), 0);
        } else {
            ASSERT_EQ(::umount2(above.c_str(), MNT_DETACH), 0);
        }
        ASSERT_TRUE(looked(PlaceState::serving, before));
        auto answer = converse(socketPath, kStatusLine);
        EXPECT_EQ(await(answer), kStatusAnswer);
    }
    EXPECT_EQ(log->count(LogLevel::notice, "control socket made again"), 2u);
}

// A program listening at a socket path of its own, until it is ended.
class OtherListener {
  public:
    // Listens at `path`, as the user `uid` in a process of its own when it is not this one's.
    OtherListener(const std::string& path, uid_t uid) {
        if (uid == ::geteuid()) {
            fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            const sockaddr_un address = addressOf(path);
            EXPECT_EQ(
                ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
            EXPECT_EQ(::listen(fd_.get(), 4), 0);
            return;
        }
        int ready[2];
        EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        child_ = ::fork();
        if (child_ == 0) {
            if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(1);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            const sockaddr_un address = addressOf(path);
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                ::listen(fd, 4) != 0)
                ::_exit(1);
            (void)!::write(ready[1], "1", 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "the other user's program did not listen";
        ::close(ready[0]);
    }
    ~OtherListener() { end(); }

    // The program ends: its listening socket closes, its file stays.
    void end() {
        fd_.reset();
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
            child_ = -1;
        }
    }

  private:
    UniqueFd fd_;
    pid_t child_ = -1;
};

// Another program, of the user or of another user, puts its socket in the server's place: it is
// left to it, also at stop, until it goes; then the server takes its place back.
TEST_F(ControlServerTest, LeavesItsPlaceToAnotherProgramUntilItGoes) {
    const bool root = ::geteuid() == 0;
    for (const uid_t uid : {::geteuid(), kNobody}) {
        SCOPED_TRACE(uid == kNobody ? "another user's program" : "a program of the user");
        if (uid == kNobody && !root) continue;
        const std::string theirs = folder / "theirs";
        std::filesystem::create_directories(theirs);
        // The other user reaches its folder, and only that.
        ::chmod(folder.path().c_str(), 0711);
        ASSERT_EQ(::chown(theirs.c_str(), uid, uid), 0);
        const std::string theirSocket = theirs + "/listener.sock";

        makeServer().start();
        for (const bool stopWhileTheirs : {true, false}) {
            OtherListener other(theirSocket, uid);
            std::size_t before = server->lastLook().count;
            // Put in the place in one step: nothing is ever missing there.
            ASSERT_EQ(::rename(theirSocket.c_str(), socketPath.c_str()), 0);
            const ino_t bound = inodeOf(socketPath);
            ASSERT_TRUE(looked(PlaceState::leftToOther, before));
            EXPECT_EQ(inodeOf(socketPath), bound);
            if (stopWhileTheirs) {
                server->stop();
                EXPECT_EQ(inodeOf(socketPath), bound) << "stop removed another program's socket";
                ASSERT_EQ(::unlink(socketPath.c_str()), 0);
                server->start();
                continue;
            }
            before = server->lastLook().count;
            other.end();
            ASSERT_TRUE(looked(PlaceState::serving, before)) << "the place was not taken back";
            auto answer = converse(socketPath, kStatusLine);
            EXPECT_EQ(await(answer), kStatusAnswer);
        }
        server->stop();
        EXPECT_FALSE(exists(socketPath));
        std::filesystem::remove_all(theirs);
    }
    EXPECT_EQ(log->count(LogLevel::notice, "control socket made again"), root ? 2u : 1u);
}

TEST_F(ControlServerTest, ALiveListenerIsLeftServing) {
    makeServer().start();
    const ino_t bound = inodeOf(socketPath);
    ControlServer second(
        socketPath, ControlServer::peerUID,
        [](ControlRequest) -> Task<ControlResponse> { co_return ControlResponse{}; }, executor,
        platform::UnifiedLog("local.pondrix.Pondrix", "control", log));
    try {
        second.start();
        ADD_FAILURE() << "the second server started";
    } catch (const ControlServerStartError& error) {
        EXPECT_EQ(error, ControlServerStartError::alreadyServed());
    }
    EXPECT_EQ(log->count(LogLevel::notice, "another Drivlet is serving control"), 1u);
    second.stop();
    EXPECT_EQ(inodeOf(socketPath), bound);
    auto answer = converse(socketPath, kStatusLine);
    EXPECT_EQ(await(answer), kStatusAnswer);
}

struct ConnectionCase {
    const char* what;
    std::string bytes;
    bool closeWriting;
    std::string answer;
    LogLevel level;
    const char* logged;
};

TEST_F(ControlServerTest, AnswersEveryBadConnectionWithItsReason) {
    makeServer().start();
    const std::vector<ConnectionCase> cases = {
        {"5000 bytes without a line feed", std::string(5000, 'a'), false,
         failureLine("Request too large."), LogLevel::notice, "control invalid -> bad_request"},
        {"half a line, then the writing side closed", "{\"command\":", true,
         failureLine("Request ended without a newline."), LogLevel::notice,
         "control invalid -> bad_request"},
        {"a line that is not a request", "{\"command\":\"mount\",\"schema\":1}\n", false,
         failureLine("Malformed request."), LogLevel::notice, "control invalid -> bad_request"},
        {"two lines in one write", kStatusLine + kStatusLine, false, kStatusAnswer, LogLevel::info,
         "control status -> ok"},
    };
    for (const ConnectionCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = log->count(c.level, c.logged);
        auto answer = converse(socketPath, c.bytes, c.closeWriting);
        EXPECT_EQ(await(answer), c.answer);
        EXPECT_EQ(log->count(c.level, c.logged), before + 1);
    }
    EXPECT_EQ(requests.size(), 1u);  // only the first of the two lines reached the handler
}

TEST_F(ControlServerTest, SilentClientsTimeOutWithoutHoldingUpOthers) {
    makeServer().start();
    std::vector<std::future<std::string>> silent;
    for (int i = 0; i < 3; ++i) silent.push_back(converse(socketPath, ""));
    const auto begun = std::chrono::steady_clock::now();
    auto status = converse(socketPath, kStatusLine);
    EXPECT_EQ(await(status), kStatusAnswer);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(3));
    for (auto& answer : silent) EXPECT_EQ(await(answer), failureLine("Request timed out."));
    EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(4500));
    EXPECT_EQ(log->count(LogLevel::notice, "control invalid -> bad_request"), 3u);
}

TEST_F(ControlServerTest, PeersThatAreNotTheUserAreClosedUnanswered) {
    makeServer([](int) { return std::optional<std::uint32_t>(); }).start();
    auto answer = converse(socketPath, kStatusLine);
    EXPECT_EQ(await(answer), "");
    EXPECT_EQ(log->count(LogLevel::error, "control peer rejected"), 1u);
    EXPECT_TRUE(requests.empty());
}

// Runs in a child that has become `kNobody`: connects, sends a status request and reports
// through its exit status: 0 closed without a byte (a close with the request still unread
// resets the connection), 1 answered, 2 connect refused with EACCES, 3 anything else.
int nobodyClient(const std::string& path, int go) {
    char ready = 0;
    if (::read(go, &ready, 1) != 1) return 3;
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 3;
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = addressOf(path);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return errno == EACCES ? 2 : 3;
    }
    ::send(fd.get(), kStatusLine.data(), kStatusLine.size(), MSG_NOSIGNAL);
    timeval limit{15, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char byte = 0;
    const ssize_t count = ::recv(fd.get(), &byte, 1, 0);
    if (count == 0 || (count < 0 && errno == ECONNRESET)) return 0;
    return count > 0 ? 1 : 3;
}

// Forks the client, lets the test open the path for it, and returns the child's exit status.
int runNobodyClient(const std::string& path, const std::function<void()>& openUp,
                    ManualExecutor& executor) {
    int go[2];
    if (::pipe2(go, O_CLOEXEC) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) ::_exit(nobodyClient(path, go[0]));
    ::close(go[0]);
    openUp();
    const char ready = 1;
    (void)::write(go[1], &ready, 1);
    ::close(go[1]);
    int status = -1;
    executor.runUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 20);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ControlServerTest, AnotherUserIsClosedWithoutAByte) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    makeServer().start();
    // Unopened, the kernel refuses the other user before the server sees anything.
    EXPECT_EQ(runNobodyClient(
                  socketPath, [] {}, executor),
              2);
    const auto openUp = [&] {
        for (const std::string& dir : {folder.path().string(), folder / "Support", socketFolder}) {
            ::chmod(dir.c_str(), 0711);
        }
        ::chmod(socketPath.c_str(), 0666);
    };
    EXPECT_EQ(runNobodyClient(socketPath, openUp, executor), 0);
    EXPECT_TRUE(executor.runUntil(
        [&] { return log->count(LogLevel::error, "control peer rejected") == 1; }));
    EXPECT_TRUE(requests.empty());
}

TEST_F(ControlServerTest, StopRemovesOnlyItsOwnSocketFile) {
    makeServer().start();
    const ino_t bound = inodeOf(socketPath);
    server->start();  // already listening: nothing changes
    EXPECT_EQ(inodeOf(socketPath), bound);
    server->stop();
    EXPECT_FALSE(server->isListening());
    EXPECT_FALSE(exists(socketPath));
    EXPECT_FALSE(connectTo(socketPath).valid());

    server->start();  // a stopped server starts again
    ASSERT_TRUE(server->isListening());
    // Someone else's file takes the socket's place (in one step, as a rename does).
    const std::string elsewhere = folder / "elsewhere";
    std::ofstream(elsewhere) << "theirs";
    const std::size_t before = server->lastLook().count;
    ASSERT_EQ(::rename(elsewhere.c_str(), socketPath.c_str()), 0);
    const ino_t replaced = inodeOf(socketPath);
    ASSERT_TRUE(looked(PlaceState::waiting, before));
    server->stop();
    EXPECT_EQ(inodeOf(socketPath), replaced);
}

TEST_F(ControlServerTest, ARequestInFlightAtStopIsStillAnswered) {
    handlerDelay = 1;
    makeServer().start();
    auto answer = converse(socketPath, kStatusLine);
    ASSERT_TRUE(executor.runUntil([&] { return requests.size() == 1; }));
    server->stop();
    EXPECT_FALSE(exists(socketPath));
    executor.advance(1);
    EXPECT_EQ(await(answer), kStatusAnswer);
}

TEST_F(ControlServerTest, ConnectionsBeyondTheCapAreClosedAtOnce) {
    handlerDelay = 1;  // every handler waits until the test moves the clock
    makeServer().start();
    std::vector<std::future<std::string>> waiting;
    for (std::size_t i = 0; i < ControlServer::maxConnections; ++i) {
        waiting.push_back(converse(socketPath, kStatusLine));
    }
    ASSERT_TRUE(
        executor.runUntil([&] { return requests.size() == ControlServer::maxConnections; }, 20));
    auto refused = converse(socketPath, kStatusLine);
    EXPECT_EQ(await(refused), "");
    executor.advance(1);
    for (auto& answer : waiting) EXPECT_EQ(await(answer), kStatusAnswer);
    ASSERT_TRUE(executor.runUntil([&] { return server->connectionCount() == 0; }));
    handlerDelay = 0;
    auto later = converse(socketPath, kStatusLine);
    EXPECT_EQ(await(later), kStatusAnswer);
}

TEST_F(ControlServerTest, ClientsThatHangUpFreeTheirConnectionAndCancelTheirRequest) {
    connectsHang = true;
    makeServer().start();
    // As many connects as the server handles at once, each client hanging up as soon as its
    // request is sent, before the handler has even started.
    for (std::size_t i = 0; i < ControlServer::maxConnections; ++i) {
        UniqueFd client = connectTo(socketPath);
        sendAll(client.get(), kConnectLine);
    }
    // The server takes connections in the order they came, so once this later one is answered
    // it has taken all of them; a connection still waiting to be taken counts for nothing in
    // connectionCount. Once none is left, every hang-up has been seen, and what the hang-ups
    // posted to the main thread runs here.
    auto status = converse(socketPath, kStatusLine);
    EXPECT_EQ(await(status), kStatusAnswer);
    EXPECT_TRUE(executor.runUntil([&] { return server->connectionCount() == 0; }, 20));
    executor.runUntilIdle();
    // Requests abandoned before their turn never start; those that started were cancelled.
    EXPECT_EQ(cancelledRequests + 1, static_cast<int>(requests.size()));

    // Clients that wait for a connect that hangs, then hang up.
    requests.clear();
    cancelledRequests = 0;
    std::vector<UniqueFd> waiting;
    for (int i = 0; i < 32; ++i) {
        waiting.push_back(connectTo(socketPath));
        sendAll(waiting.back().get(), kConnectLine);
    }
    ASSERT_TRUE(executor.runUntil([&] { return requests.size() == 32; }, 20));
    auto whileWaiting = converse(socketPath, kStatusLine);
    EXPECT_EQ(await(whileWaiting), kStatusAnswer);
    waiting.clear();
    EXPECT_TRUE(executor.runUntil(
        [&] { return cancelledRequests == 32 && server->connectionCount() == 0; }, 20));
    EXPECT_EQ(log->count(LogLevel::notice, "control connect -> timeout"), 0u);
}

TEST_F(ControlServerTest, StatusIsAnsweredWhileAThousandIdleClientsConnect) {
    // The test holds every idle client's descriptor.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < 1200) GTEST_SKIP() << "needs 1200 descriptors";
    const rlimit original = limit;
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 4096));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

    // Idle clients arrive between the requests, fewer each time than the server keeps waiting:
    // a client that has not sent its line yet while more than maxReaders newer ones arrive is
    // the one closed, as a client that sends nothing would be, so a request is asked only
    // between two bursts.
    makeServer().start();
    constexpr std::size_t burst = ControlServer::maxReaders / 2;
    std::vector<UniqueFd> idle;
    int answered = 0;
    int asked = 0;
    std::vector<std::string> others;
    while (idle.size() < 1000) {
        for (std::size_t i = 0; i < burst && idle.size() < 1000; ++i)
            idle.push_back(connectTo(socketPath));
        auto status = converse(socketPath, kStatusLine);
        ++asked;
        if (const std::string answer = await(status); answer == kStatusAnswer)
            ++answered;
        else
            others.push_back(answer);
    }
    EXPECT_EQ(answered, asked) << ::testing::PrintToString(others);
    EXPECT_EQ(
        std::count_if(idle.begin(), idle.end(), [](const UniqueFd& fd) { return fd.valid(); }),
        1000);
    idle.clear();
    ::setrlimit(RLIMIT_NOFILE, &original);
}

// Lowers the process's descriptor limit to its lowest free descriptor number, so that the
// next descriptor it asks for fails with EMFILE; restores the limit when it goes.
class DescriptorsExhausted {
  public:
    DescriptorsExhausted() {
        testing::startSanitizerSymbolizer();
        ::getrlimit(RLIMIT_NOFILE, &original_);
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(lowestFree);
        rlimit lowered = original_;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorsExhausted() { restore(); }
    void restore() { ::setrlimit(RLIMIT_NOFILE, &original_); }
    const rlimit& original() const { return original_; }

  private:
    rlimit original_{};
};

double processCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST_F(ControlServerTest, RestsWhileOutOfDescriptorsAndServesThePendingClientAfterwards) {
    makeServer().start();
    DescriptorsExhausted exhausted;
    // The client runs in a child with its own descriptor table and the usual limit; it exits
    // with 0 once it has the status answer.
    const pid_t child = ::fork();
    if (child == 0) {
        ::setrlimit(RLIMIT_NOFILE, &exhausted.original());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = addressOf(socketPath);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::_exit(2);
        }
        ::send(fd, kStatusLine.data(), kStatusLine.size(), MSG_NOSIGNAL);
        char buffer[512];
        std::size_t received = 0;
        for (;;) {
            const ssize_t count = ::recv(fd, buffer + received, sizeof buffer - received, 0);
            if (count <= 0) break;
            received += static_cast<std::size_t>(count);
        }
        const bool answered = received == kStatusAnswer.size() &&
                              std::memcmp(buffer, kStatusAnswer.data(), received) == 0;
        ::_exit(answered ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    // The pending connection stays ready while accept fails: a loop that retried at once
    // would burn a whole core for this second.
    const double cpuBefore = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(processCpuSeconds() - cpuBefore, 0.25);

    exhausted.restore();
    int status = -1;
    ASSERT_TRUE(executor.runUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 20));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(requests.size(), 1u);
}

}  // namespace
}  // namespace drivlet
