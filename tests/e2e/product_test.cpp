// The whole product against a real SMB server: the application binary that scripts/run starts,
// on the offscreen platform, over the scratch home of with_scratch_home.sh (a library with a
// registered share "Media" whose password sits in the private Secret Service of with_keyring.sh,
// and a guest share "Public"), beside the private smbd of with_smbd.sh, in the test's own
// network, mount and PID namespaces. drivlet-cli, the drivlet URL and SIGTERM reach the app as a
// user's would; the volumes are the real FUSE mounts of the SMB route.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "base/secret_string.hpp"
#include "base/uuid.hpp"
#include "cli/tool_run.hpp"
#include "e2e/e2e_support.hpp"
#include "library/keychain_credential_store.hpp"
#include "library/library_document.hpp"
#include "library/library_document_codec.hpp"
#include "library/share.hpp"
#include "platform/places/app_paths.hpp"
#include "reconnect/file_reconnect_intent_store.hpp"
#include "support/private_smbd.hpp"
#include "support/smbd_log.hpp"
#include "support/temporary_folder.hpp"

extern char** environ;

namespace drivlet::testing {
namespace {

// Kills the process and waits until it is gone or a zombie whose threads have all ended (a FUSE
// server's threads close the device one after another; only then is its volume dead).
bool killAndWait(pid_t pid, int signal) {
    if (pid <= 0 || ::kill(pid, signal) != 0) return false;
    const std::string proc = "/proc/" + std::to_string(pid);
    for (int tries = 0; tries < 500; ++tries) {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        std::error_code error;
        const auto threads = fs::directory_iterator(proc + "/task", error);
        if ((error || std::distance(threads, fs::directory_iterator()) <= 1) && isGoneOrZombie(pid))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Ready once a socket listens on 127.0.0.1:445 (0100007F:01BD in state 0A).
bool serverListens() {
    std::istringstream table(readFile("/proc/net/tcp"));
    std::string line;
    while (std::getline(table, line))
        if (line.find(" 0100007F:01BD 00000000:0000 0A ") != std::string::npos) return true;
    return false;
}

class ProductTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DRIVLET_REQUIRE_SERVER_KEYRING_AND_SCRATCH_HOME(home);
        ASSERT_NO_FATAL_FAILURE(giveTheNamespaceANetwork());

        // The volumes' FUSE servers outlive the application that started them; they are
        // handed to this process, which reaps them.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

        data = app_paths::dataFolder();
        fs::create_directories(data);
        fs::permissions(data, fs::perms(0700));
        mediaPath = home + "/Mounts/Media";
        publicPath = home + "/Mounts/Public";
        fs::create_directories(mediaPath);
        fs::create_directories(publicPath);
        fs::permissions(home + "/Mounts", fs::perms(0700));

        const std::string server = environment("DRIVLET_TEST_SMB_HOST");
        media = Share(Uuid::random(), "Media", server, environment("DRIVLET_TEST_SMB_SHARE"),
                      environment("DRIVLET_TEST_SMB_USER"), "Media", true, mediaPath);
        guest = Share(Uuid::random(), "Public", server, environment("DRIVLET_TEST_SMB_GUEST_SHARE"),
                      "guest", "Public", false, publicPath, std::nullopt, ShareConnectAs::guest);
        writeFile(fs::path(data) / "library.json",
                  LibraryDocumentCodec::encode(LibraryDocument({media, guest}, {})),
                  fs::perms(0600));
        KeychainCredentialStore(std::string(applicationKeychainService))
            .save(SecretString(environment("DRIVLET_TEST_SMB_PASSWORD")), media.id);
        // Unmounted in Drivlet last time, which paused its reconnection: nothing mounts it
        // before the user asks.
        FileReconnectIntentStore(data + "/reconnection.json").save({media.id});
        writeFile(environment("DRIVLET_TEST_SMB_GUEST_SHARE_PATH") + "/welcome.txt",
                  "guests welcome\n");

        // The application as a user on a machine without a display starts it.
        const auto dropped = [](const std::string& variable) {
            for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=",
                                     "PONDRIX_UNIT_TESTS=", "PONDRIX_START_HIDDEN="})
                if (variable.starts_with(name)) return true;
            return false;
        };
        for (char** entry = environ; *entry != nullptr; ++entry)
            if (!dropped(*entry)) appEnvironment.emplace_back(*entry);
        appEnvironment.push_back("QT_QPA_PLATFORM=offscreen");
    }

