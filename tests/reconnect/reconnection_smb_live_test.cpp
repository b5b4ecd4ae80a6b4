// Automatic reconnection against a real SMB server: the private smbd that with_smbd.sh runs in
// this process's own network, mount and PID namespaces, the live mount service with its FUSE
// route, and the controller on virtual time. The source also joins the plain reconnection tests,
// where it compiles to nothing.

#ifdef DRIVLET_SMB_LIVE

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/clock.hpp"
#include "base/manual_executor.hpp"
#include "library/system_mount_table.hpp"
#include "mount/mount_service_doubles.hpp"
#include "mount/process/secure_process_runner.hpp"
#include "mount/routes/rclone_mount_command.hpp"
#include "mount/smb_mount_service.hpp"
#include "reconnect/connection_event_store.hpp"
#include "reconnect/file_reconnect_intent_store.hpp"
#include "reconnect/manual_reconnect_clock.hpp"
#include "reconnect/reconnection_controller.hpp"
#include "support/private_smbd.hpp"

namespace drivlet {
namespace {

namespace fs = std::filesystem;

std::string environment(const char* name) {
    // getenv gives null for an unset variable, and a std::string must not be built from null, so
    // unset reads as empty.
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A file that cannot be opened reads as empty text. killAndWait relies on this to notice that a
// process has left /proc.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The pid of the running process with this command name, or 0.
pid_t processNamed(const std::string& name) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string stat = readFile(entry.path().string() + "/stat");
        // A stat line reads "pid (name) state ...", so the state letter follows the marker
        // directly. In "812 (rclone) S 1" the 10-character marker is found at 3 and the state is
        // at 13.
        const std::string marker = " (" + name + ") ";
        const auto at = stat.find(marker);
        if (at == std::string::npos) continue;
        if (stat.compare(at + marker.size(), 1, "Z") == 0) continue;  // died already
        return static_cast<pid_t>(std::stoi(entry.path().filename().string()));
    }
    return 0;
}

// Kills the process and waits until it is gone or a zombie whose threads have all ended (a FUSE
// server's threads close the device one after another; only then is its volume dead).
void killAndWait(pid_t pid, int signal) {
    // processNamed returns 0 when it finds nothing, and kill(0, ...) would signal the test's own
    // process group.
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, signal), 0);
    const std::string proc = "/proc/" + std::to_string(pid);
    // At most 250 tries of 20 ms, about 5 s of real time, before the failure below.
    for (int tries = 0; tries < 250; ++tries) {
        std::error_code error;
        const auto threads = fs::directory_iterator(proc + "/task", error);
        // The error means the task folder is gone, and with it the process. Otherwise each entry
        // is one thread, and a count of 1 leaves only the main one, whose state decides.
        if (error || std::distance(threads, fs::directory_iterator()) <= 1) {
            const std::string stat = readFile(proc + "/stat");
            if (stat.empty() || stat.find(") Z") != std::string::npos) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "process " << pid << " did not end";
}

class ReconnectionSMBLiveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DRIVLET_REQUIRE_PRIVATE_SMBD();

        std::string pattern = std::string(DRIVLET_BINARY_DIR) + "/reconnect-live-XXXXXX";
        // mkdtemp fills in the X's in place. base is set only after it succeeds, so an empty base
        // tells TearDown that there is nothing to clean up.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base = pattern;
        fs::create_directory(base + "/scratch");
        ::chmod((base + "/scratch").c_str(), 0700);
        const std::string folder = base + "/share";
        fs::create_directory(folder);
        ::chmod(folder.c_str(), 0700);

        share = Share(Uuid::random(), "share", environment("DRIVLET_TEST_SMB_HOST"), "share",
                      environment("DRIVLET_TEST_SMB_USER"), "share", true, folder);
        // Saved under the share's random id, so the share has to be built first.
        credentials->save(SecretString(environment("DRIVLET_TEST_SMB_PASSWORD")), share.id);

        auto parts = SMBMountService::liveCollaborators(credentials);
        // One runner serves both the service and the rclone command made below.
        auto terminal = std::make_shared<SecureProcessRunner>();
        parts.runner = terminal;
        parts.destinations = std::make_shared<MountDestinations>(
            std::string(volumesDirectory),
            std::make_shared<service_doubles::TestFolderProbe>(base));
        parts.temporaryDirectory = base + "/scratch";
        // The cast gives null if the live table is of another type. It must also come before the
        // service is made, because parts is moved from there.
        parts.mountCommand = RcloneMountCommand::live(
            terminal, std::dynamic_pointer_cast<SystemMountTable>(parts.table));
        service = std::make_shared<SMBMountService>(std::move(parts));

        events = std::make_shared<ConnectionEventStore>(base + "/connection-events.json");
        controller = ReconnectionController::make(
            executor,
            {service, operations,
             std::make_shared<FileReconnectIntentStore>(base + "/reconnection.json"), events,
             clock},
            [] { return 0.5; });
    }

    void TearDown() override {
        if (base.empty()) return;
        if (controller) {
            // The controller goes before the volumes: while it still ran, it could take the
            // unmounts below for lost shares and mount them again.
            controller->stop();
            executor.runUntil([] { return false; }, 0.3);
            controller.reset();
            executor.runUntil([] { return false; }, 0.1);
        }
        for (const MountRecord& record : service->currentMounts({})) {
            // The trailing slash keeps the match to this test's own folder and leaves out a
            // sibling whose name merely begins the same way.
            if (record.path.starts_with(base + "/")) service->unmount(record, true, {});
        }
        std::error_code ignored;
        // Only after the unmounts, since removing the tree through a volume still mounted would
        // delete the server's files. The error code keeps a failed removal from throwing out of
        // the teardown.
        fs::remove_all(base, ignored);
    }

    // The limit is wider than in the tests with generated tools, as real mounts and refused
    // connections take their time here.
    bool waitFor(const std::function<bool()>& condition) {
        return executor.runUntil(condition, 60.0);
    }

    std::optional<ReconnectStatus> status() const {
        const auto found = controller->statuses->find(share.id);
        if (found == controller->statuses->end()) return std::nullopt;
        return found->second;
    }

    // What the app model's mount-status poll hands the controller.
    void observe() { controller->handle(ReconnectInput::observed(service->currentMounts({}))); }

    std::vector<std::string> kinds() const {
        std::vector<std::string> found;
        for (const ConnectionEvent& event : events->fetchEvents(share.id))
            found.emplace_back(toString(event.kind));
        return found;
    }

    const double wallStart = std::floor(wallDateNow());
    ManualExecutor executor;
    std::shared_ptr<ManualReconnectClock> clock =
        std::make_shared<ManualReconnectClock>(executor.clock(), wallStart);
    std::string base;
    Share share;
    std::shared_ptr<service_doubles::MemoryCredentials> credentials =
        std::make_shared<service_doubles::MemoryCredentials>();
    std::shared_ptr<SMBMountService> service;
    std::shared_ptr<MountOperationCoordinator> operations =
        std::make_shared<MountOperationCoordinator>();
    std::shared_ptr<ConnectionEventStore> events;
    std::shared_ptr<ReconnectionController> controller;
};

