#pragma once
// What the end-to-end tests share: looking at the processes and mounts of their private
// namespaces, waiting for a condition, and giving the private network namespace a network.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "cli/tool_run.hpp"
#include "library/library_document.hpp"
#include "library/library_document_codec.hpp"
#include "library/share.hpp"
#include "platform/places/app_paths.hpp"
#include "support/private_smbd.hpp"

extern char** environ;

namespace drivlet::testing {

inline std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Whether `home` is the empty tmpfs that tests/cli/with_scratch_home.sh put over the home folder.
inline bool isScratchHome(const std::string& home) {
    struct statfs status {};
    const char* scratch = std::getenv("DRIVLET_SCRATCH_HOME");
    return scratch != nullptr && home == scratch && ::statfs(home.c_str(), &status) == 0 &&
           status.f_type == TMPFS_MAGIC;
}

// In the SetUp of a test that runs the application beside the private server and keyring, in
// the scratch home: checks all three are there and sets `home` to the scratch home.
#define DRIVLET_REQUIRE_SERVER_KEYRING_AND_SCRATCH_HOME(home)                             \
    do {                                                                                  \
        DRIVLET_REQUIRE_PRIVATE_SMBD();                                                   \
        ASSERT_FALSE(::drivlet::testing::environment("DRIVLET_TEST_KEYRING_PID").empty()) \
            << "run this test through tests/platform/with_keyring.sh";                    \
        (home) = ::drivlet::app_paths::homeFolder();                                      \
        if (!::drivlet::testing::isScratchHome(home))                                     \
            GTEST_SKIP() << "needs the scratch home of with_scratch_home.sh";             \
    } while (false)

// The unprivileged account that tests/e2e/with_installed_copy.sh made for the test.
struct InstalledCopyAccount {
    std::string user;
    uid_t uid = 0;
    std::string home;