    void TearDown() override {
        if (appPid > 0 && !isGoneOrZombie(appPid)) ::kill(appPid, SIGKILL);
        if (appPid > 0) ::waitpid(appPid, nullptr, 0);
        if (restartedServer > 0) {
            ::kill(restartedServer, SIGTERM);
            ::waitpid(restartedServer, nullptr, 0);
        }
        for (const std::string& path : {mediaPath, publicPath}) {
            if (path.empty() || !mountTableLists(path)) continue;
            ToolRun unmount = runTool("/usr/bin/fusermount3", {"-u", "-z", path});
            (void)unmount;
        }
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (HasFailure()) {
            std::cerr << "--- the application's output:\n" << readFile(folder / "app.log");
            std::cerr << "--- connection-events.json:\n"
                      << readFile(data + "/connection-events.json") << "\n";
        }
    }

    pid_t startApp() {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        const std::string log = folder / "app.log";
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::string program = DRIVLET_APP;
        char* argv[] = {program.data(), nullptr};
        std::vector<char*> envp;
        for (std::string& variable : appEnvironment) envp.push_back(variable.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        const int spawned =
            ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0) << "could not start " << program;
        return spawned == 0 ? pid : -1;
    }

    ToolRun cli(const std::vector<std::string>& arguments) {
        return runTool(DRIVLET_CLI, arguments);
    }

    bool controlSocketExists() const { return hasControlSocket(app_paths::controlFolder()); }

    // The share's row of `drivlet-cli status --json`; null when the tool fails.
    json::Json statusOf(const std::string& name) {
        lastStatus = cli({"status", "--json"});
        return shareRow(lastStatus, name);
    }

    bool isMounted(const std::string& name) { return isMountedRow(statusOf(name)); }

    std::vector<json::Json> eventsOf(const Share& share) { return connectionEvents(data, share); }

    std::set<std::string> eventIds(const Share& share) {
        std::set<std::string> ids;
        for (const json::Json& event : eventsOf(share)) ids.insert(event.at("id"));
        return ids;
    }

    // The events of the share recorded since `before` was taken, with this source and kind.
    std::vector<json::Json> newEvents(const Share& share, const std::set<std::string>& before,
                                      const std::string& source, const std::string& kind) {
        std::vector<json::Json> found;
        for (const json::Json& event : eventsOf(share))
            if (!before.contains(event.at("id").get<std::string>()) &&
                event.at("source") == source && event.at("kind") == kind)
                found.push_back(event);
        return found;
    }

    // Stops the server and every process it started, the sessions of mounted volumes included.
    void stopServer() {
        std::vector<pid_t> servers = processesNamed("smbd");
        std::vector<pid_t> more = processesNamed("smbd-notifyd");
        servers.insert(servers.end(), more.begin(), more.end());
        more = processesNamed("cleanupd");
        servers.insert(servers.end(), more.begin(), more.end());
        for (const pid_t pid : servers) ::kill(pid, SIGTERM);
        ASSERT_TRUE(waitUntil(20, [&] {
            for (const pid_t pid : servers)
                if (!isGoneOrZombie(pid)) return false;
            return !serverListens();
        })) << "the SMB server did not stop";
    }