TEST_F(ReconnectionSMBLiveTest, AVolumeWhoseProcessDiedIsMountedAgainByItself) {
    // Mounted through the service before the controller starts, so this mount leaves no event and
    // the list at the end holds the remount alone.
    const MountRecord first = service->mount(share, {});
    // The temporary stream closes at the end of the statement, so the text is handed to the volume
    // before its process is killed.
    std::ofstream(first.path + "/before.txt") << "written before\n";

    const TaskHandle starting = spawn(executor, controller->start(LibraryDocument({share}, {})));
    ASSERT_TRUE(waitFor([&] { return starting.done(); }));
    controller->handle(ReconnectInput::networkAvailable(true));
    ASSERT_TRUE(waitFor([&] { return status() == ReconnectStatus::mounted(); }));

    // The mount table reads the volume as gone once it has been asked again: the observations
    // of the polls until then still show it.
    killAndWait(processNamed("rclone"), SIGKILL);
    // A real deadline, because virtual time stands still in this loop. The executor is not run
    // here either, so the new status has to come from handling the observation itself.
    const auto asked = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    observe();
    while (status() == ReconnectStatus::mounted() && std::chrono::steady_clock::now() < asked) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        observe();
    }
    ASSERT_EQ(status(), ReconnectStatus::waiting(wallStart + 2.0)) << status()->description();
    // Just short of the deadline nothing may change; the remaining 0.1 s makes up the full 2.0 s
    // and lets the attempt start.
    executor.advance(1.9);
    EXPECT_EQ(status(), ReconnectStatus::waiting(wallStart + 2.0));
    executor.advance(0.1);
    ASSERT_TRUE(waitFor([&] { return status() == ReconnectStatus::mounted(); }))
        << status()->description();
    // Reading the earlier file at the same path shows that the new volume serves the same share,
    // not the bare folder beneath it.
    EXPECT_EQ(readFile(first.path + "/before.txt"), "written before\n");
    ASSERT_TRUE(waitFor([&] { return kinds().size() >= 3; }));
    EXPECT_EQ(kinds(), (std::vector<std::string>{"retryScheduled", "mounting", "mounted"}));
}