    // `command` as the account runs it after a fresh login (through setpriv, with only the
    // login's variables and `variables`).
    std::vector<std::string> loginCommand(const std::vector<std::string>& command,
                                          const std::vector<std::string>& variables = {}) const {
        const std::string id = std::to_string(uid);
        std::vector<std::string> line{"/usr/bin/setpriv",
                                      "--reuid=" + id,
                                      "--regid=" + id,
                                      "--clear-groups",
                                      "--",
                                      "/usr/bin/env",
                                      "-i",
                                      "HOME=" + home,
                                      "USER=" + user,
                                      "LOGNAME=" + user,
                                      "PATH=/usr/local/bin:/usr/bin:/bin",
                                      "LANG=C.UTF-8",
                                      "TMPDIR=/tmp"};
        line.insert(line.end(), variables.begin(), variables.end());
        line.insert(line.end(), command.begin(), command.end());
        return line;
    }
};

// Starts the command line (its first word a full path) with no environment, its input from the
// descriptor `input` (from /dev/null when it is -1) and both outputs appended to `output`; its
// pid, or -1.
inline pid_t spawnLogged(const std::vector<std::string>& line, const std::string& output,
                         int input = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<std::string> words = line;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    char* envp[] = {nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// Reads the account from the script's environment; fails the test when it was not run through
// the script.
inline void readInstalledCopyAccount(InstalledCopyAccount& account) {
    ASSERT_FALSE(environment("DRIVLET_E2E_USER").empty())
        << "run this test through tests/e2e/with_installed_copy.sh";
    account.user = environment("DRIVLET_E2E_USER");
    account.uid = static_cast<uid_t>(std::stoul(environment("DRIVLET_E2E_UID")));
    account.home = "/home/" + account.user;
}

// The command line of a process, one string per argument; empty when it is gone.
inline std::vector<std::string> commandLine(const std::string& pid) {
    const std::string bytes = readFile("/proc/" + pid + "/cmdline");
    std::vector<std::string> arguments;
    std::string::size_type start = 0;
    while (start < bytes.size()) {
        const auto end = bytes.find('\0', start);
        arguments.push_back(bytes.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return arguments;
}

// Starts `program` with this process's environment on the offscreen platform, its input from
// /dev/null and both outputs appended to `log`; its pid, or -1.
inline pid_t spawnOffscreen(const std::string& program, const std::string& log) {
    std::vector<std::string> variables{"QT_QPA_PLATFORM=offscreen"};
    for (char** entry = environ; *entry != nullptr; ++entry) variables.emplace_back(*entry);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

inline bool isGoneOrZombie(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    return stat.empty() || stat.find(") Z") != std::string::npos;
}

// Every live process of the namespace for which `matches(pid)` holds.
inline std::vector<pid_t> processesWhere(const std::function<bool(const std::string&)>& matches) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string id = entry.path().filename().string();
        if (id.find_first_not_of("0123456789") != std::string::npos) continue;
        if (matches(id) && !isGoneOrZombie(std::stoi(id))) found.push_back(std::stoi(id));
    }
    return found;
}

// Every live process of the namespace whose command name is `name`.
inline std::vector<pid_t> processesNamed(const std::string& name) {
    return processesWhere([&](const std::string& id) {
        return readFile("/proc/" + id + "/stat").find(" (" + name + ") ") != std::string::npos;
    });
}

inline bool holdsFuseDevice(pid_t pid) {
    std::error_code error;
    for (const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unreadable;
        if (fs::read_symlink(entry.path(), unreadable) == "/dev/fuse") return true;
    }
    return false;
}

// The FUSE server of the volume at `mountPath`, or 0. The mount command's first process, which
// waits for the volume to appear, has the same command line but no FUSE device.
inline pid_t mountProcess(const std::string& mountPath) {
    for (const pid_t pid : processesNamed("rclone")) {
        const auto arguments = commandLine(std::to_string(pid));
        if (std::find(arguments.begin(), arguments.end(), mountPath) != arguments.end() &&
            holdsFuseDevice(pid))
            return pid;
    }
    return 0;
}

inline bool mountTableLists(const std::string& mountPath) {
    std::istringstream table(readFile("/proc/self/mountinfo"));
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string field;
        for (int index = 0; index < 5 && fields >> field; ++index) {
        }
        if (field == mountPath) return true;
    }
    return false;
}

// Polls until the condition holds or the seconds have passed; true when it held. Children that
// ended meanwhile are reaped.
inline bool waitUntil(double seconds, const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// Whether the application serves drivlet-cli from the control folder.
inline bool hasControlSocket(const std::string& controlFolder) {
    struct stat status {};
    return ::lstat((controlFolder + "/control.sock").c_str(), &status) == 0 &&
           S_ISSOCK(status.st_mode);
}

// The share's row of a `drivlet-cli status --json` run; null when the tool failed. A reply that
// cannot be read says why in the run's error output.
inline json::Json shareRow(ToolRun& status, const std::string& name) {
    if (status.exitCode != 0) return nullptr;
    try {
        const json::Json response = json::parse(status.standardOutput);
        for (const json::Json& row : response.at("shares"))
            if (row.at("name") == name) return row;
    } catch (const std::exception& error) {
        status.standardError += error.what();
    }
    return nullptr;
}

inline bool isMountedRow(const json::Json& row) {
    return row.is_object() && row.at("state") == "mounted" && row.at("mounted") == true;
}

// The connection events of one share, oldest first as the file keeps them.
inline std::vector<json::Json> connectionEvents(const std::string& dataFolder, const Share& share) {
    std::vector<json::Json> found;
    try {
        const json::Json document = json::parse(readFile(dataFolder + "/connection-events.json"));
        for (const json::Json& event : document.at("events"))
            if (event.at("shareID") == share.id.text()) found.push_back(event);
    } catch (const std::exception&) {
    }
    return found;
}

// The network namespace of with_smbd.sh holds only its loopback, which the application does not
// count as a network: reconnection would wait for one. A pair of linked interfaces with a default
// route gives it one, whose packets never leave the namespace.
inline void giveTheNamespaceANetwork() {
    std::set<std::string> links;
    std::istringstream devices(readFile("/proc/self/net/dev"));
    for (std::string line; std::getline(devices, line);)
        if (const auto colon = line.find(':'); colon != std::string::npos) {
            const auto start = line.find_first_not_of(' ');
            links.insert(line.substr(start, colon - start));
        }
    ASSERT_EQ(links, std::set<std::string>{"lo"}) << "not the private network namespace";
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"link", "add", "drivlet0", "type", "veth", "peer", "name",
                                   "drivlet1"},
          {"address", "add", "192.0.2.10/24", "dev", "drivlet0"},
          {"link", "set", "drivlet0", "up"},
          {"link", "set", "drivlet1", "up"},
          {"route", "add", "default", "via", "192.0.2.1", "dev", "drivlet0"}}) {
        const ToolRun ip = runTool("/sbin/ip", command);
        ASSERT_EQ(ip.exitCode, 0) << ip.standardError;
    }
}

// A further account in the private root of with_installed_copy.sh, made as the script makes its
// own: a line in the root's user and group databases and a home folder of its own. Refuses to
// run anywhere but in that root (an overlay over the machine's files, whose writes stay in
// memory), so that the machine's own user database is never touched.
inline void addInstalledCopyAccount(const std::string& user, uid_t uid,
                                    InstalledCopyAccount& account) {
    ASSERT_FALSE(environment("DRIVLET_E2E_USER").empty())
        << "run this test through tests/e2e/with_installed_copy.sh";
    struct statfs root {};
    constexpr decltype(root.f_type) overlayMagic = 0x794c7630;
    ASSERT_EQ(::statfs("/", &root), 0);
    ASSERT_EQ(root.f_type, overlayMagic) << "not the private root";
    ASSERT_NE(readFile("/etc/passwd").find("\n" + environment("DRIVLET_E2E_USER") + ":x:"),
              std::string::npos)
        << "not the private root";
    const std::string id = std::to_string(uid);
    std::ofstream(fs::path("/etc/passwd"), std::ios::app)
        << user << ":x:" << id << ":" << id << ":Drivlet test user:/home/" << user << ":/bin/sh\n";
    std::ofstream(fs::path("/etc/group"), std::ios::app) << user << ":x:" << id << ":\n";
    account.user = user;
    account.uid = uid;
    account.home = "/home/" + user;
    fs::create_directories(account.home);
    ASSERT_EQ(::chown(account.home.c_str(), uid, uid), 0);
    ASSERT_EQ(::chmod(account.home.c_str(), 0700), 0);
}

// What an account does with the installed copy in the private root of with_installed_copy.sh:
// commands, drivlet-cli and the application as that account, each with the environment of a
// fresh login; its library; its status as drivlet-cli reports it.
class InstalledCopySession {
  public:
    // `log` collects the application's output; the application starts through with_keyring.sh
    // (`withKeyring`), and where it is given passwords through the e2e_keyring_seed program
    // (`keyringSeed`). `variables` go to every command the account runs, after the login's own.
    InstalledCopySession(InstalledCopyAccount account, std::string log, std::string withKeyring,
                         std::string keyringSeed = {}, std::vector<std::string> variables = {})
        : data(app_paths::AppFolders::below(account.home).data),
          log(std::move(log)),
          account_(std::move(account)),
          withKeyring_(std::move(withKeyring)),
          keyringSeed_(std::move(keyringSeed)),
          variables_(std::move(variables)) {}
    InstalledCopySession(const InstalledCopySession&) = delete;
    InstalledCopySession& operator=(const InstalledCopySession&) = delete;
    ~InstalledCopySession() { stopApp(); }

