// What any local user can do to the daemon with connections alone: hold them open silently, in
// numbers past its descriptor or thread limits. The daemon runs in a child process with those
// limits lowered, so that running out of them is real and confined to the child.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "helpers/folder/folder_test_support.hpp"
#include "support/sanitizer_build.hpp"
#include "support/sanitizer_symbolizer.hpp"

namespace drivlet {
namespace {

using namespace std::chrono_literals;

const std::string kVersionLine = "{\"method\":\"reportVersion\"}\n";
const std::string kVersionReply = "{\"protocol\":2,\"version\":\"3\"}\n";

struct DaemonSetup {
    std::optional<rlim_t> descriptors;  // RLIMIT_NOFILE
    std::optional<rlim_t> processes;    // RLIMIT_NPROC, for `account`
    std::optional<uid_t> account;       // the daemon drops to this uid (and gid)
    platform::ServiceLimits limits;
    double requestDeadline = 60;
};

// The daemon's library code in a child process of its own, serving a temporary socket with a
// verifier that trusts every peer. It is killed at the end.
class ForkedDaemon {
  public:
    explicit ForkedDaemon(const DaemonSetup& setup) {
        ::mkdir((folder_ / "base").c_str(), 0755);
        listening_ = platform::bindServiceSocket(socketPath());
        // The daemon runs at its own descriptor limit, where it could not start a symbolizer.
        testing::startSanitizerSymbolizer();
        pid_ = ::fork();
        if (pid_ == 0) ::_exit(serve(setup, listening_.get()));
    }
    ~ForkedDaemon() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

    std::string socketPath() const { return folder_ / "run/helper"; }

    bool alive() const {
        int status = 0;
        return ::waitpid(pid_, &status, WNOHANG) == 0;
    }

    // User and system time of all its threads so far.
    std::chrono::duration<double> cpuTime() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        // After the name: state is field 3; utime and stime are fields 14 and 15.
        for (int index = 3; index <= 15 && fields >> field; ++index) {
            if (index >= 14) ticks += std::stod(field);
        }
        return std::chrono::duration<double>(ticks / static_cast<double>(::sysconf(_SC_CLK_TCK)));
    }

    // Its threads: the listener's and one per session.
    int threads() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
        }
        return 0;
    }

    // Whether a connection waits on the socket for the daemon to take it.
    bool connectionsPending() const {
        pollfd entry{listening_.get(), POLLIN, 0};
        return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN);
    }

    // How many descriptors it holds open.
    int descriptors() const {
        const std::filesystem::path folder = "/proc/" + std::to_string(pid_) + "/fd";
        std::error_code error;
        return static_cast<int>(std::distance(std::filesystem::directory_iterator(folder, error),
                                              std::filesystem::directory_iterator()));
    }

  private:
    int serve(const DaemonSetup& setup, int socket) {
        if (setup.descriptors) {
            const rlimit limit{*setup.descriptors, *setup.descriptors};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 100;
        }
        if (setup.account) {
            if (::setgroups(0, nullptr) != 0 ||
                ::setresgid(*setup.account, *setup.account, *setup.account) != 0)
                return 101;
            if (setup.processes) {
                const rlimit limit{*setup.processes, *setup.processes};
                if (::setrlimit(RLIMIT_NPROC, &limit) != 0) return 102;
            }
            if (::setresuid(*setup.account, *setup.account, *setup.account) != 0) return 103;
        }
        FolderServiceSettings settings;
        settings.basePath = folder_ / "base";
        settings.recordFolder = folder_ / "record";
        const FolderService service(settings);
        const testing::SettableVerifier verifier;
        testing::FakeIdleScheduler scheduler;
        IdleMonitor monitor(
            scheduler, [](std::string_view) {}, [] {});
        const FolderListener listener(service, verifier, monitor, setup.requestDeadline);
        monitor.start();
        platform::ServiceListener(
            [&listener](platform::UniqueFd fd) { return listener.accept(std::move(fd)); },
            setup.limits)
            .run(socket, {}, [&listener] { return listener.holdForAcceptance(); });
        return 0;
    }

    testing::TemporaryFolder folder_;
    // The test's own copy of the listening socket, to see whether connections wait on it.
    platform::UniqueFd listening_;
    pid_t pid_ = -1;
};

std::vector<platform::UniqueFd> silentClients(const std::string& socket, int count) {
    std::vector<platform::UniqueFd> clients;
    for (int i = 0; i < count; ++i) clients.push_back(testing::connectTo(socket));
    return clients;
}