    void startServer() {
        restartedServer = ::fork();
        if (restartedServer == 0) {
            const std::string conf = "--configfile=" + environment("DRIVLET_TEST_SMB_CONF");
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::execlp("smbd", "smbd", "--foreground", conf.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(restartedServer, 0);
        ASSERT_TRUE(waitUntil(20, serverListens)) << "the SMB server did not start again";
    }

    TemporaryFolder folder{"drivlet-product"};
    std::string home;
    std::string data;
    std::string mediaPath;
    std::string publicPath;
    Share media;
    Share guest;
    std::vector<std::string> appEnvironment;
    pid_t appPid = -1;
    pid_t restartedServer = -1;
    ToolRun lastStatus;
};

// The private keyring's process, stopped and resumed on request, and resumed however the test
// ends, so that the keyring can be stopped afterwards.
class KeyringProcess {
  public:
    KeyringProcess() : pid_(std::stoi(environment("DRIVLET_TEST_KEYRING_PID"))) {}
    KeyringProcess(const KeyringProcess&) = delete;
    KeyringProcess& operator=(const KeyringProcess&) = delete;
    ~KeyringProcess() { ::kill(pid_, SIGCONT); }
    bool stop() const { return ::kill(pid_, SIGSTOP) == 0; }
    bool resume() const { return ::kill(pid_, SIGCONT) == 0; }

  private:
    pid_t pid_;
};

// The keyring stops answering just before a connect reads the saved password: the connect says
// so in words, with a reason that is not the account's, and sends the server no sign-in at all;
// once the keyring answers again the next connect mounts with the saved password.
TEST_F(ProductTest, AKeyringStoppedDuringAConnectSendsTheServerNoSignIn) {
    KeyringProcess keyring;
    appPid = startApp();
    ASSERT_GT(appPid, 0);
    ASSERT_TRUE(waitUntil(30, [&] { return controlSocketExists() || isGoneOrZombie(appPid); }));
    ASSERT_TRUE(controlSocketExists()) << "the application ended at start";
    ASSERT_TRUE(statusOf("Media").is_object()) << lastStatus.standardOutput;
    const int signInsBefore = loggedSignIns(false);
    ASSERT_GE(signInsBefore, 0);

    ASSERT_TRUE(keyring.stop());
    const ToolRun connect = cli({"connect", "Media", "--json", "--timeout", "30"});
    EXPECT_NE(connect.exitCode, 0);
    const json::Json answer = json::parse(connect.standardOutput);
    ASSERT_TRUE(answer.is_object()) << connect.standardOutput << connect.standardError;
    const std::string sentence =
        "Saved password could not be read: the keyring did not answer in time.";
    EXPECT_EQ(answer.at("error").at("message"), sentence) << connect.standardOutput;
    EXPECT_EQ(answer.at("error").at("reason"), "timed_out") << connect.standardOutput;
    const json::Json row = statusOf("Media");
    ASSERT_TRUE(row.is_object()) << lastStatus.standardOutput;
    EXPECT_EQ(row.at("last_error"), sentence) << json::dump(row);
    for (const std::string& text :
         {answer.at("error").at("message").get<std::string>(),
          row.at("last_error").get<std::string>(), connect.standardError}) {
        EXPECT_EQ(text.find_first_of("0123456789"), std::string::npos) << text;
    }
    // The server logs a sign-in before it answers it, and the connect answers only once its
    // mount has ended (the row's last error above is that mount's): every sign-in it sent is
    // in the log by now, as the second connect's are below as soon as it answers.
    EXPECT_EQ(loggedSignIns(false), signInsBefore) << "a sign-in went out without a password";
    EXPECT_FALSE(mountTableLists(mediaPath));

    ASSERT_TRUE(keyring.resume());
    const ToolRun again = cli({"connect", "Media", "--json", "--timeout", "30"});
    ASSERT_EQ(again.exitCode, 0) << again.standardOutput << again.standardError;
    EXPECT_EQ(readFile(mediaPath + "/greeting.txt"), "hello from the server\n");
    EXPECT_GT(loggedSignIns(false), signInsBefore);
    EXPECT_EQ(refusedSignIns(), 0);
}

// The keyring stopped before the start (as a desktop's hung keyring is): the start waits for it
// only its few seconds' deadline, and once the keyring answers again a connect uses the saved
// password in the same run of the application.
TEST_F(ProductTest, AKeyringStoppedAtStartIsAskedAgainOnceItAnswers) {
    KeyringProcess keyring;
    ASSERT_TRUE(keyring.stop());

    const auto began = std::chrono::steady_clock::now();
    appPid = startApp();
    ASSERT_GT(appPid, 0);
    ASSERT_TRUE(waitUntil(30, [&] { return controlSocketExists() || isGoneOrZombie(appPid); }));
    ASSERT_TRUE(controlSocketExists()) << "the application ended at start";
    const json::Json before = statusOf("Media");
    const double answeredAfter =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ASSERT_TRUE(before.is_object()) << lastStatus.standardOutput << lastStatus.standardError;
    EXPECT_EQ(before.at("mounted"), false);
    // The start's deadline for the keyring is 3 s; the rest is the start itself on a busy
    // machine. Waiting for the keyring's bus calls to time out took about 50 s.
    EXPECT_LT(answeredAfter, 13.0);

    ASSERT_TRUE(keyring.resume());
    const auto resumed = std::chrono::steady_clock::now();
    const ToolRun connect = cli({"connect", "Media", "--json", "--timeout", "20"});
    const double connectedAfter =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - resumed).count();
    ASSERT_EQ(connect.exitCode, 0) << connect.standardOutput << connect.standardError;
    EXPECT_EQ(json::parse(connect.standardOutput).at("result"), "mounted")
        << connect.standardOutput;
    EXPECT_LT(connectedAfter, 15.0);
    EXPECT_EQ(readFile(mediaPath + "/greeting.txt"), "hello from the server\n");
    // The application that started beside the stopped keyring mounted it.
    EXPECT_FALSE(isGoneOrZombie(appPid));
    EXPECT_EQ(processesNamed("Drivlet"), std::vector<pid_t>{appPid});
    std::cerr << "status answered " << answeredAfter << " s after the start; connect mounted "
              << connectedAfter << " s after the keyring resumed\n";
}

TEST_F(ProductTest, ConnectsReconnectsOpensURLsAndLeavesTheVolumesMountedWhenItStops) {
    appPid = startApp();
    ASSERT_GT(appPid, 0);
    ASSERT_TRUE(waitUntil(30, [&] { return controlSocketExists() || isGoneOrZombie(appPid); }));
    ASSERT_TRUE(controlSocketExists()) << "the application ended at start";

    // A connect from the command line mounts the registered share through the FUSE route.
    {
        const ToolRun connect = cli({"connect", "Media", "--json"});
        ASSERT_EQ(connect.exitCode, 0) << connect.standardOutput << connect.standardError;
        const json::Json answer = json::parse(connect.standardOutput);
        EXPECT_EQ(answer.at("result"), "mounted") << connect.standardOutput;
        EXPECT_EQ(answer.at("share").at("mount_path"), mediaPath) << connect.standardOutput;
        EXPECT_TRUE(mountTableLists(mediaPath));
        EXPECT_EQ(readFile(mediaPath + "/greeting.txt"), "hello from the server\n");
        ASSERT_GT(mountProcess(mediaPath), 0) << "no FUSE server for " << mediaPath;
        EXPECT_TRUE(isMounted("Media")) << lastStatus.standardOutput;
        // Mounting by hand resumed the share's reconnection.
        EXPECT_TRUE(waitUntil(10, [&] {
            return FileReconnectIntentStore(data + "/reconnection.json").load().empty();
        })) << readFile(data + "/reconnection.json");
    }

    // The volume's server process dies: the app mounts the share again without being asked.
    {
        const std::set<std::string> before = eventIds(media);
        ASSERT_TRUE(killAndWait(mountProcess(mediaPath), SIGKILL));
        ASSERT_TRUE(waitUntil(40, [&] {
            return !newEvents(media, before, "automatic", "mounted").empty() && isMounted("Media");
        })) << lastStatus.standardOutput;
        EXPECT_FALSE(newEvents(media, before, "automatic", "mounting").empty());
        EXPECT_EQ(readFile(mediaPath + "/greeting.txt"), "hello from the server\n");
    }

    // The server goes away, and the volume with it: the app waits and backs off between
    // attempts; once the server is back, the next attempt mounts the share.
    {
        const std::set<std::string> before = eventIds(media);
        ASSERT_NO_FATAL_FAILURE(stopServer());
        ASSERT_TRUE(killAndWait(mountProcess(mediaPath), SIGKILL));
        ASSERT_TRUE(waitUntil(20, [&] {
            const json::Json row = statusOf("Media");
            return row.is_object() && row.at("state") == "waiting" &&
                   row.at("retry_at").is_string();
        })) << lastStatus.standardOutput;
        EXPECT_EQ(statusOf("Media").at("mounted"), false);

        // Each failed attempt schedules the next one further away.
        ASSERT_TRUE(waitUntil(30, [&] {
            return newEvents(media, before, "automatic", "retryScheduled").size() >= 3;
        })) << readFile(data + "/connection-events.json");
        const auto retries = newEvents(media, before, "automatic", "retryScheduled");
        double previousDelay = 0;
        for (const json::Json& retry : retries) {
            const double delay = retry.at("retryAt").get<double>() - retry.at("date").get<double>();
            EXPECT_GT(delay, previousDelay) << json::dump(retry);
            previousDelay = delay;
        }
        const auto failures = newEvents(media, before, "automatic", "mountFailed");
        ASSERT_GE(failures.size(), 2u);
        EXPECT_TRUE(failures.front().contains("reason")) << json::dump(failures.front());
        const json::Json row = statusOf("Media");
        EXPECT_EQ(row.at("state"), "waiting") << lastStatus.standardOutput;

        ASSERT_NO_FATAL_FAILURE(startServer());
        ASSERT_TRUE(waitUntil(40, [&] {
            return !newEvents(media, before, "automatic", "mounted").empty() && isMounted("Media");
        })) << lastStatus.standardOutput;
        EXPECT_EQ(readFile(mediaPath + "/greeting.txt"), "hello from the server\n");
    }

    // A drivlet URL opened by a second launch reaches the running copy, which mounts the guest
    // share.
    {
        EXPECT_FALSE(isMounted("Public")) << lastStatus.standardOutput;
        const ToolRun second = runTool(DRIVLET_APP, {"drivlet://connect?share=Public"});
        EXPECT_EQ(second.exitCode, 0) << second.standardError;
        ASSERT_TRUE(waitUntil(30, [&] { return isMounted("Public"); }))
            << lastStatus.standardOutput;
        EXPECT_EQ(readFile(publicPath + "/welcome.txt"), "guests welcome\n");
        EXPECT_FALSE(isGoneOrZombie(appPid)) << "the running copy ended";
    }

    // SIGTERM stops the app; its volumes stay mounted, and the next start finds them so.
    {
        const pid_t mediaServer = mountProcess(mediaPath);
        const pid_t publicServer = mountProcess(publicPath);
        ASSERT_GT(mediaServer, 0);
        ASSERT_GT(publicServer, 0);
        ASSERT_EQ(::kill(appPid, SIGTERM), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(appPid, &status, 0), appPid);
        appPid = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_FALSE(controlSocketExists());
        EXPECT_TRUE(mountTableLists(mediaPath));
        EXPECT_TRUE(mountTableLists(publicPath));
        EXPECT_EQ(readFile(mediaPath + "/greeting.txt"), "hello from the server\n");
        EXPECT_EQ(readFile(publicPath + "/welcome.txt"), "guests welcome\n");

        appPid = startApp();
        ASSERT_GT(appPid, 0);
        ASSERT_TRUE(waitUntil(30, [&] { return controlSocketExists() || isGoneOrZombie(appPid); }));
        ASSERT_TRUE(controlSocketExists()) << "the application ended at start";
        EXPECT_TRUE(waitUntil(15, [&] { return isMounted("Media") && isMounted("Public"); }))
            << lastStatus.standardOutput;
        // The same volumes, not new ones.
        EXPECT_EQ(mountProcess(mediaPath), mediaServer);
        EXPECT_EQ(mountProcess(publicPath), publicServer);

        ASSERT_EQ(::kill(appPid, SIGTERM), 0);
        ASSERT_EQ(::waitpid(appPid, &status, 0), appPid);
        appPid = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
}

// Eight links to a share whose saved password the server refuses, handed over by one second
// launch: the server sees one sign-in, and the app does not try the password again by itself.
TEST_F(ProductTest, EightLinksWithARefusedPasswordSignInOnceAndLeaveTheShareToItsUser) {
    KeychainCredentialStore(std::string(applicationKeychainService))
        .save(SecretString("not the password"), media.id);
    appPid = startApp();
    ASSERT_GT(appPid, 0);
    ASSERT_TRUE(waitUntil(30, [&] { return controlSocketExists() || isGoneOrZombie(appPid); }));
    ASSERT_TRUE(controlSocketExists()) << "the application ended at start";
    ASSERT_EQ(refusedSignIns(), 0);

    const ToolRun second =
        runTool(DRIVLET_APP, std::vector<std::string>(8, "drivlet://connect?share=Media"));
    EXPECT_EQ(second.exitCode, 0) << second.standardError;
    json::Json row;
    ASSERT_TRUE(waitUntil(30, [&] {
        row = statusOf("Media");
        return row.is_object() && row.at("state") == "needs_attention";
    })) << lastStatus.standardOutput;
    EXPECT_EQ(row.at("attention_reason"), "authentication") << json::dump(row);
    EXPECT_EQ(row.at("last_error"), "Could not mount this share at " + mediaPath +
                                        ". The server did not accept this account and password.")
        << json::dump(row);
    // Long enough for the attempts that once followed a refused mount, two seconds later and
    // then backing off.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    EXPECT_EQ(settledRefusedSignIns(1), 1);
    EXPECT_FALSE(mountTableLists(mediaPath));
    // The activity log keeps the server's own words.
    const std::vector<json::Json> failures = newEvents(media, {}, "manual", "mountFailed");
    ASSERT_EQ(failures.size(), 1u) << readFile(data + "/connection-events.json");
    EXPECT_EQ(failures.front().at("commandOutput"),
              "session setup failed: NT_STATUS_LOGON_FAILURE");
}

}  // namespace
}  // namespace drivlet::testing
