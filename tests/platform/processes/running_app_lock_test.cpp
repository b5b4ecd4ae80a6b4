// The running-application lock between real processes: held for the holder's life, by the
// holder alone, in a folder of the user's own, across network namespaces.

#include "platform/processes/running_app_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/posix_error.hpp"
#include "support/reporting_child.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet::platform {
namespace {

using drivlet::testing::TemporaryFolder;

using drivlet::testing::asAnotherUser;
using drivlet::testing::ReportingChild;

// Each test gets a fresh folder and a place inside it. The folder member comes first because the
// place's paths are built from it, and it is destroyed last, after anything a test body held in
// it.
class RunningAppLockTest : public ::testing::Test {
  protected:
    TemporaryFolder folder{"drivlet-app-lock"};
    RunningAppPlace place{folder / "running.lock", folder / "handover.sock", ""};

    // Whether a connection to the hand-over socket is taken.
    bool answers() { return connectToRunningApp(place.socketPath).valid(); }
};

TEST_F(RunningAppLockTest, HeldForTheHoldersLifeAndOnlyOnce) {
    // Nothing has been created yet: a lock file that does not exist reads as not held, and asking
    // neither throws nor takes the lock.
    EXPECT_FALSE(RunningAppLock::isHeld(place.lockPath));
    EXPECT_FALSE(answers());
    {
        auto lock = RunningAppLock::acquire(place);
        ASSERT_TRUE(lock.has_value());
        EXPECT_TRUE(RunningAppLock::isHeld(place.lockPath));
        EXPECT_TRUE(RunningAppLock::isHeld(place.lockPath)) << "asking must not take it away";
        // A second attempt fails within the holder's own process too, and as an empty optional,
        // not an exception. A lock owned by the process as a whole, as fcntl record locks are,
        // would simply be granted again here.
        EXPECT_FALSE(RunningAppLock::acquire(place).has_value());
        EXPECT_EQ(drivlet::testing::modeOf(place.lockPath), 0600u);
        EXPECT_TRUE(std::filesystem::is_socket(place.socketPath));
        // Nobody accepts connections in this test. A stream connection succeeds once the kernel
        // has queued it at a listening socket, so this shows only that the holder listens.
        EXPECT_TRUE(answers());
    }
    EXPECT_FALSE(std::filesystem::exists(place.socketPath)) << "the socket goes with the lock";
    EXPECT_FALSE(RunningAppLock::isHeld(place.lockPath));
    EXPECT_FALSE(answers());
    // The lock file may have outlived the holder; what counts is that no one holds it, so the
    // place can be taken again.
    EXPECT_TRUE(RunningAppLock::acquire(place).has_value());
}

TEST_F(RunningAppLockTest, EachFolderHasALockOfItsOwn) {
    TemporaryFolder other{"drivlet-app-lock-other"};
    auto lock = RunningAppLock::acquire(place);
    ASSERT_TRUE(lock.has_value());
    const RunningAppPlace otherPlace{other / "running.lock", other / "handover.sock", ""};
    EXPECT_FALSE(RunningAppLock::isHeld(otherPlace.lockPath));
    // Both places are held at once by this one process, so the refusal of a second holder goes by
    // path and not by process.
    EXPECT_TRUE(RunningAppLock::acquire(otherPlace).has_value());
}

TEST_F(RunningAppLockTest, AnotherProcessHoldsItUntilItEndsAndItsSocketIsReplaced) {
    std::optional<RunningAppLock> held;  // the child's copy holds the child's lock
    ReportingChild child(
        [&] {
            // The result goes into the outer optional because a local one would be destroyed, and
            // the lock given up, as soon as this function returned.
            held = RunningAppLock::acquire(place);
            return held ? 'y' : 'n';
        },
        true);
    ASSERT_EQ(child.reported, 'y');
    EXPECT_TRUE(RunningAppLock::isHeld(place.lockPath));
    EXPECT_FALSE(RunningAppLock::acquire(place).has_value());
    EXPECT_TRUE(answers());
    child.end();  // killed: its socket file stays behind, nothing listens on it
    // A killed process runs no destructor, so the socket file stays, while the kernel closes its
    // descriptors and thereby frees the lock. The file's existence therefore says nothing about a
    // holder; only a connection or the lock does.
    EXPECT_TRUE(std::filesystem::is_socket(place.socketPath));
    EXPECT_FALSE(answers());
    EXPECT_FALSE(RunningAppLock::isHeld(place.lockPath));
    // Binding a socket to a name that exists fails, so taking the lock has to clear the dead
    // holder's socket file first. The connection below then reaches the new socket.
    auto lock = RunningAppLock::acquire(place);
    ASSERT_TRUE(lock.has_value());
    EXPECT_TRUE(answers());
}

TEST_F(RunningAppLockTest, ItsHoldersRecordIsReadWhileHeldAndReplacedByTheNext) {
    // Set before the child is started, so that the child's copy of the place carries this record
    // when it takes the lock.
    place.record = "/run/user/1000/drivlet\n";
    std::optional<RunningAppLock> held;
    ReportingChild child(
        [&] {
            held = RunningAppLock::acquire(place);
            return held ? 'y' : 'n';
        },
        true);
    ASSERT_EQ(child.reported, 'y');
    EXPECT_EQ(RunningAppLock::readHeld(place.lockPath), place.record);
    child.end();
    // The answer is an empty optional and not the dead holder's text: a record counts only while
    // its writer holds the lock.
    EXPECT_EQ(RunningAppLock::readHeld(place.lockPath), std::nullopt) << "no one holds it";

    // A shorter record leaves nothing of the longer one before it.
    place.record = "/home/a\n";
    // The new record has 8 characters and the old one 23. Written over the old text without
    // cutting the file, it would be followed by the remaining 15, "r/1000/drivlet" and its
    // newline.
    auto lock = RunningAppLock::acquire(place);
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(RunningAppLock::readHeld(place.lockPath), "/home/a\n");
    lock.reset();
    EXPECT_EQ(RunningAppLock::readHeld(place.lockPath), std::nullopt);
}

TEST_F(RunningAppLockTest, ChildProcessesDoNotInheritIt) {
    auto lock = RunningAppLock::acquire(place);
    ASSERT_TRUE(lock.has_value());
    pid_t child = -1;
    // The argument list takes pointers to writable characters, which string literals do not give,
    // hence the arrays.
    char sleepProgram[] = "/bin/sleep";
    char duration[] = "30";
    char* argv[] = {sleepProgram, duration, nullptr};
    // No file actions are passed, so the child keeps whatever descriptor is not marked
    // close-on-exec, the lock's and the socket's included.
    ASSERT_EQ(::posix_spawn(&child, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
    // This process lets go first. If the lock or the socket still shows as taken after that, a
    // descriptor in the child is what keeps it.
    lock.reset();
    // The kernel lets the spawning process go on as soon as the child's exec has replaced its
    // memory, a moment before it closes the child's close-on-exec descriptors. A child that
    // kept them would hold the lock for the whole 30 s of its sleep; one that did not lets go
    // within that moment.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Both have to be free before the loop ends early, since the lock file and the listening
    // socket are separate descriptors that the exec closes one after the other.
    while ((RunningAppLock::isHeld(place.lockPath) || answers()) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Signal 0 delivers nothing and only asks whether the process exists. Had the child already
    // ended, its descriptors would be gone anyway and the checks below would prove nothing.
    ASSERT_EQ(::kill(child, 0), 0) << "the child still runs";
    EXPECT_FALSE(RunningAppLock::isHeld(place.lockPath));
    EXPECT_FALSE(answers());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST_F(RunningAppLockTest, APlaceThatIsNotTheUsersOwnIsRefusedAndSaysWhy) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        const char* said;  // part of the refusal
    };
    const std::string lockPath = place.lockPath;
    const std::string socketPath = place.socketPath;
    const std::string path = folder.path().string();
    // The preparations capture the paths by reference and run later, one per round of the loop.
    // The order matters at the end: the last case leaves a regular file at the socket's name,
    // which is checked after the loop.
    const std::vector<Case> cases = {
        {"folder open to others", [&] { ::chmod(path.c_str(), 0755); }, "is open to other users"},
        {"folder open to the group", [&] { ::chmod(path.c_str(), 0770); }, "(mode 0770)"},
        {"lock file a link",
         [&] { std::filesystem::create_symlink(folder / "elsewhere", lockPath); },
         "is a symbolic link"},
        {"lock file a folder", [&] { std::filesystem::create_directory(lockPath); },
         "not a file of this user's own"},
        {"a file at the socket's name",
         [&] { ::close(::open(socketPath.c_str(), O_CREAT | O_WRONLY, 0600)); },
         "Something other than a socket"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ::chmod(path.c_str(), 0700);
        // Every case starts from a closed, empty place, so that only its own preparation can cause
        // the refusal. For a symbolic link this removes the link itself, not what it points to.
        std::filesystem::remove_all(lockPath);
        std::filesystem::remove_all(socketPath);
        testCase.prepare();
        try {
            // The refusal has to come as an exception. An empty optional would mean that another
            // holder has the lock, and would end in the failure on the next line as well.
            RunningAppLock::acquire(place);
            ADD_FAILURE() << "taken";
        } catch (const UnsafeRunningAppPlaceError& error) {
            EXPECT_NE(error.description().find(testCase.said), std::string::npos)
                << error.description();
        }
        // Asking about such a place gives a plain no, even where the lock path is a link or a
        // folder.
        EXPECT_FALSE(RunningAppLock::isHeld(place.lockPath));
    }
    ::chmod(path.c_str(), 0700);
    EXPECT_TRUE(std::filesystem::is_regular_file(socketPath)) << "what is in the way stays";

    // Only root can give a folder away. The leftovers are removed and the mode is back at 0700, so
    // the owner is the one thing wrong with the place.
    if (::geteuid() == 0) {
        std::filesystem::remove_all(lockPath);
        std::filesystem::remove_all(socketPath);
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        try {
            RunningAppLock::acquire(place);
            ADD_FAILURE() << "taken in a folder of another user";
        } catch (const UnsafeRunningAppPlaceError& error) {
            EXPECT_NE(error.description().find("belongs to user 65534"), std::string::npos)
                << error.description();
        }
    }
}

// Another user can neither take the place nor stand in it, so the user's own start finds it free.
TEST_F(RunningAppLockTest, AnotherUserCanNeitherTakeNorFillThePlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    ReportingChild child(
        asAnotherUser([&] {
            // Each letter names the first step that succeeded for the other user. Both steps need
            // access to the folder, which is closed to everyone but its owner.
            if (::open(place.lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600) >= 0) return 'l';
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // The address starts zeroed and the copy stops one byte short of its end, so the path
            // stays terminated whatever its length.
            std::strncpy(address.sun_path, place.socketPath.c_str(), sizeof address.sun_path - 1);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
                return 's';
            return 'n';
        }),
        true);
    EXPECT_EQ(child.reported, 'n') << "l: it opened the lock file, s: it bound the socket";
    EXPECT_FALSE(RunningAppLock::isHeld(place.lockPath));
    // The failed attempts left nothing behind that the owner would have to clear or would be
    // refused for.
    EXPECT_TRUE(RunningAppLock::acquire(place).has_value());
}

// A file lock is no network name: a process in a network namespace of its own sees the lock of
// this one and cannot take it.
TEST_F(RunningAppLockTest, AProcessInAnotherNetworkNamespaceFindsItTaken) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    auto lock = RunningAppLock::acquire(place);
    ASSERT_TRUE(lock.has_value());
    ReportingChild child(
        [&] {
            // The exclamation mark means that the namespace could not be made, so the lock was not
            // tested at all.
            if (::unshare(CLONE_NEWNET) != 0) return '!';
            if (!RunningAppLock::isHeld(place.lockPath)) return 'f';
            if (RunningAppLock::acquire(place)) return 't';
            // A UNIX socket bound to a path is found through the file system and can be reached
            // from another network namespace; an abstract socket name could not.
            return connectToRunningApp(place.socketPath).valid() ? 'y' : 'c';
        },
        false);
    EXPECT_EQ(child.reported, 'y')
        << "f: it read the lock as free, t: it took it, c: it could not reach the socket";
}

}  // namespace
}  // namespace drivlet::platform
