// The default mount location end to end, as a user of an installed copy meets it. Inside the
// private root of with_installed_copy.sh (Drivlet laid out by scripts/install over the machine's
// files) and beside the private smbd of with_smbd.sh, in private mount, PID and network
// namespaces: this test, as root, does what systemd does for the mount-folder helper's socket
// unit (the machine's PID 1 is not systemd, so nothing else would), and runs the application,
// its keyring and drivlet-cli as an unprivileged account. Shares at their default locations
// mount in folders the daemon makes for that account under /Volumes; a copy that is not the
// installed one, and any other peer, gets nothing from the daemon; a share with a custom volume
// name is refused at once without starting the SMB helper; and scripts/uninstall takes the
// folders the daemon made away again.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "base/uuid.hpp"
#include "e2e/e2e_support.hpp"
#include "e2e/installed_copy_fixture.hpp"
#include "library/library_document.hpp"
#include "library/share.hpp"
#include "library/share_group.hpp"
#include "mount/routes/finder_name_support.hpp"
#include "platform/service/installed_app.hpp"

namespace drivlet::testing {
namespace {

const std::string installedApp(platform::kInstalledAppExecutablePath);

// One line of packaging/layout.
struct LayoutEntry {
    std::string kind;
    std::string path;
    std::string target;
};

std::vector<LayoutEntry> installedLayout() {
    std::vector<LayoutEntry> entries;
    std::istringstream lines(readFile(DRIVLET_SOURCE_DIR "/packaging/layout"));
    for (std::string line; std::getline(lines, line);) {
        LayoutEntry entry;
        std::istringstream(line) >> entry.kind >> entry.path >> entry.target;
        if (!entry.kind.empty() && entry.kind.front() != '#') entries.push_back(entry);
    }
    return entries;
}

// The settings of one section of a systemd unit file.
std::map<std::string, std::string> unitSection(const std::string& path,
                                               const std::string& section) {
    std::map<std::string, std::string> settings;
    std::istringstream lines(readFile(path));
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inside = line == "[" + section + "]";
        } else if (const auto equals = line.find('='); inside && equals != std::string::npos) {
            settings[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return settings;
}

mode_t octal(const std::string& text) {
    return static_cast<mode_t>(std::stoul(text, nullptr, 8));
}

// The socket unit and the service it starts, as the installed layout has them.
struct HelperUnits {
    std::string socketName;
    std::string serviceName;
    std::string listen;
    mode_t socketMode = 0;
    mode_t directoryMode = 0;
    std::vector<std::string> command;
    std::string user;
    mode_t umask = 0;
};

HelperUnits installedHelperUnits() {
    HelperUnits units;
    for (const LayoutEntry& entry : installedLayout()) {
        if (entry.kind != "unit") continue;
        const std::string name = fs::path(entry.path).filename();
        if (name.ends_with(".socket")) {
            units.socketName = name;
            const auto socket = unitSection(entry.path, "Socket");
            units.listen = socket.at("ListenStream");
            units.socketMode = octal(socket.at("SocketMode"));
            units.directoryMode = octal(socket.at("DirectoryMode"));
            EXPECT_EQ(socket.at("Accept"), "no");
        } else if (name.ends_with(".service")) {
            units.serviceName = name;
            const auto service = unitSection(entry.path, "Service");
            std::istringstream words(service.at("ExecStart"));
            for (std::string word; words >> word;) units.command.push_back(word);
            units.user = service.at("User");
            units.umask = octal(service.at("UMask"));
        }
    }
    return units;
}

// What systemd does for a socket unit with Accept=no: it listens on the unit's path itself and,
// whenever a connection waits and the service is not running, starts the service with the
// listening socket as its descriptor 3 (LISTEN_FDS=1, LISTEN_PID its own pid). The service
// ends by itself when idle; the next connection starts it again.
class SocketActivation {
  public:
    SocketActivation(HelperUnits units, std::string logPath)
        : units_(std::move(units)), stop_(::eventfd(0, EFD_CLOEXEC)) {
        const fs::path folder = fs::path(units_.listen).parent_path();
        fs::create_directories(folder);
        ::chmod(folder.c_str(), units_.directoryMode);
        listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        units_.listen.copy(address.sun_path, sizeof address.sun_path - 1);
        ::unlink(units_.listen.c_str());
        EXPECT_EQ(::bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::chmod(units_.listen.c_str(), units_.socketMode), 0);
        EXPECT_EQ(::listen(listening_, SOMAXCONN), 0);
        log_ = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        thread_ = std::thread([this] { serve(); });
    }

    ~SocketActivation() {
        const std::uint64_t one = 1;
        (void)::write(stop_, &one, sizeof one);
        thread_.join();
        ::close(listening_);
        ::close(stop_);
        ::close(log_);
        ::unlink(units_.listen.c_str());
    }

    int starts() const { return starts_.load(); }
    bool running() const { return running_.load(); }

  private:
    void serve() {
        for (;;) {
            std::array<pollfd, 2> waiting{{{stop_, POLLIN, 0}, {listening_, POLLIN, 0}}};
            if (::poll(waiting.data(), waiting.size(), -1) < 0) continue;
            if (waiting[0].revents != 0) return;
            if ((waiting[1].revents & POLLIN) == 0) continue;
            const pid_t pid = start();
            if (pid <= 0) return;
            ++starts_;
            running_ = true;
            const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
            std::array<pollfd, 2> serving{{{stop_, POLLIN, 0}, {exited, POLLIN, 0}}};
            while (::poll(serving.data(), serving.size(), -1) < 0) {
            }
            if (serving[0].revents != 0) ::kill(pid, SIGTERM);
            // Whoever reaps it (the test reaps every child it finds ended), it has ended once
            // its pidfd reports so.
            serving[0].fd = -1;
            while (::poll(serving.data(), serving.size(), -1) < 0) {
            }
            ::waitpid(pid, nullptr, WNOHANG);
            ::close(exited);
            running_ = false;
            if (serving[0].revents != 0) return;
        }
    }

    // Forks the service; the child runs only system calls until its exec.
    pid_t start() {
        std::vector<char*> argv;
        for (std::string& word : units_.command) argv.push_back(word.data());
        argv.push_back(nullptr);
        std::string listenPid = "LISTEN_PID=0000000000";
        std::string listenFds = "LISTEN_FDS=1";
        std::string path = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
        std::array<char*, 4> envp{listenPid.data(), listenFds.data(), path.data(), nullptr};
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setsid();
            ::umask(units_.umask);
            const int socket = ::fcntl(listening_, F_DUPFD_CLOEXEC, 10);
            const int log = ::fcntl(log_, F_DUPFD_CLOEXEC, 10);
            if (socket < 0 || log < 0 || ::dup2(null, 0) < 0 || ::dup2(log, 1) < 0 ||
                ::dup2(log, 2) < 0 || ::dup2(socket, 3) < 0)
                ::_exit(126);
            ::syscall(SYS_close_range, 4U, ~0U, 0U);
            char* digits = listenPid.data() + std::string("LISTEN_PID=").size();
            pid_t own = ::getpid();
            int count = 0;
            char reversed[16];
            do {
                reversed[count++] = static_cast<char>('0' + own % 10);
                own /= 10;
            } while (own > 0);
            for (int index = 0; index < count; ++index) digits[index] = reversed[count - 1 - index];
            digits[count] = '\0';
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(null);
        return pid;
    }

    HelperUnits units_;
    int stop_ = -1;
    int listening_ = -1;
    int log_ = -1;
    std::thread thread_;
    std::atomic<int> starts_{0};
    std::atomic<bool> running_{false};
};

// Watches the namespace's processes in the background for one that runs a given program.
class ProcessWatch {
  public:
    explicit ProcessWatch(std::string executableName)
        : name_(std::move(executableName)), thread_([this] {
              while (!stop_) {
                  if (!processesWhere([&](const std::string& id) { return runs(id); }).empty())
                      seen_ = true;
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~ProcessWatch() {
        stop_ = true;
        thread_.join();
    }
    bool seen() const { return seen_; }

  private:
    bool runs(const std::string& id) const {
        std::error_code error;
        const auto exe = fs::read_symlink("/proc/" + id + "/exe", error);
        return !error && exe.filename() == name_;
    }

    std::string name_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> seen_{false};
    std::thread thread_;
};

class DefaultLocationTest : public InstalledCopyTest {
  protected:
    DefaultLocationTest() : InstalledCopyTest(DRIVLET_KEYRING_SEED, "") {}

    void SetUp() override {
        InstalledCopyTest::SetUp();
        if (!isSetUp()) return;
        ASSERT_NO_FATAL_FAILURE(giveTheNamespaceANetwork());

        const std::string server = environment("DRIVLET_TEST_SMB_HOST");
        const std::string account = environment("DRIVLET_TEST_SMB_USER");
        // At their default locations: no Mount At path, the folder named after the SMB share.
        media = Share(Uuid::random(), "Media", server, environment("DRIVLET_TEST_SMB_SHARE"),
                      account, environment("DRIVLET_TEST_SMB_SHARE"), false);
        guest = Share(Uuid::random(), "Public", server, environment("DRIVLET_TEST_SMB_GUEST_SHARE"),
                      "guest", environment("DRIVLET_TEST_SMB_GUEST_SHARE"), true, std::nullopt,
                      std::nullopt, ShareConnectAs::guest);
        labelled =
            Share(Uuid::random(), "Labelled", "localhost", environment("DRIVLET_TEST_SMB_SHARE"),
                  account, "labelled", true, std::nullopt, "Team Files");
    }

    void TearDown() override {
        if (user) user->stopApp();
        for (const std::string& path : {mediaPath, publicPath})
            if (mountTableLists(path)) runTool("/bin/umount", {"-l", path});
        activation.reset();
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (HasFailure()) {
            std::cerr << "--- scripts/install:\n" << readFile("/tmp/install.log");
            if (user) std::cerr << "--- the application's output:\n" << readFile(user->log);
            std::cerr << "--- the helper's output:\n" << readFile(helperLog);
            if (user)
                std::cerr << "--- connection-events.json:\n"
                          << readFile(user->data + "/connection-events.json") << "\n";
        }
        InstalledCopyTest::TearDown();
    }

    // Starts the application as the user, inside the user's own session bus and keyring, where
    // the registered share's password is saved first.
    void startApp(const std::string& program) {
        user->startApp(program, {media, labelled}, environment("DRIVLET_TEST_SMB_PASSWORD"));
    }

    json::Json statusOf(const std::string& name) {
        lastStatus = user->cli({"status", "--json"});
        return shareRow(lastStatus, name);
    }
    bool isMounted(const std::string& name) { return isMountedRow(statusOf(name)); }

    // The first event of the share with this source and kind; null when there is none.
    json::Json firstEvent(const Share& share, const std::string& source, const std::string& kind) {
        for (const json::Json& event : connectionEvents(user->data, share))
            if (event.at("source") == source && event.at("kind") == kind) return event;
        return nullptr;
    }

    // A mount folder as the daemon leaves it: the user's alone, and (unmounted) empty.
    void expectOwnedByTheUser(const std::string& path) {
        struct stat status {};
        ASSERT_EQ(::lstat(path.c_str(), &status), 0) << path;
        EXPECT_TRUE(S_ISDIR(status.st_mode)) << path;
        EXPECT_EQ(status.st_uid, user->account().uid) << path;
        EXPECT_EQ(status.st_gid, user->account().uid) << path;
        EXPECT_EQ(status.st_mode & 07777, 0700u) << path;
        EXPECT_TRUE(fs::is_empty(path)) << path;
    }

    // The processes of the test account that are still there.
    std::vector<pid_t> processesOfTheUser() const {
        return processesWhere([&](const std::string& id) {
            std::istringstream status(readFile("/proc/" + id + "/status"));
            for (std::string line; std::getline(status, line);)
                if (line.starts_with("Uid:"))
                    return std::stoul(line.substr(4)) ==
                           static_cast<unsigned long>(user->account().uid);
            return false;
        });
    }

    std::string helperLog = "/tmp/drivlet-helper.log";
    const std::string mediaPath = "/Volumes/Media";
    const std::string publicPath = "/Volumes/Public";
    Share media;
    Share guest;
    Share labelled;
    std::unique_ptr<SocketActivation> activation;
    ToolRun lastStatus;
};

TEST_F(DefaultLocationTest, AnInstalledCopyMountsSharesInFoldersTheHelperMakesForTheUser) {
    // The layout is installed root's alone, with the helper's units known to systemd.
    const HelperUnits units = installedHelperUnits();
    ASSERT_FALSE(units.listen.empty());
    ASSERT_EQ(units.command.size(), 1u);
    EXPECT_EQ(units.user, "root");
    for (const std::string& path :
         {std::string("/Applications"), std::string(platform::kInstalledAppBundlePath),
          installedApp, units.command.front(), std::string("/Volumes")}) {
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0) << path;
        EXPECT_EQ(status.st_uid, 0u) << path;
        EXPECT_EQ(status.st_mode & 022, 0u) << path;
    }
    // The administrator allows the helper (systemd is not running here: the units are enabled
    // as files, and this test starts the service as the enabled socket would).
    const ToolRun enable = runTool("/usr/bin/systemctl", {"enable", units.socketName});
    ASSERT_EQ(enable.exitCode, 0) << enable.standardError;
    EXPECT_EQ(runTool("/usr/bin/systemctl", {"is-enabled", units.socketName}).standardOutput,
              "enabled\n");
    activation = std::make_unique<SocketActivation>(units, helperLog);
    user->saveLibrary(LibraryDocument({media, labelled}, {}));

    // A copy started from the build tree is told how to get the default location, and the
    // daemon never hears of it. (drivlet-cli, which cannot act on it, sends the user to the
    // application, which shows the share's error.)
    {
        ASSERT_NO_FATAL_FAILURE(startApp(DRIVLET_APP));
        const ToolRun connect = user->cli({"connect", "Media"});
        EXPECT_EQ(connect.exitCode, 1) << connect.standardOutput << connect.standardError;
        const json::Json row = statusOf("Media");
        ASSERT_TRUE(row.is_object())
            << lastStatus.exitCode << " " << lastStatus.standardOutput << lastStatus.standardError;
        EXPECT_NE(row.at("last_error").get<std::string>().find("sudo scripts/install"),
                  std::string::npos)
            << lastStatus.standardOutput;
        EXPECT_FALSE(fs::exists(mediaPath));
        EXPECT_EQ(activation->starts(), 0);
        user->stopApp();
    }

    // Nor does any other peer get a folder: the daemon, started for the connection, closes it
    // without a reply.
    {
        const uid_t uid = user->account().uid;
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
                ::setresuid(uid, uid, uid) != 0)
                ::_exit(100);
            const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            units.listen.copy(address.sun_path, sizeof address.sun_path - 1);
            if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                ::_exit(101);
            const char request[] = "{\"method\":\"prepareDirectories\",\"names\":[\"Stray\"]}\n";
            (void)::write(socket, request, sizeof request - 1);
            char reply[64];
            const ssize_t got = ::read(socket, reply, sizeof reply);
            ::_exit(got <= 0 ? 0 : 1);
        }
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_TRUE(waitUntil(5, [&] { return activation->starts() == 1; }));
        EXPECT_FALSE(fs::exists("/Volumes/Stray"));
    }

    // The installed copy: the helper makes the share's folder for the user and the volume
    // mounts in it.
    ASSERT_NO_FATAL_FAILURE(startApp(installedApp));
    {
        const ToolRun connect = user->cli({"connect", "Media", "--json"});
        ASSERT_EQ(connect.exitCode, 0) << connect.standardOutput << connect.standardError;
        const json::Json answer = json::parse(connect.standardOutput);
        EXPECT_EQ(answer.at("result"), "mounted") << connect.standardOutput;
        EXPECT_EQ(answer.at("share").at("mount_path"), mediaPath) << connect.standardOutput;
        EXPECT_TRUE(mountTableLists(mediaPath));
        EXPECT_GE(activation->starts(), 1);
        const ToolRun read = user->run({"cat", mediaPath + "/greeting.txt"});
        EXPECT_EQ(read.standardOutput, "hello from the server\n") << read.standardError;
    }

    // A custom volume name is refused at once, with why, and the SMB helper never starts;
    // reconnection, which tried it at start, says it needs attention.
    {
        EXPECT_TRUE(waitUntil(20,
                              [&] {
                                  const json::Json row = statusOf("Labelled");
                                  return row.is_object() && row.at("state") == "needs_attention";
                              }))
            << lastStatus.exitCode << " " << lastStatus.standardOutput << lastStatus.standardError;
        const ProcessWatch helper("DrivletSMBHelper");
        const ToolRun connect = user->cli({"connect", "Labelled"});
        EXPECT_EQ(connect.exitCode, 1);
        EXPECT_NE(connect.standardError.find(FinderNameSupport::current().explanation),
                  std::string::npos)
            << connect.standardError;
        EXPECT_LT(connect.seconds, 5.0);
        EXPECT_FALSE(helper.seen());
        const json::Json failed = firstEvent(labelled, "manual", "mountFailed");
        ASSERT_TRUE(failed.is_object()) << readFile(user->data + "/connection-events.json");
        EXPECT_EQ(failed.value("reason", ""), "configuration");
    }

    // The user unmounts the volume, as the file manager does; the folder stays, the user's.
    {
        const ToolRun unmount = user->run({"fusermount3", "-u", mediaPath});
        ASSERT_EQ(unmount.exitCode, 0) << unmount.standardError;
        ASSERT_TRUE(waitUntil(20,
                              [&] {
                                  const json::Json row = statusOf("Media");
                                  return row.is_object() && row.at("mounted") == false;
                              }))
            << lastStatus.exitCode << " " << lastStatus.standardOutput << lastStatus.standardError;
        expectOwnedByTheUser(mediaPath);
    }
    user->stopApp();

    // A group whose shares reconnect by themselves: at the next start they mount one after the
    // other in the group's order (not the library's), the second in a folder made for it.
    media.autoReconnect = true;
    user->saveLibrary(LibraryDocument(
        {media, guest, labelled}, {ShareGroup{Uuid::random(), "Office", {guest.id, media.id}}}));
    ASSERT_NO_FATAL_FAILURE(startApp(installedApp));
    ASSERT_TRUE(waitUntil(60, [&] { return isMounted("Public") && isMounted("Media"); }))
        << lastStatus.exitCode << " " << lastStatus.standardOutput << lastStatus.standardError;
    {
        const json::Json publicMounted = firstEvent(guest, "automatic", "mounted");
        const json::Json mediaMounting = firstEvent(media, "automatic", "mounting");
        ASSERT_TRUE(publicMounted.is_object() && mediaMounting.is_object())
            << readFile(user->data + "/connection-events.json");
        EXPECT_LE(publicMounted.at("date").get<double>(), mediaMounting.at("date").get<double>());
        EXPECT_EQ(user->run({"cat", publicPath + "/welcome.txt"}).standardOutput,
                  "guests welcome\n");
        EXPECT_EQ(user->run({"cat", mediaPath + "/greeting.txt"}).standardOutput,
                  "hello from the server\n");
    }

    // Quitting leaves the volumes mounted; the user unmounts them. Then nothing of the user's
    // runs and nothing is mounted, and both folders are the user's alone.
    user->stopApp();
    for (const std::string& path : {publicPath, mediaPath}) {
        const ToolRun unmount = user->run({"fusermount3", "-u", path});
        EXPECT_EQ(unmount.exitCode, 0) << path << ": " << unmount.standardError;
    }
    EXPECT_TRUE(waitUntil(20, [&] { return processesOfTheUser().empty(); }))
        << processesOfTheUser().size() << " processes of the user are left";
    EXPECT_FALSE(mountTableLists(mediaPath));
    EXPECT_FALSE(mountTableLists(publicPath));
    expectOwnedByTheUser(mediaPath);
    expectOwnedByTheUser(publicPath);
    activation.reset();
    EXPECT_TRUE(processesWhere([&](const std::string& id) {
                    return commandLine(id) == units.command;
                }).empty());

    // Uninstalled, Drivlet takes the folders the helper made with it: the daemon recorded them
    // where scripts/uninstall reads its record.
    const ToolRun uninstall = runTool(DRIVLET_SOURCE_DIR "/scripts/uninstall", {});
    EXPECT_EQ(uninstall.exitCode, 0) << uninstall.standardOutput << uninstall.standardError;
    for (const std::string& path : {mediaPath, publicPath}) {
        EXPECT_FALSE(fs::exists(path)) << path;
        EXPECT_NE(uninstall.standardOutput.find("uninstall: removed " + path + "\n"),
                  std::string::npos)
            << uninstall.standardOutput;
    }
    EXPECT_FALSE(fs::exists(platform::kInstalledAppBundlePath)) << uninstall.standardOutput;
}

}  // namespace
}  // namespace drivlet::testing
