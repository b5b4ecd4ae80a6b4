// The application's client of the mount-folder daemon against the daemon's own code serving a
// temporary socket in this process.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "helpers/folder/folder_test_support.hpp"
#include "library/mount_failure.hpp"
#include "mount/folders/folder_helper_probe.hpp"
#include "mount/folders/folder_helper_request.hpp"
#include "mount/folders/system_mount_folder_preparer.hpp"

namespace drivlet {
namespace {

constexpr const char* kNotListening =
    "Mount folder helper is turned on, but nothing listens on its socket, so it cannot start. "
    "Turn it off and on in Drivlet Settings, or give this share a Custom location.";
constexpr const char* kClosedWithoutAnswer =
    "Mount folder helper closed the connection without answering: it serves only the installed "
    "copy of Drivlet as it was when it started. If Drivlet was installed again since, quit it and "
    "start it again; otherwise turn the helper off and on in Drivlet Settings.";

// The message of the MountFailure the request ends with ("" on success, "cancelled").
std::string sendAndDescribe(const std::string& socket, const std::vector<std::string>& names,
                            double limit = 5.0, std::stop_token stop = {}) {
    try {
        FolderHelperRequest(socket, limit).send(names, stop);
        return "";
    } catch (const MountFailure& failure) {
        EXPECT_EQ(failure.reason(), ConnectionEventReason::authorizationRequired);
        return failure.message();
    } catch (const CancellationError&) {
        return "cancelled";
    }
}

TEST(FolderClientDaemonTest, PreparesFoldersEndToEnd) {
    testing::InProcessDaemon daemon;
    const std::string socket = daemon.socketPath();
    // The application runs as a regular account; the daemon hands the folders to it.
    const int status = testing::runAsUser(4321, 4322, [&] {
        SystemMountFolderPreparer preparer(
            [] { return MountFolderHelperState::enabled; },
            [&](const std::vector<std::string>& names, std::stop_token stop) {
                FolderHelperRequest(socket, 5.0).send(names, stop);
            });
        preparer.prepare({"/Volumes/Media", "/Volumes/Photos"}, {});
        return 0;
    });
    ASSERT_EQ(status, 0);
    for (const char* name : {"Media", "Photos"}) {
        struct stat st {};
        ASSERT_EQ(::lstat(daemon.folder(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
    EXPECT_EQ(testing::runAsUser(4321, 4322,
                                 [&] {
                                     return sendAndDescribe(socket, {"New", "Media"}) ==
                                                    "Mount folder helper could not prepare the "
                                                    "folder. A mount folder appeared or already "
                                                    "exists. Refresh mount status and retry."
                                                ? 0
                                                : 1;
                                 }),
              0);
}

TEST(FolderClientDaemonTest, DaemonErrorsAndRefusalsBecomeTheirMessages) {
    testing::InProcessDaemon daemon;
    EXPECT_EQ(sendAndDescribe(daemon.socketPath(), {"A", "a"}),
              "Mount folder helper could not prepare the folder. Invalid or duplicate mount folder "
              "name.");
    // The daemon refuses a peer that is not the installed copy by closing the connection.
    daemon.ownVerifier.trusted = false;
    EXPECT_EQ(sendAndDescribe(daemon.socketPath(), {"A"}), kClosedWithoutAnswer);
    // Nothing listens: no socket, or a socket that nobody serves any more.
    testing::TemporaryFolder empty;
    EXPECT_EQ(sendAndDescribe(empty / "absent", {"A"}), kNotListening);
    {
        const std::string socket = empty / "run/helper";
        platform::bindServiceSocket(socket);  // closed at once: the file stays, no listener
        EXPECT_EQ(sendAndDescribe(socket, {"A"}), kNotListening);
    }
    // A socket whose folder others may change is not the helper's, whoever listens on it.
    {
        const std::string socket = empty / "open/helper";
        platform::UniqueFd listening = platform::bindServiceSocket(socket);
        ::chmod((empty / "open").c_str(), 0777);
        EXPECT_EQ(sendAndDescribe(socket, {"A"}),
                  "What answers on the mount folder helper's socket is not the helper: it does not "
                  "run as root, or the socket's folder is not root's alone. An administrator can "
                  "see why with:\nsystemctl status local.pondrix.Pondrix.MountFolderHelper.socket "
                  "local.pondrix.Pondrix.MountFolderHelper.service");
    }
    EXPECT_EQ(sendAndDescribe("relative", {"A"}),
              "Mount folder helper is unavailable. Check that it is enabled in Drivlet Settings.");
}

TEST(FolderClientDaemonTest, ASilentDaemonRunsIntoTheLimitOrTheCancellation) {
    // A socket that is listened on but never served.
    testing::TemporaryFolder folder;
    const std::string socket = folder / "run/helper";
    platform::UniqueFd listening = platform::bindServiceSocket(socket);
    EXPECT_EQ(sendAndDescribe(socket, {"A"}, 0.2),
              "Mount folder helper did not respond. Check that it is enabled in Drivlet Settings.");

    std::stop_source stop;
    std::jthread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.request_stop();
    });
    EXPECT_EQ(sendAndDescribe(socket, {"A"}, 5.0, stop.get_token()), "cancelled");
    // Cancelled before it started: no connection at all, even to a missing daemon.
    EXPECT_EQ(sendAndDescribe(folder / "absent", {"A"}, 5.0, stop.get_token()), "cancelled");

    const auto reply = probeHelperVersion(0.3, [&](bool legacy, double timeout) {
        return runFolderHelperProbe(socket, legacy, timeout);
    });
    EXPECT_EQ(reply, MountFolderHelperVersionReply::unreachable("The helper did not respond."));
}

TEST(FolderClientDaemonTest, VersionProbeAgainstTheDaemon) {
    testing::InProcessDaemon daemon;
    const auto probe = [&](const std::string& socket) {
        return probeHelperVersion(3.0, [&](bool legacy, double timeout) {
            return runFolderHelperProbe(socket, legacy, timeout);
        });
    };
    EXPECT_EQ(probe(daemon.socketPath()), MountFolderHelperVersionReply::reported("3", 2));
    daemon.ownVerifier.verifiedBudget = 1;  // accepted, then unverified for the message
    EXPECT_EQ(probe(daemon.socketPath()), MountFolderHelperVersionReply::reported("unverified", 0));
    daemon.ownVerifier.verifiedBudget = -1;
    // The legacy attempt's empty request is answered in the daemon's domain.
    EXPECT_EQ(runFolderHelperProbe(daemon.socketPath(), true, 1.0),
              FolderHelperProbeResult::answered());

    // Refused on every attempt, as a daemon failing the peer check would be.
    daemon.ownVerifier.trusted = false;
    EXPECT_EQ(probe(daemon.socketPath()), MountFolderHelperVersionReply::connectionFailed(
                                              "The helper connection was interrupted."));
    testing::TemporaryFolder empty;
    EXPECT_EQ(probe(empty / "absent"),
              MountFolderHelperVersionReply::notListening("The helper connection was refused."));
}

}  // namespace
}  // namespace drivlet
