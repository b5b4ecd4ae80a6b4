// The control folder and socket path a start checks before it runs: each one it cannot serve at
// is refused with a sentence that names the path and what is wrong with it.

#include "control/place/control_place.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/manual_executor.hpp"
#include "control/place/control_paths.hpp"
#include "control/server/control_server.hpp"
#include "platform/places/app_paths.hpp"
#include "platform/system/unique_fd.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet {
namespace {

using testing::TemporaryFolder;

// A socket listening at `path` for as long as the descriptor lives.
platform::UniqueFd listenAt(const std::string& path) {
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    EXPECT_EQ(::listen(fd.get(), 4), 0);
    return fd;
}

// A listener at `path` whose queue is full: a connection that does not wait is refused with
// EAGAIN. The connections that fill it are kept in `held`.
platform::UniqueFd listenWithFullQueue(const std::string& path,
                                       std::vector<platform::UniqueFd>& held) {
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    EXPECT_EQ(::listen(fd.get(), 0), 0);
    for (int attempt = 0; attempt < 64; ++attempt) {
        platform::UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            EXPECT_EQ(errno, EAGAIN);
            return fd;
        }
        held.push_back(std::move(client));
    }
    ADD_FAILURE() << "the queue never filled";
    return fd;
}

// A program of user 65534 listening at a socket whose queue it lets fill, as a live listener's
// does for a moment while it is busy; told to, it takes what waits, and from then on every
// connection as it comes, with room in its queue for those that come before it takes them. Its
// socket is bound in `openFolder` and moved to `path`.
class MomentarilyFullListener {
  public:
    MomentarilyFullListener(const std::string& openFolder, const std::string& path) {
        int toChild[2];
        int fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return;
        const std::string bound = openFolder + "/listener.sock";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, bound.c_str());
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only calls that are safe in a child of a process with threads.
            char byte = 'n';
            const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
            const int filler = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0 &&
                ::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(listening, 0) == 0 &&
                ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                byte = 'y';
            [[maybe_unused]] ssize_t written = ::write(fromChild[1], &byte, 1);
            if (::read(toChild[0], &byte, 1) != 1 || ::listen(listening, 64) != 0) ::_exit(1);
            ::fcntl(listening, F_SETFL, O_NONBLOCK);
            while (true) {
                const int taken = ::accept(listening, nullptr, nullptr);
                if (taken < 0) break;
                ::close(taken);
            }
            ::fcntl(listening, F_SETFL, 0);
            written = ::write(fromChild[1], &byte, 1);
            while (true) {
                const int taken = ::accept(listening, nullptr, nullptr);
                if (taken >= 0) ::close(taken);
            }
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        toChild_ = platform::UniqueFd(toChild[1]);
        fromChild_ = platform::UniqueFd(fromChild[0]);
        char ready = '?';
        if (pid_ > 0 && ::read(fromChild_.get(), &ready, 1) == 1 && ready == 'y')
            ready_ = ::rename(bound.c_str(), path.c_str()) == 0;
    }
    ~MomentarilyFullListener() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    MomentarilyFullListener(const MomentarilyFullListener&) = delete;
    MomentarilyFullListener& operator=(const MomentarilyFullListener&) = delete;

    bool ready() const { return ready_; }

    // Takes what waits in its queue, the first time it is asked; returns once it has.
    void drain() {
        if (std::exchange(drained_, true)) return;
        char byte = 'd';
        ASSERT_EQ(::write(toChild_.get(), &byte, 1), 1);
        ASSERT_EQ(::read(fromChild_.get(), &byte, 1), 1);
    }

  private:
    pid_t pid_ = -1;
    platform::UniqueFd toChild_;
    platform::UniqueFd fromChild_;
    bool ready_ = false;
    bool drained_ = false;
};

// What the control server's start makes of a place, as its error kind; none when it listens.
std::optional<ControlServerStartError::Kind> serverStartAt(const std::string& socket) {
    ManualExecutor executor;
    ControlServer server(
        socket, ControlServer::peerUID,
        [](ControlRequest) -> Task<ControlResponse> { co_return ControlResponse{}; }, executor);
    try {
        server.start();
    } catch (const ControlServerStartError& error) {
        return error.kind();
    }
    server.stop();
    return std::nullopt;
}

