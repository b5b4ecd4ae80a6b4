// The daemon's library code serving real sockets in this process, with clients in this process
// or in children that switched to another account.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "helpers/folder/folder_test_support.hpp"
#include "helpers/folder/system_peer_verifier.hpp"
#include "platform/service/peer_credentials.hpp"
#include "platform/service/protected_path.hpp"
#include "platform/service/service_connection.hpp"

namespace drivlet {
namespace {

using json::Json;
using Kind = platform::ServiceOutcome::Kind;

// Sends one request and waits for its outcome until a deadline the given number of seconds from
// now. Callers compare the kind, since a closed connection (interrupted) and silence until the
// deadline (timedOut) mean different things about the daemon.
platform::ServiceOutcome ask(const std::string& socket, const Json& request, double seconds = 5.0) {
    return platform::exchangeWithService(socket, request, platform::deadlineAfter(seconds), {});
}

const Json kVersionRequest{{"method", "reportVersion"}};

Json prepareRequest(std::vector<std::string> names) {
    return Json{{"method", "prepareDirectories"}, {"names", names}};
}

TEST(FolderDaemonTest, AnswersTheVersionProbe) {
    testing::InProcessDaemon daemon;
    const auto outcome = ask(daemon.socketPath(), kVersionRequest);
    ASSERT_EQ(outcome.kind, Kind::reply);
    EXPECT_EQ(outcome.reply, (Json{{"version", "3"}, {"protocol", 2}}));
}

TEST(FolderDaemonTest, PreparesFoldersOwnedByTheCallingAccount) {
    testing::InProcessDaemon daemon;
    const std::string socket = daemon.socketPath();
    // The uid and gid differ so that a daemon that swapped them, or used one for both, would fail
    // the ownership checks below. The child reports through its exit status, where 0 means
    // success.
    const int status = testing::runAsUser(4321, 4322, [&] {
        const auto outcome = ask(socket, prepareRequest({"Media", "Backups"}));
        // Adding 10 keeps the outcome kind readable in the exit status and apart from 1, which
        // stands for a reply with the wrong content.
        if (outcome.kind != Kind::reply) return 10 + static_cast<int>(outcome.kind);
        return outcome.reply == Json{{"error", nullptr}} ? 0 : 1;
    });
    ASSERT_EQ(status, 0);
    for (const char* name : {"Media", "Backups"}) {
        struct stat st {};
        ASSERT_EQ(::lstat(daemon.folder(name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // The mask keeps the setuid, setgid and sticky bits as well, so the mode must be exactly
        // 0700.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }

    // The same names again: taken.
    const int again = testing::runAsUser(4321, 4322, [&] {
        // The free name comes first and the taken one second, so a daemon that made folders one by
        // one without undoing them would leave "Other" behind.
        const auto outcome = ask(socket, prepareRequest({"Other", "Media"}));
        if (outcome.kind != Kind::reply || !outcome.reply["error"].is_object()) return 1;
        return outcome.reply["error"]["code"] == 17 ? 0 : 2;
    });
    EXPECT_EQ(again, 0);
    // The request is all or nothing: the refusal of "Media" must leave no "Other" either.
    EXPECT_NE(::access(daemon.folder("Other").c_str(), F_OK), 0);
}

TEST(FolderDaemonTest, RefusesBadNamesWithTheirCodes) {
    testing::InProcessDaemon daemon;
    // Code 2 covers requests refused on the shape of the list or the names themselves; "A" and "a"
    // collide because case does not tell names apart. The last two names pass those checks and
    // come back with EINVAL from the step that prepares the folders.
    const struct {
        std::vector<std::string> names;
        int code;
        const char* message;
    } cases[] = {
        {{}, 2, "Invalid mount folder request."},
        {{"A", "a"}, 2, "Invalid or duplicate mount folder name."},
        {{"bad\x01"}, 2, "Invalid or duplicate mount folder name."},
        {{".."}, EINVAL, "Could not prepare the requested mount folders under /Volumes."},
        {{"x/y"}, EINVAL, "Could not prepare the requested mount folders under /Volumes."},
    };
    for (const auto& c : cases) {
        const auto outcome = ask(daemon.socketPath(), prepareRequest(c.names));
        ASSERT_EQ(outcome.kind, Kind::reply);
        EXPECT_EQ(outcome.reply, (Json{{"error",
                                        {{"domain", "local.pondrix.MountFolderHelper"},
                                         {"code", c.code},
                                         {"message", c.message}}}}));
    }
    // Checked once after the loop, because a folder left by any of the refused requests would
    // still be here.
    EXPECT_TRUE(std::filesystem::is_empty(daemon.basePath()));
}

// A connection passes a trust check and a caller check when it is accepted, and the caller check
// runs again for the message. verifiedBudget is the number of caller checks that still succeed,
// which lets the test fail either one.
TEST(FolderDaemonTest, ChecksThePeerOnAcceptanceAndOnEveryMessage) {
    testing::InProcessDaemon daemon;
    // Not the trusted application, or an account that fails the caller check: dropped unread.
    daemon.ownVerifier.trusted = false;
    EXPECT_EQ(ask(daemon.socketPath(), kVersionRequest).kind, Kind::interrupted);
    daemon.ownVerifier.trusted = true;
    daemon.ownVerifier.verifiedBudget = 0;
    EXPECT_EQ(ask(daemon.socketPath(), kVersionRequest).kind, Kind::interrupted);

    // Accepted, then unverified for the message itself.
    daemon.ownVerifier.verifiedBudget = 1;
    // The check on acceptance uses up the budget of 1, so the check for the message fails. The
    // daemon then still replies, with "unverified" and protocol 0, instead of dropping the
    // connection.
    auto outcome = ask(daemon.socketPath(), kVersionRequest);
    ASSERT_EQ(outcome.kind, Kind::reply);
    EXPECT_EQ(outcome.reply, (Json{{"version", "unverified"}, {"protocol", 0}}));
    // The previous request spent the budget, so it has to be set again to get past acceptance.
    daemon.ownVerifier.verifiedBudget = 1;
    outcome = ask(daemon.socketPath(), prepareRequest({"x"}));
    ASSERT_EQ(outcome.kind, Kind::reply);
    EXPECT_EQ(outcome.reply["error"]["code"], 1);
    EXPECT_EQ(outcome.reply["error"]["message"],
              "Drivlet could not verify the requesting account.");
    EXPECT_TRUE(std::filesystem::is_empty(daemon.basePath()));
}

// An empty result from rawAsk means that the daemon closed the connection without sending a byte.
// The cases are text that is not JSON, JSON that is not an object, a method that is not a string,
// a line without its end, an unknown method and a bare string.
TEST(FolderDaemonTest, MalformedRequestsAreClosedWithoutAReply) {
    testing::InProcessDaemon daemon;
    for (const std::string& bytes :
         {std::string("not json\n"), std::string("[1,2]\n"), std::string("{\"method\":7}\n"),
          std::string("{\"method\":\"reportVersion\"}"),  // no line feed before the close
          std::string("{\"method\":\"unlink\",\"names\":[\"a\"]}\n"),
          std::string("\"\\ud800\"\n")}) {
        EXPECT_EQ(testing::rawAsk(daemon.socketPath(), bytes), "") << bytes;
    }
    // 307200 spaces without a line feed never make up a request line, and they get no reply
    // either.
    EXPECT_EQ(testing::rawAsk(daemon.socketPath(), std::string(300 * 1024, ' ')), "");
    // A good request after the bad ones shows that the daemon still serves. The comparison is on
    // exact bytes, so it also fixes the key order and the closing line feed.
    EXPECT_EQ(testing::rawAsk(daemon.socketPath(), "{\"method\":\"reportVersion\"}\n"),
              "{\"protocol\":2,\"version\":\"3\"}\n");
}

TEST(FolderDaemonTest, NamesWithNoTextFormReachTheNameRules) {
    testing::InProcessDaemon daemon;
    const std::string refused =
        "{\"error\":{\"code\":2,\"domain\":\"local.pondrix.MountFolderHelper\",\"message\":"
        "\"Invalid or duplicate mount folder name.\"}}\n";
    // The request is put together as text so that invalid bytes and lone surrogate escapes reach
    // the daemon just as written here.
    const auto request = [](const std::string& names) {
        return "{\"method\":\"prepareDirectories\",\"names\":[" + names + "]}\n";
    };
    // In turn: a byte that is not UTF-8, a lone high surrogate, a lone low surrogate, a high
    // surrogate followed by an ordinary character, and an overlong encoding of a slash. These get
    // a reply with code 2, unlike a malformed request, which is closed in silence. The first case
    // also shows that one bad name refuses the whole list.
    for (const std::string& names :
         {std::string("\"ok\",\"raw\xFF\""), std::string("\"\\ud800\""),
          std::string("\"a\\udc00b\""), std::string("\"\\ud800\\u0041\""),
          std::string("\"over\xC0\xAFlong\"")}) {
        EXPECT_EQ(testing::rawAsk(daemon.socketPath(), request(names)), refused) << names;
    }
    EXPECT_TRUE(std::filesystem::is_empty(daemon.basePath()));

    // A surrogate pair is one character, and an escaped backslash is no escape of a surrogate.
    const std::string socket = daemon.socketPath();
    const int status = testing::runAsUser(4321, 4322, [&] {
        if (testing::rawAsk(socket, request("\"\\ud83d\\ude00\"")) != "{\"error\":null}\n")
            return 1;
        // After the C++ and JSON escapes are undone, the name is a backslash followed by "ud800".
        // That is valid text, so it passes the name rules and fails later with 22, which is
        // EINVAL, because of the backslash.
        return testing::rawAsk(socket, request("\"\\\\ud800\"")) ==
                       "{\"error\":{\"code\":22,\"domain\":\"local.pondrix.MountFolderHelper\","
                       "\"message\":\"Could not prepare the requested mount folders under "
                       "/Volumes.\"}}\n"
                   ? 0
                   : 2;
    });
    EXPECT_EQ(status, 0);
    // The pair d83d de00 stands for U+1F600, whose UTF-8 form is these four bytes.
    EXPECT_TRUE(std::filesystem::is_directory(daemon.folder("\xF0\x9F\x98\x80")));
}

TEST(FolderDaemonTest, ARequestLineThatDoesNotArriveInTimeEndsTheConnection) {
    // The request deadline is cut to 0.3 seconds so that the test need not wait out the usual one.
    testing::InProcessDaemon daemon(nullptr, 0.3);
    // One client sends nothing and the other stops in the middle of the line; the deadline has to
    // end both. For the empty string, send returns 0, which matches its size.
    for (const std::string& sent : {std::string(), std::string("{\"method\":")}) {
        const platform::UniqueFd fd = testing::connectTo(daemon.socketPath());
        ASSERT_TRUE(fd.valid());
        ASSERT_EQ(::send(fd.get(), sent.data(), sent.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(sent.size()));
        // If the daemon kept the connection open, recv would give up after 5 seconds with -1
        // instead of blocking the test for good.
        const timeval timeout{5, 0};
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        const auto start = std::chrono::steady_clock::now();
        char byte;
        // A return of 0 is the end of the stream, so the daemon closed the connection and sent
        // nothing first.
        EXPECT_EQ(::recv(fd.get(), &byte, 1, 0), 0) << sent;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    }
    EXPECT_EQ(ask(daemon.socketPath(), kVersionRequest).kind, Kind::reply);
}

TEST(FolderDaemonTest, AConnectionBeingAcceptedHoldsOffTheIdleExit) {
    testing::InProcessDaemon daemon;
    // The idle deadline passes while the new connection is between accept and its checks.
    daemon.ownVerifier.beforeNextTrustCheck([&] { daemon.scheduler.advance(120); });
    // The hook moves the clock by 120 seconds, twice the idle limit of 60, so an idle timer still
    // armed would fire inside it. The connection must therefore count as open before its checks
    // run.
    const auto outcome = ask(daemon.socketPath(), kVersionRequest);
    ASSERT_EQ(outcome.kind, Kind::reply);
    EXPECT_EQ(outcome.reply, (Json{{"version", "3"}, {"protocol", 2}}));
    EXPECT_FALSE(daemon.exited);
    EXPECT_TRUE(daemon.logged.empty());
}

TEST(FolderDaemonTest, ExitsWhenIdleOnItsClockAndNotWhileAConnectionIsOpen) {
    testing::InProcessDaemon daemon;
    // Uses up half of the idle time, so that the checks below also show that the count starts
    // afresh after a connection.
    daemon.scheduler.advance(30);
    {
        // A client that connects and says nothing keeps the daemon alive.
        platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, daemon.socketPath().c_str());
        ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // The silent client is ahead in the accept queue, so a reply here means that it has been
        // accepted before the clock moves. The end of this second connection must not start the
        // idle count while the first is open.
        ASSERT_EQ(ask(daemon.socketPath(), kVersionRequest).kind, Kind::reply);
        daemon.scheduler.advance(120);
        EXPECT_FALSE(daemon.exited);
    }
    // The daemon notices the close on its connection thread.
    for (int i = 0; i < 500 && daemon.scheduler.pending() == 0; ++i) ::usleep(2000);
    // The loop above waits up to about a second (500 times 2 ms) for the idle timer to be armed,
    // since time advanced before that would not count. The exit is then due 60 seconds after the
    // last close: not at 59, but at 60.
    daemon.scheduler.advance(59);
    EXPECT_FALSE(daemon.exited);
    daemon.scheduler.advance(1);
    EXPECT_TRUE(daemon.exited);
    EXPECT_EQ(daemon.logged, std::vector<std::string>{
                                 "Mount folder helper idle for 60 seconds; exiting until systemd "
                                 "starts it again."});
    // No connection is served after the exit was decided.
    EXPECT_EQ(ask(daemon.socketPath(), kVersionRequest, 0.3).kind, Kind::timedOut);
}

TEST(FolderDaemonTest, TheRealVerifierRefusesTheNobodyAccountAndUntrustedPrograms) {
    // Declared before the daemon, which receives a pointer to it, so that it is destroyed after
    // the daemon.
    const SystemPeerVerifier verifier;
    testing::InProcessDaemon daemon(&verifier);
    const std::string socket = daemon.socketPath();
    const int status = testing::runAsUser(65534, 65534, [&] {
        const auto outcome = ask(socket, kVersionRequest);
        return outcome.kind == Kind::interrupted ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    // This test program is not the installed application either.
    EXPECT_EQ(ask(socket, prepareRequest({"x"})).kind, Kind::interrupted);
    EXPECT_TRUE(std::filesystem::is_empty(daemon.basePath()));
}

// Returns an empty string when the link cannot be read. readlink adds no terminating NUL, so the
// string is built from the returned length.
std::string selfExecutable() {
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length)) : "";
}

TEST(SystemPeerVerifierTest, TrustsOnlyTheNamedProtectedExecutableOfTheSameProcess) {
    const std::string self = selfExecutable();
    // The pid and start time are this process's own, so the refusals below cannot come from a
    // stale pid.
    platform::PeerCredentials peer{::getpid(), 0, 0, platform::processStartTime(::getpid())};
    ASSERT_TRUE(peer.startTime);
    EXPECT_FALSE(SystemPeerVerifier().isTrustedPeer(peer));
    EXPECT_FALSE(SystemPeerVerifier("/usr/bin/true", "/etc/login.defs").isTrustedPeer(peer));
    // Named, but not in root-owned folders closed to everyone else (the build tree is not).
    if (!platform::isRootProtected(self, platform::ProtectedKind::file)) {
        EXPECT_FALSE(SystemPeerVerifier(self, "/etc/login.defs").isTrustedPeer(peer));
    }
}

// The trusted program's side of the live check below: the test program, run from a
// root-owned copy at the trusted path, checks itself and then asks the daemon. It runs before
// main when the variables ask for it, and its exit status is the result.
constexpr const char* kTrustedClientSocket = "DRIVLET_TRUSTED_CLIENT_SOCKET";
constexpr const char* kTrustedClientPath = "DRIVLET_TRUSTED_CLIENT_PATH";

// Each failing step has its own status from 20 to 23, apart from the 30s used by the test that
// starts this program and from 100 and 101 for a failed switch or exec. The final status therefore
// names the step.
int trustedClient(const std::string& socket, const std::string& trustedPath) {
    platform::PeerCredentials self{::getpid(), ::getuid(), ::getgid(),
                                   platform::processStartTime(::getpid())};
    const SystemPeerVerifier verifier(trustedPath, "/etc/login.defs");
    if (!self.startTime || !verifier.isTrustedPeer(self)) return 20;
    auto reused = self;
    *reused.startTime += 1;  // another process under the same pid
    if (verifier.isTrustedPeer(reused)) return 21;
    auto outcome = ask(socket, kVersionRequest);
    if (outcome.kind != Kind::reply || outcome.reply != Json{{"version", "3"}, {"protocol", 2}})
        return 22;
    outcome = ask(socket, prepareRequest({"Trusted"}));
    if (outcome.kind != Kind::reply || outcome.reply != Json{{"error", nullptr}}) return 23;
    return 0;
}

// Runs during static initialisation. It must stay below kVersionRequest, because objects in one
// source file are initialised in the order of their definitions and trustedClient uses that one.
// std::_Exit ends the process before any test starts; without both variables the program goes on
// to main as usual.
[[maybe_unused]] const int trustedClientRun = [] {
    const char* socket = std::getenv(kTrustedClientSocket);
    const char* path = std::getenv(kTrustedClientPath);
    if (socket && path) std::_Exit(trustedClient(socket, path));
    return 0;
}();

TEST(SystemPeerVerifierTest, TheTrustedProgramAtItsProtectedPathIsServed) {
    // A private tmpfs over an empty root-owned folder holds the application's tree, so that
    // nothing outside this test sees it.
    const std::string top = "/srv";
    struct stat st {};
    ASSERT_EQ(::stat(top.c_str(), &st), 0);
    testing::TemporaryFolder temp;
    const std::string policy = temp / "login.defs";
    std::ofstream(policy) << "UID_MIN 1\n";  // "daemon" (uid 1) counts as a regular account

    const int status = testing::inPrivateMountNamespace([&] {
        // A tmpfs is writable by everyone unless told otherwise, and the protection check on the
        // trusted path would then fail; hence the explicit mode. MS_NOEXEC is left out because the
        // copy has to run from here.
        if (::mount("tmpfs", top.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
            return 30;
        const std::string contents = top + "/Drivlet.app/Contents/MacOS";
        std::filesystem::create_directories(contents);
        // create_directories is subject to the umask, so the modes are set explicitly. The walk
        // goes from MacOS to Contents to Drivlet.app and stops at /srv, whose mode came from the
        // mount.
        for (std::string folder = contents; folder != top;
             folder = folder.substr(0, folder.rfind('/')))
            ::chmod(folder.c_str(), 0755);
        const std::string trusted = contents + "/Drivlet";
        std::filesystem::copy_file(selfExecutable(), trusted);
        ::chmod(trusted.c_str(), 0755);
        if (!platform::isRootProtected(trusted, platform::ProtectedKind::file)) return 31;

        const SystemPeerVerifier verifier(trusted, policy);
        testing::InProcessDaemon daemon(&verifier, kFolderRequestDeadline, 1);
        const pid_t client = ::fork();
        if (client == 0) {
            ::setenv(kTrustedClientSocket, daemon.socketPath().c_str(), 1);
            ::setenv(kTrustedClientPath, trusted.c_str(), 1);
            // The groups go first, then the gid, and the uid last, because a process that has
            // given up root may no longer change its groups.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(1, 1, 1) != 0 ||
                ::setresuid(1, 1, 1) != 0)
                ::_exit(100);
            ::execl(trusted.c_str(), trusted.c_str(), nullptr);
            ::_exit(101);
        }
        int clientStatus = 0;
        if (::waitpid(client, &clientStatus, 0) != client || !WIFEXITED(clientStatus)) return 32;
        // Passes the client's own status through, so that a failure in trustedClient shows up in
        // the final comparison.
        if (WEXITSTATUS(clientStatus) != 0) return WEXITSTATUS(clientStatus);
        struct stat made {};
        if (::lstat(daemon.folder("Trusted").c_str(), &made) != 0) return 33;
        // The request carries no account, so this owner can only come from the credentials of the
        // connected peer.
        return made.st_uid == 1 && made.st_gid == 1 ? 0 : 34;
    });
    EXPECT_EQ(status, 0);
}

TEST(SystemPeerVerifierTest, CallerCheckFollowsTheAccountPolicy) {
    testing::TemporaryFolder temp;
    const std::string lowPolicy = temp / "login.defs";
    // The comment line and the mixed tabs and spaces are there for the policy parser to cope with.
    std::ofstream(lowPolicy) << "# accounts\nUID_MIN\t\t 1\nUID_MAX 60000\n";
    // The program path does not exist, which shows that the caller check does not depend on the
    // trusted program.
    const SystemPeerVerifier low("/nonexistent", lowPolicy);
    const SystemPeerVerifier standard("/nonexistent", "/etc/login.defs");
    const auto caller = [](uid_t uid, gid_t gid) {
        return platform::PeerCredentials{1, uid, gid, std::nullopt};
    };
    EXPECT_TRUE(low.isVerifiedCaller(caller(1, 1)));   // "daemon" exists and is regular here
    EXPECT_FALSE(low.isVerifiedCaller(caller(0, 1)));  // root
    EXPECT_FALSE(low.isVerifiedCaller(caller(1, 0)));  // root's group
    EXPECT_FALSE(low.isVerifiedCaller(caller(65534, 65534)));  // nobody
    // This uid lies between 1 and 60000, so the range lets it through and the missing account is
    // what refuses it.
    EXPECT_FALSE(low.isVerifiedCaller(caller(54321, 54321)));  // no such account
    // The same caller passes under the low policy above, so the policy file alone makes the
    // difference.
    EXPECT_FALSE(standard.isVerifiedCaller(caller(1, 1)));     // below the first regular uid
    // The uid with all bits set is no account; calls such as setresuid take it to mean "leave
    // unchanged".
    EXPECT_FALSE(standard.isVerifiedCaller(caller(static_cast<uid_t>(-1), 1)));
}

}  // namespace
}  // namespace drivlet