// Asks for the version as another account than the silent clients (root).
bool answeredAsAnotherAccount(const std::string& socket) {
    return testing::runAsUser(4321, 4322, [&] {
               return testing::rawAsk(socket, kVersionLine) == kVersionReply ? 0 : 1;
           }) == 0;
}

TEST(FolderDaemonResourcesTest, SilentClientsOfOneAccountDoNotShutOutAnother) {
    DaemonSetup setup;
    setup.descriptors = 32;
    setup.limits = {64, 8};
    ForkedDaemon daemon(setup);
    const auto silent = silentClients(daemon.socketPath(), 40);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(answeredAsAnotherAccount(daemon.socketPath()));
    // The account's connections past its share are closed at once rather than left waiting.
    const timeval timeout{5, 0};
    ::setsockopt(silent.back().get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char byte;
    EXPECT_EQ(::recv(silent.back().get(), &byte, 1, 0), 0);
    EXPECT_TRUE(daemon.alive());
}

// Only in builds without sanitizers: their runtimes open descriptors of their own (a pipe to
// test that memory can be read before a vptr check), which fail at this limit and abort the
// daemon on their own.
#if !DRIVLET_SANITIZER_BUILD
// Waits until the daemon has taken every connection it will take: its thread count has stayed
// the same for half a second.
void awaitSettled(const ForkedDaemon& daemon) {
    int last = -1, same = 0;
    for (int i = 0; i < 600 && same < 5; ++i) {
        std::this_thread::sleep_for(100ms);
        const int now = daemon.threads();
        same = now == last ? same + 1 : 0;
        last = now;
    }
}

TEST(FolderDaemonResourcesTest, AtTheDescriptorLimitTheDaemonRestsInsteadOfSpinning) {
    DaemonSetup setup;
    setup.descriptors = 24;
    setup.limits = {1000, 1000};
    ForkedDaemon daemon(setup);
    auto silent = silentClients(daemon.socketPath(), 40);
    awaitSettled(daemon);
    const auto before = daemon.cpuTime();
    std::this_thread::sleep_for(1s);
    EXPECT_LT(daemon.cpuTime() - before, 150ms);
    EXPECT_TRUE(daemon.alive());
    // Once the silent clients go, the daemon takes and ends what they left waiting on the socket
    // and lets go of their descriptors; a new client is then served. Asked before that, the
    // daemon would still be at its limit and refuse the new client as it refuses every one.
    silent.clear();
    bool recovered = false;
    for (int i = 0; i < 300 && !recovered; ++i) {
        std::this_thread::sleep_for(100ms);
        recovered = !daemon.connectionsPending() &&
                    daemon.descriptors() < static_cast<int>(*setup.descriptors);
    }
    EXPECT_TRUE(recovered) << daemon.descriptors() << " descriptors open";
    EXPECT_TRUE(answeredAsAnotherAccount(daemon.socketPath()));
}
#endif

TEST(FolderDaemonResourcesTest, ALowThreadLimitRefusesConnectionsButKeepsTheDaemon) {
    DaemonSetup setup;
    setup.processes = 12;
    setup.account = 4399;
    setup.limits = {1000, 1000};
    ForkedDaemon daemon(setup);
    auto silent = silentClients(daemon.socketPath(), 40);
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(daemon.alive());
    silent.clear();
    std::string reply;
    for (int attempt = 0; attempt < 20 && reply != kVersionReply; ++attempt) {
        reply = testing::rawAsk(daemon.socketPath(), kVersionLine);
        if (reply != kVersionReply) std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(reply, kVersionReply);
    EXPECT_TRUE(daemon.alive());
}

TEST(FolderDaemonResourcesTest, SilentClientsCostTheDaemonNoTime) {
    DaemonSetup setup;
    setup.limits = {300, 300};
    ForkedDaemon daemon(setup);
    const auto silent = silentClients(daemon.socketPath(), 200);
    // Every client has its session (sanitizer builds under load start threads slowly).
    for (int i = 0; i < 900 && daemon.threads() < 201; ++i) std::this_thread::sleep_for(100ms);
    ASSERT_GE(daemon.threads(), 201);
    std::this_thread::sleep_for(200ms);
    const auto before = daemon.cpuTime();
    std::this_thread::sleep_for(1s);
    EXPECT_LT(daemon.cpuTime() - before, 30ms);
    EXPECT_TRUE(daemon.alive());
}

}  // namespace
}  // namespace drivlet