    const InstalledCopyAccount& account() const { return account_; }
    // The process that runs the application, its keyring and bus; -1 when none was started.
    pid_t appChain() const { return chain_; }

    // The command line that runs `command` as the account, with the session's variables and
    // `variables`.
    std::vector<std::string> asUser(const std::vector<std::string>& command,
                                    const std::vector<std::string>& variables = {}) const {
        std::vector<std::string> all = variables_;
        all.insert(all.end(), variables.begin(), variables.end());
        return account_.loginCommand(command, all);
    }
    ToolRun run(const std::vector<std::string>& command) const {
        const std::vector<std::string> line = asUser(command);
        return runTool(line.front(), {line.begin() + 1, line.end()});
    }
    // drivlet-cli as the account finds it on the PATH.
    ToolRun cli(const std::vector<std::string>& arguments) const {
        std::vector<std::string> command{"drivlet-cli"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return run(command);
    }

    // A folder of the account's own (mode 0700), with every folder on the way below its home.
    void makeOwnFolder(const std::string& path) const {
        ASSERT_TRUE(path.starts_with(account_.home + "/")) << path;
        for (fs::path folder = path; folder != account_.home; folder = folder.parent_path()) {
            fs::create_directories(folder);
            ASSERT_EQ(::chown(folder.c_str(), account_.uid, account_.uid), 0) << folder;
            ASSERT_EQ(::chmod(folder.c_str(), 0700), 0) << folder;
        }
    }

    // The library the account saved, in its own data folder.
    void saveLibrary(const LibraryDocument& document) const {
        ASSERT_NO_FATAL_FAILURE(makeOwnFolder(data));
        const std::string file = data + "/library.json";
        writeFile(file, LibraryDocumentCodec::encode(document), fs::perms(0600));
        ASSERT_EQ(::chown(file.c_str(), account_.uid, account_.uid), 0);
    }

    // Starts `command` as the account inside the account's own session bus and keyring, with
    // `variables` besides the session's and `input` on its standard input, and waits until the
    // application it runs serves drivlet-cli.
    void startAppCommand(const std::vector<std::string>& command,
                         const std::vector<std::string>& variables = {},
                         const std::string& input = {}) {
        ASSERT_EQ(chain_, -1);
        std::vector<std::string> inKeyring{withKeyring_};
        inKeyring.insert(inKeyring.end(), command.begin(), command.end());
        int pipe[2] = {-1, -1};
        if (!input.empty()) {
            ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
        }
        chain_ = spawnLogged(asUser(inKeyring, variables), log, pipe[0]);
        if (!input.empty()) {
            ::close(pipe[0]);
            EXPECT_EQ(::write(pipe[1], input.data(), input.size()),
                      static_cast<ssize_t>(input.size()));
            ::close(pipe[1]);
        }
        ASSERT_GT(chain_, 0);
        ASSERT_TRUE(waitUntil(40, [&] { return controlSocketExists() || isGoneOrZombie(chain_); }))
            << account_.user << ": the application did not start";
        ASSERT_TRUE(controlSocketExists()) << account_.user << ": the application ended at start";
    }

    // Starts `program` as the account on the offscreen platform, inside the account's own session
    // bus and keyring, where `password` is saved first as the password of each of `shares`.
    void startApp(const std::string& program, const std::vector<Share>& shares,
                  const std::string& password) {
        ASSERT_FALSE(shares.empty());
        ASSERT_FALSE(keyringSeed_.empty());
        std::string ids;
        for (const Share& share : shares) ids += (ids.empty() ? "" : ",") + share.id.text();
        startAppCommand({keyringSeed_, ids,
                         // The keyring's folders are its own; the app keeps to the login's places.
                         "/usr/bin/env", "-u", "XDG_DATA_HOME", "-u", "XDG_CONFIG_HOME", "-u",
                         "XDG_CACHE_HOME", "HOME=" + account_.home, program},
                        {"QT_QPA_PLATFORM=offscreen"}, password);
    }

    // Ends the account's application as SIGTERM does (another account's copy runs on), then
    // waits for its keyring and bus to end with it.
    void stopApp() {
        if (chain_ <= 0) return;
        for (const pid_t pid : processesWhere([&](const std::string& id) {
                 std::error_code error;
                 const auto exe = fs::read_symlink("/proc/" + id + "/exe", error);
                 struct stat process {};
                 return !error && exe.filename() == "Drivlet" &&
                        ::stat(("/proc/" + id).c_str(), &process) == 0 &&
                        process.st_uid == account_.uid;
             }))
            ::kill(pid, SIGTERM);
        if (!waitUntil(30, [&] { return isGoneOrZombie(chain_); })) ::kill(chain_, SIGKILL);
        ::waitpid(chain_, nullptr, 0);
        chain_ = -1;
    }

    bool controlSocketExists() const {
        return hasControlSocket(
            app_paths::controlFolderFor(account_.uid, app_paths::runtimeRoot, account_.home)
                .value_or(data));
    }

    // Every share row of a `drivlet-cli status --json` run, by name; empty when the tool failed
    // (the run, in lastStatus, says why).
    std::map<std::string, json::Json> status() {
        lastStatus = cli({"status", "--json"});
        std::map<std::string, json::Json> rows;
        if (lastStatus.exitCode != 0) return rows;
        try {
            const json::Json response = json::parse(lastStatus.standardOutput);
            for (const json::Json& row : response.at("shares"))
                rows[row.at("name").get<std::string>()] = row;
        } catch (const std::exception& error) {
            lastStatus.standardError += error.what();
        }
        return rows;
    }
    // What the last status run said, for a failure's message.
    std::string lastStatusText() const {
        return std::to_string(lastStatus.exitCode) + " " + lastStatus.standardOutput +
               lastStatus.standardError;
    }

    const std::string data;  // the account's data folder
    const std::string log;
    ToolRun lastStatus;

  private:
    InstalledCopyAccount account_;
    std::string withKeyring_;
    std::string keyringSeed_;
    std::vector<std::string> variables_;
    pid_t chain_ = -1;
};

// The session of the account that tests/e2e/with_installed_copy.sh made for the test, the
// application's output going to /tmp/drivlet-app.log; fails the test when it was not run
// through the script.
inline void readInstalledCopySession(std::unique_ptr<InstalledCopySession>& session,
                                     std::string withKeyring, std::string keyringSeed = {},
                                     std::vector<std::string> variables = {}) {
    InstalledCopyAccount account;
    ASSERT_NO_FATAL_FAILURE(readInstalledCopyAccount(account));
    session = std::make_unique<InstalledCopySession>(std::move(account), "/tmp/drivlet-app.log",
                                                     std::move(withKeyring), std::move(keyringSeed),
                                                     std::move(variables));
}

}  // namespace drivlet::testing