std::string withPaths(std::string text, const std::string& folder, const std::string& socket) {
    for (const auto& [word, path] :
         {std::pair<std::string, std::string>{"FOLDER", folder}, {"SOCKET", socket}}) {
        if (const auto at = text.find(word); at != std::string::npos)
            text.replace(at, word.size(), path);
    }
    return text;
}

// One rule for the start, the control server and drivlet-cli: each place is judged alike by the
// read-only look drivlet-cli takes, by the start's preparation and by the server's start.
TEST(ControlPlaceTest, EachPlaceIsJudgedAlikeByTheStartTheServerAndTheClient) {
    using Finding = ControlPlaceFinding;
    using Kind = ControlServerStartError::Kind;
    TemporaryFolder scratch{"drivlet-control-place"};
    const std::string elsewhere = scratch / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    struct Case {
        std::string name;
        std::function<void(const std::string& folder, const std::string& socket)> setUp;
        // What the client's look finds, and what the start's preparation finds after it.
        Finding examined;
        Finding prepared;
        // What the sentence says; empty when the place serves.
        std::string sentence;
        // How the server's start fails; none: it listens.
        std::optional<Kind> serverFailure;
        bool needsRoot = false;
        // The folder's name, when not "drivlet".
        std::string folderName = "drivlet";
        // How often a look waits to look a second time: only at another user's socket that
        // refuses.
        int secondLooks = 0;
        // What happens while a look waits for its second look.
        std::function<void()> betweenLooks = [] {};
    };
    std::vector<platform::UniqueFd> listeners;
    std::unique_ptr<MomentarilyFullListener> busy;
    // Where another user may bind a socket.
    const std::string openFolder = scratch / "open";
    ::mkdir(openFolder.c_str(), 0777);
    ::chmod(openFolder.c_str(), 0777);
    ::chmod(scratch.path().c_str(), 0711);
    const auto makeFolder = [](const std::string& folder) { ::mkdir(folder.c_str(), 0700); };
    const std::vector<Case> cases = {
        {"missing folder", [](const std::string&, const std::string&) {}, Finding::missingFolder,
         Finding::free, "", std::nullopt},
        {"folder open to others",
         [](const std::string& folder, const std::string&) { ::mkdir(folder.c_str(), 0755); },
         Finding::free, Finding::free, "", std::nullopt},
        {"link folder",
         [&](const std::string& folder, const std::string&) {
             ::symlink(elsewhere.c_str(), folder.c_str());
         },
         Finding::linkedFolder, Finding::linkedFolder,
         "The control folder FOLDER is a symbolic link (to " + elsewhere +
             "); Drivlet does not follow it.",
         Kind::unsafeDirectory},
        {"file folder",
         [](const std::string& folder, const std::string&) { std::ofstream{folder}; },
         Finding::notAFolder, Finding::notAFolder,
         "The control folder FOLDER is a regular file, not a folder;", Kind::unsafeDirectory},
        {"another user's folder",
         [](const std::string& folder, const std::string&) {
             ::mkdir(folder.c_str(), 0700);
             ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
         },
         Finding::foreignFolder, Finding::foreignFolder,
         "The control folder FOLDER belongs to user 65534", Kind::unsafeDirectory, true},
        {"folder at the socket",
         [&](const std::string& folder, const std::string& socket) {
             makeFolder(folder);
             ::mkdir(socket.c_str(), 0700);
         },
         Finding::notASocket, Finding::notASocket, "SOCKET is a folder, not a socket;",
         Kind::notASocket},
        {"file at the socket",
         [&](const std::string& folder, const std::string& socket) {
             makeFolder(folder);
             std::ofstream{socket};
         },
         Finding::notASocket, Finding::notASocket, "SOCKET is a regular file, not a socket;",
         Kind::notASocket},
        {"link at the socket",
         [&](const std::string& folder, const std::string& socket) {
             makeFolder(folder);
             ::symlink((elsewhere + "/x.sock").c_str(), socket.c_str());
         },
         Finding::notASocket, Finding::notASocket,
         "SOCKET is a symbolic link (to " + elsewhere + "/x.sock), not a socket;",
         Kind::notASocket},
        {"a stale socket",
         [&](const std::string& folder, const std::string& socket) {
             makeFolder(folder);
             listenAt(socket);  // closed at once
         },
         Finding::stale, Finding::free, "", std::nullopt},
        {"a live socket",
         [&](const std::string& folder, const std::string& socket) {
             makeFolder(folder);
             listeners.push_back(listenAt(socket));
         },
         Finding::served, Finding::served,
         "Another Drivlet of yours already serves the control socket SOCKET", Kind::alreadyServed},
        {"a live socket with a full queue",
         [&](const std::string& folder, const std::string& socket) {
             makeFolder(folder);
             listeners.push_back(listenWithFullQueue(socket, listeners));
         },
         Finding::served, Finding::served,
         "Another Drivlet of yours already serves the control socket SOCKET", Kind::alreadyServed},
        {"a socket of another user's that accepts nothing",
         [&](const std::string& folder, const std::string& socket) {
             makeFolder(folder);
             // The file's owner is who bound it; its queue is full, so only the file tells,
             // and a listener that lets its queue fill for good serves nobody: its place is
             // taken back once a second look finds it refusing still.
             listeners.push_back(listenWithFullQueue(socket, listeners));
             ASSERT_EQ(::lchown(socket.c_str(), 65534, 65534), 0);
         },
         Finding::stale, Finding::free, "", std::nullopt, true, "drivlet", 1},
        {"another user's listener whose queue is full for a moment",
         [&](const std::string& folder, const std::string& socket) {
             makeFolder(folder);
             busy = std::make_unique<MomentarilyFullListener>(openFolder, socket);
             ASSERT_TRUE(busy->ready());
         },
         Finding::foreignListener, Finding::foreignListener,
         "listens at the control socket SOCKET; Drivlet does not start beside it.",
         Kind::alreadyServed, true, "drivlet", 1, [&] { busy->drain(); }},
        {"over-long socket path", [](const std::string&, const std::string&) {},
         Finding::pathTooLong, Finding::pathTooLong,
         "The control socket path SOCKET is longer than 103 bytes", Kind::pathTooLong, false,
         std::string(100, 'f')},
    };
    int index = 0;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        if (testCase.needsRoot && ::geteuid() != 0) continue;
        const std::string folder =
            scratch / ("place-" + std::to_string(index++) + "/" + testCase.folderName);
        std::filesystem::create_directory(std::filesystem::path(folder).parent_path());
        const ControlPlace place = ControlPlace::in(folder);
        testCase.setUp(place.folder, place.socket);
        const std::string expected = withPaths(testCase.sentence, place.folder, place.socket);

        // drivlet-cli's look changes nothing; only a look at another user's socket that
        // refuses waits, and looks again.
        int secondLooks = 0;
        const SecondLookWait wait = [&](std::chrono::milliseconds time) {
            ++secondLooks;
            EXPECT_EQ(time, kSecondLookAfter);
            testCase.betweenLooks();
            return true;
        };
        struct stat before {};
        const bool existed = ::lstat(place.socket.c_str(), &before) == 0;
        const ControlPlaceVerdict examined = examineControlPlace(place, ::geteuid(), wait);
        EXPECT_EQ(examined.finding, testCase.examined);
        EXPECT_EQ(secondLooks, testCase.secondLooks);
        struct stat after {};
        EXPECT_EQ(::lstat(place.socket.c_str(), &after) == 0, existed);
        if (existed) {
            EXPECT_EQ(after.st_ino, before.st_ino);
        }

        const ControlPlaceVerdict prepared =
            prepareControlPlace(place, ::geteuid(), MakeFolders::withParents, wait);
        EXPECT_EQ(prepared.finding, testCase.prepared);
        EXPECT_EQ(prepared.canServe(), expected.empty());
        if (expected.empty()) {
            EXPECT_EQ(prepared.sentence, "");
            EXPECT_EQ(testing::modeOf(place.folder), 0700u);
        } else {
            EXPECT_NE(prepared.sentence.find(expected), std::string::npos) << prepared.sentence;
            EXPECT_NE(examined.sentence.find(expected), std::string::npos) << examined.sentence;
            // What the start leaves where it cannot serve is left as it was.
            struct stat kept {};
            EXPECT_EQ(::lstat(place.socket.c_str(), &kept) == 0, existed);
            if (existed) {
                EXPECT_EQ(kept.st_ino, before.st_ino);
            }
        }

        EXPECT_EQ(serverStartAt(place.socket), testCase.serverFailure);
    }
}

