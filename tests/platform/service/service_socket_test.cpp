// The client side of the service socket against small servers in this process: every way a
// connection can end maps onto one outcome.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include "platform/facts/login_defs.hpp"
#include "platform/service/peer_credentials.hpp"
#include "platform/service/protected_path.hpp"
#include "platform/service/service_connection.hpp"
#include "platform/service/service_listener.hpp"
#include "platform/service/socket_line.hpp"

namespace drivlet::platform {
namespace {

using json::Json;
using Kind = ServiceOutcome::Kind;

// A folder under the temporary directory, removed with the object. It is opened to mode 0755
// because mkdtemp creates it as 0700, and some tests connect from other accounts that have to pass
// through it.
class Folder {
  public:
    Folder() {
        // mkdtemp writes the chosen name into this buffer, so it has to be writable, and the
        // pointer it returns leads into it; the member keeps a copy.
        std::string pattern = std::filesystem::temp_directory_path() / "drivlet-socket-test-XXXXXX";
        path_ = ::mkdtemp(pattern.data());
        ::chmod(path_.c_str(), 0755);
    }
    ~Folder() {
        // With an error code a failed removal is ignored instead of throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// A one-connection-at-a-time server whose answer to each request line the test decides.
class LineServer {
  public:
    // `answer` gets the request line and the connection; it writes whatever it likes.
    explicit LineServer(std::function<void(const std::string&, int)> answer)
        : socket_(bindServiceSocket(folder / "run/service")),
          thread_([this, answer](std::stop_token stop) {
              ServiceListener([answer](UniqueFd fd) -> ServiceListener::Session {
                  // The descriptor can only be moved, so a shared pointer holds it and makes the
                  // session copyable. The connection closes when the last copy goes, which is how
                  // an answer that writes nothing becomes a close without a reply.
                  auto shared = std::make_shared<UniqueFd>(std::move(fd));
                  return [answer, shared](std::stop_token token) {
                      std::string line;
                      if (readLine(shared->get(), line, 1 << 20, deadlineAfter(5), token) ==
                          LineStatus::line)
                          answer(line, shared->get());
                  };
              }).run(socket_.get(), stop);
          }) {}

    std::string path() const { return folder / "run/service"; }
    // The order of the members matters. The socket is bound in the folder and the thread serves
    // the socket, so they are made in that order. They go in reverse: the thread is stopped and
    // joined before the socket is closed and the folder removed.
    Folder folder;

  private:
    UniqueFd socket_;
    std::jthread thread_;
};

// Sends one fixed request and waits for its outcome. The deadline covers the exchange and is 5 s
// unless a test is about time; the default stop token never asks to stop.
ServiceOutcome ask(const std::string& path, double seconds = 5.0, std::stop_token stop = {}) {
    return exchangeWithService(path, Json{{"method", "ping"}}, deadlineAfter(seconds), stop);
}

TEST(ServiceConnectionTest, AReplyLineComesBackDecoded) {
    // Declared before the server so that it outlives the server's thread. It is filled before the
    // reply is written, so it is complete once the reply has been read.
    std::string received;
    LineServer server([&](const std::string& line, int fd) {
        received = line;
        writeLine(fd, R"({"answer":[1,"two"]})", std::nullopt, {});
    });
    const auto outcome = ask(server.path());
    ASSERT_EQ(outcome.kind, Kind::reply);
    EXPECT_EQ(outcome.reply, (Json{{"answer", {1, "two"}}}));
    EXPECT_EQ(received, R"({"method":"ping"})");
}

TEST(ServiceConnectionTest, EachWayAConnectionEndsHasItsOutcome) {
    // A connection that closes before a full line counts as interrupted and carries no error code.
    // A full line that is no JSON, or a reply beyond the limit, is an error of the proxy with a
    // code.
    const struct {
        const char* name;
        std::function<void(const std::string&, int)> answer;
        Kind kind;
        int code;
    } cases[] = {
        {"closed without a reply", [](const std::string&, int) {}, Kind::interrupted, 0},
        {"half a line, then closed",
         [](const std::string&, int fd) { ::send(fd, "{\"a\":", 5, MSG_NOSIGNAL); },
         Kind::interrupted, 0},
        {"not JSON", [](const std::string&, int fd) { writeLine(fd, "hello", std::nullopt, {}); },
         Kind::proxyError, kServiceReplyUnreadable},
        {"too long",
         [](const std::string&, int fd) {
             // One character over the limit. The write has a deadline because a client that stops
             // reading at the limit would otherwise leave the server blocked on a full socket.
             writeLine(fd, std::string(kServiceReplyLimit + 1, ' '), deadlineAfter(2), {});
         },
         Kind::proxyError, kServiceReplyUnreadable},
    };
    for (const auto& c : cases) {
        LineServer server(c.answer);
        const auto outcome = ask(server.path());
        EXPECT_EQ(outcome.kind, c.kind) << c.name;
        EXPECT_EQ(outcome.error.code, c.code) << c.name;
        // Domain and description are compared only where the case expects an error; code 0 stands
        // for none.
        if (c.code) {
            EXPECT_EQ(outcome.error.domain, "NSCocoaErrorDomain");
            EXPECT_EQ(outcome.error.description, "The helper's reply could not be read.");
        }
    }
}

TEST(ServiceConnectionTest, SilenceEndsAtTheDeadlineOrOnCancellation) {
    // Keeps the server silent until the test is over. It is declared before the server because the
    // answer reads it on the server's thread.
    std::atomic<bool> release{false};
    LineServer server([&](const std::string&, int) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ask(server.path(), 0.2).kind, Kind::timedOut);
    // The lower bound shows that the client really waited and did not fail early; it leaves 10 ms
    // for rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));

    std::stop_source stop;
    std::jthread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.request_stop();
    });
    // The stop comes after about 50 ms, far ahead of the 5 s deadline, so cancelling has to wake a
    // client that is already waiting.
    EXPECT_EQ(ask(server.path(), 5, stop.get_token()).kind, Kind::cancelled);
    EXPECT_EQ(ask(server.path(), 5, stop.get_token()).kind, Kind::cancelled);  // before connecting
    // Without this the answer would loop forever and the server's destructor would never finish
    // joining its thread.
    release = true;
}

TEST(ServiceConnectionTest, NoServiceIsAnInvalidation) {
    Folder folder;
    // An address that is well formed but has nothing behind it is an invalidation. A relative
    // path, or one of 201 characters, which does not fit the 108 bytes of a Linux socket address,
    // fails before any connection is tried.
    EXPECT_EQ(ask(folder / "absent").kind, Kind::invalidated);
    EXPECT_EQ(ask(folder / "missing-folder/absent").kind, Kind::invalidated);
    EXPECT_EQ(ask("relative").kind, Kind::notCreated);
    EXPECT_EQ(ask("/" + std::string(200, 'x')).kind, Kind::notCreated);
}

TEST(ServiceConnectionTest, RefusesASocketFolderOthersCouldHavePlacedItIn) {
    LineServer server([](const std::string&, int fd) { writeLine(fd, "{}", std::nullopt, {}); });
    const std::string folder = server.folder / "run";
    // Shows that the server answers while the folder is in order, so the refusals below come from
    // the folder alone.
    ASSERT_EQ(ask(server.path()).kind, Kind::reply);
    // 0775 adds write permission for the group and 0757 for everyone else; either lets another
    // account swap the socket, so each is enough for a refusal.
    for (mode_t mode : {0775, 0757}) {
        ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
        const auto outcome = ask(server.path());
        EXPECT_EQ(outcome.kind, Kind::proxyError) << std::oct << mode;
        EXPECT_EQ(outcome.error.code, kServiceCodeSigningRequirementFailure);
        EXPECT_EQ(outcome.error.description, "The helper's identity could not be verified.");
    }
    // The mode is put right again so that the foreign owner is the only thing left to object to.
    // Giving the folder away needs root.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    EXPECT_EQ(ask(server.path()).kind, Kind::proxyError);
}

TEST(ServiceConnectionTest, RefusesAServiceThatDoesNotRunAsRoot) {
    // A server that set up its socket as root but listens as "nobody": the kernel reports the
    // listener's credentials to the client.
    Folder folder;
    const std::string path = folder / "service";
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The group has to change before the user, because changing it needs the privileges that
        // the user change drops. Listening comes last: the credentials a client sees are those the
        // process had when it called listen.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0 ||
            ::listen(fd.get(), 4) != 0)
            ::_exit(1);
        ::write(ready[1], "x", 1);
        const int connection = ::accept(fd.get(), nullptr, nullptr);
        // A valid reply, so that a client that skipped the identity check would report success and
        // fail the test.
        const char reply[] = "{}\n";
        ::write(connection, reply, sizeof reply - 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte;
    // Waits until the child listens, as connecting earlier would be refused. If the child gave up,
    // the pipe's last write end is closed, the read returns 0 and the test stops here.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    // The outcome is kept and compared only after the child has been killed and reaped, so no
    // failed expectation leaves it behind.
    const auto outcome = ask(path);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(outcome.kind, Kind::proxyError);
    EXPECT_EQ(outcome.error.code, kServiceCodeSigningRequirementFailure);
}

TEST(ServiceListenerTest, TakesOnlyASocketThatSystemdPassedToThisProcess) {
    ::setenv("LISTEN_PID", "1", 1);
    ::setenv("LISTEN_FDS", "1", 1);
    // The variables name process 1, not this one, so the socket is not taken. They are removed all
    // the same, which keeps programs started later from taking them for their own.
    EXPECT_FALSE(listeningSocketFromSystemd());
    EXPECT_EQ(std::getenv("LISTEN_PID"), nullptr);
    EXPECT_EQ(std::getenv("LISTEN_FDS"), nullptr);

    // Descriptor 3 holding a listening UNIX socket, with the variables naming this process.
    Folder folder;
    UniqueFd bound = bindServiceSocket(folder / "run/s");
    // Descriptor 3 is where systemd's passed sockets begin. Whatever this process has there is
    // saved first; the result is -1 if nothing was open.
    const int saved = ::dup(3);
    ASSERT_EQ(::dup2(bound.get(), 3), 3);
    ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
    ::setenv("LISTEN_FDS", "1", 1);
    auto passed = listeningSocketFromSystemd();
    ASSERT_TRUE(passed);
    EXPECT_EQ(passed->get(), 3);
    // Gives up ownership without closing, because descriptor 3 is restored or closed by hand
    // below.
    passed->release();
    if (saved >= 0) {
        ::dup2(saved, 3);
        ::close(saved);
    } else {
        ::close(3);
    }
}

TEST(ServiceListenerTest, BindRefusesAnUnsafeFolderAndReplacesAStaleSocket) {
    Folder folder;
    const std::string path = folder / "run/s";
    { UniqueFd first = bindServiceSocket(path); }
    UniqueFd second = bindServiceSocket(path);  // the stale socket file is replaced
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Connecting to a UNIX socket on Linux takes write permission on its file, so every account
    // needs it here. What protects the socket from being replaced is its folder.
    EXPECT_EQ(st.st_mode & 0777, 0666u);

    // In a folder that everyone can write to, anyone could replace the socket, so binding there is
    // refused.
    ASSERT_EQ(::chmod((folder / "run").c_str(), 0777), 0);
    EXPECT_THROW(bindServiceSocket(path), Error);
    std::ofstream(folder / "file") << "x";
    // This folder has an acceptable mode, so the refusal below comes from the ordinary file at the
    // socket's name.
    ASSERT_EQ(::mkdir((folder / "other").c_str(), 0755), 0);
    std::ofstream(folder / "other/file") << "x";
    EXPECT_THROW(bindServiceSocket(folder / "other/file"), Error);  // not a socket: kept
    EXPECT_TRUE(std::filesystem::exists(folder / "other/file"));
}

TEST(ServiceListenerTest, AHandStartedServiceIsReachableByOrdinaryAccounts) {
    Folder folder;
    const std::string path = folder / "run/s";
    // The daemon binds under its own umask of 077.
    const mode_t saved = ::umask(077);
    // Under this umask a folder asked for as 0755 would come out as 0700 and shut other accounts
    // out, so the modes have to be set explicitly.
    UniqueFd bound = bindServiceSocket(path);
    ::umask(saved);
    struct stat st {};
    ASSERT_EQ(::stat((folder / "run").c_str(), &st), 0);
    // The wider mask also covers the set-id and sticky bits, none of which may be set.
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    const pid_t child = ::fork();
    if (child == 0) {
        // The supplementary groups go first and the user last, since each step needs root's
        // privileges. Exit status 100 tells a failed change of account from a failed connection,
        // which gives 1.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(4322, 4322, 4322) != 0 ||
            ::setresuid(4321, 4321, 4321) != 0)
            ::_exit(100);
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The terminating zero comes from the zeroed address, not from the copy.
        std::memcpy(address.sun_path, path.data(), path.size());
        ::_exit(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
                    ? 0
                    : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(ServiceListenerTest, SessionsAreCappedPerAccountAndInTotalAndAThrowingOneEndsAlone) {
    Folder folder;
    UniqueFd socket = bindServiceSocket(folder / "run/s");
    std::atomic<int> started{0};
    std::jthread server([&](std::stop_token stop) {
        // The limits below allow three sessions in total and two for one account.
        ServiceListener(
            [&](UniqueFd fd) -> ServiceListener::Session {
                auto shared = std::make_shared<UniqueFd>(std::move(fd));
                return [&started, shared](std::stop_token token) {
                    ++started;
                    std::string line;
                    // Without a deadline an idle session keeps its place until a line arrives or
                    // its client closes. That is how the connections below fill the limits merely
                    // by staying open.
                    if (readLine(shared->get(), line, 1024, std::nullopt, token) !=
                        LineStatus::line)
                        return;
                    if (line == "throw") throw std::runtime_error("session failed");
                    writeLine(shared->get(), "ok", deadlineAfter(5), token);
                };
            },
            {3, 2})
            .run(socket.get(), stop);
    });
    // Connecting succeeds even for a connection the listener will refuse, because the kernel
    // queues it first; a refusal shows only as a close. The receive timeout turns a server that
    // does neither into a failure instead of a hang.
    const auto connect = [&] {
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, (folder / "run/s").c_str());
        EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const timeval timeout{5, 0};
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        return fd;
    };
    // Zero bytes mean that the other end has closed. A timeout gives -1 and does not count as a
    // close.
    const auto closedByServer = [](int fd) {
        char byte;
        return ::recv(fd, &byte, 1, 0) == 0;
    };
    const auto answered = [](int fd, const std::string& line) {
        writeLine(fd, line, deadlineAfter(5), {});
        std::string reply;
        return readLine(fd, reply, 64, deadlineAfter(5), {}) == LineStatus::line && reply == "ok";
    };

    // Two sessions of this account: a third is refused.
    UniqueFd first = connect(), second = connect(), third = connect();
    EXPECT_TRUE(closedByServer(third.get()));
    // Another account gets the one place left of three in total.
    const pid_t child = ::fork();
    // The child's first connection is the third in total and is served. Its second would be within
    // the account's limit of two but is the fourth in total, so only the overall limit can refuse
    // it.
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(4322, 4322, 4322) != 0 ||
            ::setresuid(4321, 4321, 4321) != 0)
            ::_exit(100);
        UniqueFd served = connect(), refused = connect();
        ::_exit(closedByServer(refused.get()) && answered(served.get(), "hi") ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // A session that throws ends only itself; its place is free again afterwards.
    writeLine(first.get(), "throw", deadlineAfter(5), {});
    // The exception unwinds the session, which drops its hold on the descriptor and closes the
    // connection without a reply.
    EXPECT_TRUE(closedByServer(first.get()));
    // (The place is free once the listener has seen the session end, just after the close.)
    bool servedAgain = false;
    // At most 50 tries, 20 ms apart, so about a second. A try that is still refused gets no "ok"
    // and is simply repeated with a new connection.
    for (int attempt = 0; attempt < 50 && !servedAgain; ++attempt) {
        UniqueFd again = connect();
        servedAgain = answered(again.get(), "hello");
        if (!servedAgain) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(servedAgain);
    // This session has been waiting since the start and still answers, so the exception in its
    // neighbour did not reach it.
    EXPECT_TRUE(answered(second.get(), "hello"));
    // The first, the second and the child's served session make three, and the one served again
    // adds to them. Refused connections start no session.
    EXPECT_GE(started.load(), 3);
}

TEST(PeerCredentialsTest, ReportsTheConnectedProcess) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    UniqueFd a(pair[0]), b(pair[1]);
    // Both ends of the pair were made here, so the peer is this very process and every field can
    // be compared with its own values.
    const auto peer = peerCredentials(a.get());
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->pid, ::getpid());
    EXPECT_EQ(peer->uid, ::geteuid());
    EXPECT_EQ(peer->gid, ::getegid());
    // Process ids are reused, so the start time is what tells this process from a later one with
    // the same number.
    EXPECT_EQ(peer->startTime, processStartTime(::getpid()));
    EXPECT_TRUE(peer->startTime.has_value());
    // No process has the id 0 and no socket the descriptor -1; both give an empty result instead
    // of an error.
    EXPECT_FALSE(processStartTime(0));
    EXPECT_FALSE(peerCredentials(-1));
}

TEST(LoginDefsTest, ReadsTheFirstRegularUserId) {
    Folder folder;
    // A commented line is passed over and tabs separate as spaces do, so the second case gives
    // 2000 and not 5. A value that is no number, a zero and an empty text fall back to the
    // default, as a file that does not exist does below.
    const struct {
        const char* text;
        uid_t expected;
    } cases[] = {
        {"UID_MIN 1500\n", 1500},
        {"# UID_MIN 5\nUID_MIN\t\t\t 2000\nUID_MAX 60000\n", 2000},
        {"UID_MIN abc\n", kDefaultFirstRegularUserId},
        {"UID_MIN 0\n", kDefaultFirstRegularUserId},
        {"", kDefaultFirstRegularUserId},
    };
    for (const auto& c : cases) {
        // Opening the file anew empties it, so each case sees only its own text, and the stream is
        // closed at the end of the statement, before the file is read.
        std::ofstream(folder / "login.defs") << c.text;
        EXPECT_EQ(firstRegularUserId(folder / "login.defs"), c.expected) << c.text;
    }
    EXPECT_EQ(firstRegularUserId(folder / "absent"), kDefaultFirstRegularUserId);
}

TEST(ProtectedPathTest, EveryFolderOnTheWayMustBeRootsAlone) {
    Folder folder;  // /tmp is writable by everyone: nothing below it is protected
    std::ofstream(folder / "tool") << "x";
    EXPECT_FALSE(isRootProtected(folder / "tool", ProtectedKind::file));
    // From here on the system's own folders serve as the example, which presumes that /usr/bin and
    // the folders above it belong to root and are writable by no one else.
    EXPECT_TRUE(isRootProtected("/usr/bin/env", ProtectedKind::file));
    EXPECT_TRUE(isRootProtected("/usr/bin", ProtectedKind::directory));
    // The kind has to match as well: a folder is no protected file, nor a file a protected folder.
    EXPECT_FALSE(isRootProtected("/usr/bin", ProtectedKind::file));
    EXPECT_FALSE(isRootProtected("/usr/bin/env", ProtectedKind::directory));
    // These three spellings are refused for their form: a path with "..", a doubled slash or no
    // leading slash fails even where it would lead to the same file accepted above.
    EXPECT_FALSE(isRootProtected("/usr/bin/../bin/env", ProtectedKind::file));
    EXPECT_FALSE(isRootProtected("/usr//bin/env", ProtectedKind::file));
    EXPECT_FALSE(isRootProtected("usr/bin/env", ProtectedKind::file));
    EXPECT_FALSE(isRootProtected("/usr/bin/absent", ProtectedKind::file));
}

}  // namespace
}  // namespace drivlet::platform
