// The control folder and socket path a start checks before it runs: each one it cannot serve at
// is refused with a sentence that names the path and what is wrong with it.

#include "control/control_place.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "control/control_paths.hpp"
#include "platform/system/unique_fd.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet {
namespace {

using testing::TemporaryFolder;

// A socket listening at `path` for as long as the descriptor lives.
platform::UniqueFd listenAt(const std::string& path) {
    // The path and its terminator must fit in sun_path, because strcpy copies without checking the
    // length.
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    // EXPECT rather than ASSERT, because ASSERT returns nothing and so cannot be used in a
    // function that returns a descriptor. bind is what creates the socket file.
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    EXPECT_EQ(::listen(fd.get(), 4), 0);
    return fd;
}

// Table-driven: each case prepares a folder and socket path of its own, then prepareControlPlace
// judges them. A case without an expected sentence must end with a real folder in place; any other
// must give a problem containing that sentence.
TEST(ControlPlaceTest, EachPlaceThatCannotServeIsNamedWithWhatIsWrong) {
    TemporaryFolder scratch{"drivlet-control-place"};
    const std::string elsewhere = scratch / "elsewhere";
    // The folder link points at a folder that exists, so what is refused is the link itself and
    // not a missing target.
    std::filesystem::create_directory(elsewhere);
    struct Case {
        std::string name;
        // Runs when only the parent of `folder` exists; a case that needs the folder itself has to
        // make it.
        std::function<void(const std::string& folder, const std::string& socket)> setUp;
        // What the sentence says after the path; none: the place serves.
        std::optional<std::string> expected;
        // Giving a folder to another user takes root, so such a case is skipped for anyone else.
        bool needsRoot = false;
    };
    // Keeps the last case's descriptor open past its setUp; if it closed there, nothing would
    // answer on the socket when the place is checked.
    std::vector<platform::UniqueFd> listeners;
    // FOLDER and SOCKET stand for paths that are known only once the loop below has chosen them.
    const std::vector<Case> cases = {
        {"missing folder", [](const std::string&, const std::string&) {}, std::nullopt},
        {"folder open to others",
         [](const std::string& folder, const std::string&) { ::mkdir(folder.c_str(), 0755); },
         std::nullopt},
        {"link folder",
         [&](const std::string& folder, const std::string&) {
             ::symlink(elsewhere.c_str(), folder.c_str());
         },
         "FOLDER is a symbolic link (to " + elsewhere + "); Drivlet does not follow it."},
        {"file folder",
         [](const std::string& folder, const std::string&) { std::ofstream{folder}; },
         "FOLDER is a regular file, not a folder;"},
        {"another user's folder",
         [](const std::string& folder, const std::string&) {
             ::mkdir(folder.c_str(), 0700);
             // A failed ASSERT in a lambda leaves only the lambda; the loop still goes on to check
             // the place.
             ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
         },
         "FOLDER belongs to user 65534", true},
        {"folder at the socket",
         [](const std::string& folder, const std::string& socket) {
             ::mkdir(folder.c_str(), 0700);
             ::mkdir(socket.c_str(), 0700);
         },
         "SOCKET is a folder, not a socket;"},
        {"file at the socket",
         [](const std::string& folder, const std::string& socket) {
             ::mkdir(folder.c_str(), 0700);
             // The braces make a temporary that creates an empty file and closes it. With
             // parentheses the line would declare a variable named socket.
             std::ofstream{socket};
         },
         "SOCKET is a regular file, not a socket;"},
        {"link at the socket",
         [&](const std::string& folder, const std::string& socket) {
             ::mkdir(folder.c_str(), 0700);
             ::symlink((elsewhere + "/x.sock").c_str(), socket.c_str());
         },
         "SOCKET is a symbolic link (to " + elsewhere + "/x.sock), not a socket;"},
        {"a socket nothing answers on",
         [](const std::string& folder, const std::string& socket) {
             ::mkdir(folder.c_str(), 0700);
             // Closing the descriptor leaves the socket file behind, so the path exists but a
             // connection to it is refused.
             listenAt(socket);  // closed at once
         },
         std::nullopt},
        {"a socket another copy serves",
         [&](const std::string& folder, const std::string& socket) {
             ::mkdir(folder.c_str(), 0700);
             listeners.push_back(listenAt(socket));
         },
         "Another Drivlet of yours already serves the control socket SOCKET"},
    };
    int index = 0;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        if (testCase.needsRoot && ::geteuid() != 0) continue;
        // Only cases that run are counted: "folder at the socket" gets place-5 as root, but
        // place-4 when the case before it is skipped.
        const std::string folder = scratch / ("place-" + std::to_string(index++) + "/drivlet");
        std::filesystem::create_directory(std::filesystem::path(folder).parent_path());
        const std::string socket = folder + "/control.sock";
        testCase.setUp(folder, socket);
        const auto problem = prepareControlPlace(folder, socket, ::geteuid());
        if (!testCase.expected) {
            EXPECT_EQ(problem, std::nullopt);
            // lstat does not follow links, so a link to a folder would fail here. For the missing
            // folder this also shows that the call made it.
            struct stat status {};
            ASSERT_EQ(::lstat(folder.c_str(), &status), 0);
            EXPECT_TRUE(S_ISDIR(status.st_mode));
            continue;
        }
        ASSERT_TRUE(problem.has_value());
        std::string expected = *testCase.expected;
        // Puts the real path in place of the first occurrence of each word: "FOLDER is a regular
        // file" becomes ".../place-3/drivlet is a regular file".
        for (const auto& [word, path] : {std::pair<std::string, std::string>{"FOLDER", folder},
                                         {"SOCKET", socket}}) {
            if (const auto at = expected.find(word); at != std::string::npos)
                expected.replace(at, word.size(), path);
        }
        // A substring is enough, so the table may leave out how a sentence begins or ends.
        EXPECT_NE(problem->find(expected), std::string::npos) << *problem;
    }
}