TEST(ControlPlaceTest, AMissingFolderIsMadeForTheUserAlone) {
    TemporaryFolder scratch{"drivlet-control-place"};
    const std::string folder = scratch / "run/drivlet";
    EXPECT_TRUE(prepareControlPlace(ControlPlace::in(folder), ::geteuid()).canServe());
    EXPECT_EQ(testing::modeOf(folder), 0700u);
}

TEST(ControlPlaceTest, ASocketPathTooLongForAnAddressIsRefused) {
    TemporaryFolder scratch{"drivlet-control-place"};
    const std::string folder = scratch / std::string(100, 'f');
    const std::string socket = folder + "/control.sock";
    const ControlPlaceVerdict verdict = prepareControlPlace(ControlPlace::in(folder), ::geteuid());
    EXPECT_EQ(verdict.finding, ControlPlaceFinding::pathTooLong);
    EXPECT_NE(
        verdict.sentence.find("The control socket path " + socket + " is longer than 103 bytes"),
        std::string::npos)
        << verdict.sentence;
}

TEST(ControlPathsTest, ARunningCopysRecordGivesItsControlFolderOnlyWhenWhole) {
    EXPECT_EQ(
        ControlPaths::controlFolderOfRecord(ControlPaths::runningRecord("/run/user/7/drivlet")),
        "/run/user/7/drivlet");
    for (const std::string& record :
         {std::string(), std::string("\n"), std::string("/run/user/7/dri"),
          std::string("relative/drivlet\n"), std::string("/a\n/b\n"), std::string("/a\0b\n", 5)}) {
        EXPECT_EQ(ControlPaths::controlFolderOfRecord(record), std::nullopt) << record;
    }
}