TEST_F(ReconnectionSMBLiveTest, AttemptsBackOffWhileTheServerIsDownAndSucceedOnceItIsBack) {
    const TaskHandle starting = spawn(executor, controller->start(LibraryDocument({share}, {})));
    ASSERT_TRUE(waitFor([&] { return starting.done(); }));
    // The server has to be gone before the network is reported, or the first attempt could still
    // succeed.
    killAndWait(std::stoi(environment("DRIVLET_TEST_SMBD_PID")), SIGTERM);
    controller->handle(ReconnectInput::networkAvailable(true));
    ASSERT_TRUE(waitFor([&] { return status() == ReconnectStatus::waiting(wallStart + 2.0); }));

    // 2 s, then 4 s and 8 s after each refused attempt.
    double at = 2.0;
    // `at` is the due time counted from the start. The first round advances to 2 and expects the
    // next attempt at 2 + 4 = 6; the second advances by 4 to 6 and expects 6 + 8 = 14.
    for (const double delay : {4.0, 8.0}) {
        executor.advance(at - (clock->now().monotonic));
        at += delay;
        ASSERT_TRUE(waitFor([&] { return status() == ReconnectStatus::waiting(wallStart + at); }))
            << status()->description();
        // at() throws if the refused attempt left no failure text for the share.
        EXPECT_FALSE(controller->lastFailures->at(share.id).empty());
    }

    // The server comes back; the next attempt mounts.
    const pid_t server = ::fork();
    // The child becomes smbd. Only if that fails does it reach _exit, which ends it without
    // running the test program's exit handlers.
    if (server == 0) {
        const std::string conf = "--configfile=" + environment("DRIVLET_TEST_SMB_CONF");
        ::execlp("smbd", "smbd", "--foreground", conf.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Ready once a socket listens on 127.0.0.1:445 (0100007F:01BD in state 0A).
    const auto listening = [] {
        // Read afresh on each call, since the table changes while smbd starts. A listening socket
        // has no peer, hence the zero remote address in the pattern.
        std::istringstream table(readFile("/proc/net/tcp"));
        std::string line;
        while (std::getline(table, line))
            if (line.find(" 0100007F:01BD 00000000:0000 0A ") != std::string::npos) return true;
        return false;
    };
    // Up to 500 tries of 20 ms, about 10 s. Virtual time waits meanwhile: an attempt made before
    // the socket listens would be refused and push the next one further back.
    for (int tries = 0; tries < 500 && !listening(); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(listening());
    // From 6 to 14, the 8 s left over from the last refusal.
    executor.advance(at - clock->now().monotonic);
    ASSERT_TRUE(waitFor([&] { return status() == ReconnectStatus::mounted(); }))
        << status()->description();
    // The file comes from the server's side, so reading it shows that the folder is really the
    // mounted share.
    EXPECT_EQ(readFile(*share.mountAtPath + "/greeting.txt"), "hello from the server\n");

    // Let the server go again before the namespace ends.
    for (const MountRecord& record : service->currentMounts({}))
        if (record.path == *share.mountAtPath) service->unmount(record, true, {});
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
}

}  // namespace
}  // namespace drivlet

#endif  // DRIVLET_SMB_LIVE