TEST(ControlPlaceTest, AMissingFolderIsMadeForTheUserAlone) {
    TemporaryFolder scratch{"drivlet-control-place"};
    // The test makes neither "run" nor "drivlet", so the call has to make the parent as well.
    const std::string folder = scratch / "run/drivlet";
    EXPECT_EQ(prepareControlPlace(folder, folder + "/control.sock", ::geteuid()), std::nullopt);
    EXPECT_EQ(testing::modeOf(folder), 0700u);
}

TEST(ControlPlaceTest, ASocketPathTooLongForAnAddressIsRefused) {
    TemporaryFolder scratch{"drivlet-control-place"};
    // The name and "/control.sock" come to 113 bytes by themselves, over the limit of 103 wherever
    // the scratch folder lies.
    const std::string folder = scratch / std::string(100, 'f');
    const std::string socket = folder + "/control.sock";
    const auto problem = prepareControlPlace(folder, socket, ::geteuid());
    ASSERT_TRUE(problem.has_value());
    EXPECT_NE(problem->find("The control socket path " + socket + " is longer than 103 bytes"),
              std::string::npos)
        << *problem;
}

TEST(ControlPathsTest, ARunningCopysRecordGivesItsControlFolderOnlyWhenWhole) {
    EXPECT_EQ(ControlPaths::controlFolderOfRecord(ControlPaths::runningRecord("/run/user/7/drivlet")),
              "/run/user/7/drivlet");
    // Refused in turn: nothing at all, a line without a path, a path with no line feed as a write
    // cut short would leave, a relative path, two lines, and a path with a NUL in it. The explicit
    // length 5 keeps that NUL; without it the string would end at "/a".
    for (const std::string& record :
         {std::string(), std::string("\n"), std::string("/run/user/7/dri"),
          std::string("relative/drivlet\n"), std::string("/a\n/b\n"),
          std::string("/a\0b\n", 5)}) {
        EXPECT_EQ(ControlPaths::controlFolderOfRecord(record), std::nullopt) << record;
    }
}

}  // namespace
}  // namespace drivlet