// One join names a file in its folder, however many slashes the folder's name ends in: the
// control socket, the running-copy lock and the control folder below a runtime folder alike.
TEST(ControlPathsTest, ANameIsJoinedToItsFolderOneWayEverywhere) {
    TemporaryFolder scratch{"drivlet-control-paths"};
    const std::string root = scratch.path().string();
    const std::string uid = std::to_string(::getuid());
    ASSERT_EQ(::mkdir((root + "/" + uid).c_str(), 0700), 0);
    for (const std::string ending : {"", "/", "//"}) {
        const std::string folder = root + ending;
        SCOPED_TRACE(folder);
        EXPECT_EQ(app_paths::inFolder(folder, "library.json"), root + "/library.json");
        EXPECT_EQ(ControlPaths::socketURL(folder), root + "/control.sock");
        EXPECT_EQ(ControlPlace::in(folder).socket, root + "/control.sock");
        EXPECT_EQ(ControlPaths::runningLockURL(folder), root + "/running.lock");
        EXPECT_EQ(ControlPaths::handOverSocketURL(folder), root + "/handover.sock");
        EXPECT_EQ(app_paths::controlFolderFor(::getuid(), folder, std::nullopt),
                  root + "/" + uid + "/drivlet");
    }
    EXPECT_EQ(ControlPlace::in("/").socket, "/control.sock");
    EXPECT_EQ(ControlPlace::at("/control.sock").folder, "/");
    EXPECT_EQ(ControlPlace::at(root + "/control.sock"), ControlPlace::in(root));
}

}  // namespace
}  // namespace drivlet
