// The application beside the volumes it mounted, as a user meets them: the application of a
// copy of the bundle, on the offscreen platform, over the scratch home of with_scratch_home.sh,
// beside the private smbd of with_smbd.sh, in the test's own network, mount and PID namespaces.
// Its library holds guest shares of the server's public share, each at a folder of its own, with
// automatic reconnection off, so that only drivlet-cli mounts them.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/uuid.hpp"
#include "cli/tool_run.hpp"
#include "e2e/e2e_support.hpp"
#include "library/library_document.hpp"
#include "library/library_document_codec.hpp"
#include "library/share.hpp"
#include "platform/places/app_paths.hpp"
#include "support/private_smbd.hpp"

namespace drivlet::testing {
namespace {

class VolumesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DRIVLET_REQUIRE_SERVER_KEYRING_AND_SCRATCH_HOME(home);
        // The volumes' servers outlive the application that started them; they come to this
        // process, which reaps them.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

        // A copy of the bundle, whose files this test may take away: hard links beside the
        // build's own.
        std::string pattern = std::string(DRIVLET_BINARY_DIR) + "/e2e-volumes-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        copyFolder = pattern;
        const fs::path built = fs::path(DRIVLET_APP).parent_path().parent_path().parent_path();
        bundle = copyFolder + "/" + built.filename().string();
        fs::copy(built, bundle, fs::copy_options::recursive | fs::copy_options::create_hard_links);

        const std::string data = app_paths::dataFolder();
        fs::create_directories(data);
        fs::permissions(data, fs::perms(0700));
        const std::string server = environment("DRIVLET_TEST_SMB_HOST");
        std::vector<Share> shares;
        for (const std::string name : {"Public", "Corner"}) {
            const std::string path = home + "/Mounts/" + name;
            fs::create_directories(path);
            paths.push_back(path);
            shares.emplace_back(Uuid::random(), name, server,
                                environment("DRIVLET_TEST_SMB_GUEST_SHARE"), "guest", name, false,
                                path, std::nullopt, ShareConnectAs::guest);
        }
        fs::permissions(home + "/Mounts", fs::perms(0700));
        writeFile(fs::path(data) / "library.json",
                  LibraryDocumentCodec::encode(LibraryDocument(shares, {})), fs::perms(0600));
        writeFile(environment("DRIVLET_TEST_SMB_GUEST_SHARE_PATH") + "/welcome.txt",
                  "guests welcome\n");
    }

    void TearDown() override {
        if (appPid > 0 && !isGoneOrZombie(appPid)) ::kill(appPid, SIGKILL);
        if (appPid > 0) ::waitpid(appPid, nullptr, 0);
        for (const std::string& path : paths)
            if (mountTableLists(path)) runTool("/usr/bin/fusermount3", {"-u", "-z", path});
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (HasFailure()) std::cerr << "--- the application's output:\n" << readFile(log);
        std::error_code ignored;
        fs::remove(log, ignored);
        if (!copyFolder.empty()) fs::remove_all(copyFolder, ignored);
    }

    // Starts the application of the copy, as a user without a display would, and waits until
    // it serves drivlet-cli.
    void startApp() {
        appPid = spawnOffscreen(bundle + "/Contents/MacOS/Drivlet", log);
        ASSERT_GT(appPid, 0);
        ASSERT_TRUE(waitUntil(30, [&] {
            return hasControlSocket(app_paths::controlFolder()) || isGoneOrZombie(appPid);
        }));
        ASSERT_TRUE(hasControlSocket(app_paths::controlFolder())) << "the application ended";
    }

    ToolRun cli(const std::vector<std::string>& arguments) {
        return runTool(bundle + "/Contents/MacOS/" + fs::path(DRIVLET_CLI).filename().string(),
                       arguments);
    }

    bool isMounted(const std::string& name) {
        ToolRun status = cli({"status", "--json"});
        return isMountedRow(shareRow(status, name));
    }

    // Connects the share by drivlet-cli: the reply, which the test expects to say "mounted" at
    // the share's folder, whose server's welcome then reads.
    void connects(const std::string& name, const std::string& path) {
        const ToolRun connect = cli({"connect", name, "--json"});
        ASSERT_EQ(connect.exitCode, 0) << connect.standardOutput << connect.standardError;
        const json::Json answer = json::parse(connect.standardOutput);
        EXPECT_EQ(answer.at("result"), "mounted") << connect.standardOutput;
        EXPECT_EQ(answer.at("share").at("mount_path"), path) << connect.standardOutput;
        EXPECT_EQ(readFile(path + "/welcome.txt"), "guests welcome\n");
    }

    std::string home;
    std::string copyFolder;
    std::string bundle;
    std::string log =
        fs::temp_directory_path() / ("drivlet-e2e-volumes-" + std::to_string(::getpid()) + ".log");
    std::vector<std::string> paths;
    pid_t appPid = -1;
};

// The client of a mounted share is killed: the share reads as unmounted while its dead volume
// stays on the folder, and drivlet-cli connect mounts it again, as reconnection would, clearing
// the dead volume first.
TEST_F(VolumesTest, AShareWhoseClientWasKilledConnectsAgain) {
    ASSERT_NO_FATAL_FAILURE(startApp());
    const std::string& path = paths[0];
    ASSERT_NO_FATAL_FAILURE(connects("Public", path));
    const pid_t server = mountProcess(path);
    ASSERT_GT(server, 0);
    ASSERT_EQ(::kill(server, SIGKILL), 0);
    ASSERT_TRUE(waitUntil(20, [&] { return !isMounted("Public"); }));
    EXPECT_TRUE(mountTableLists(path)) << "the dead volume left the kernel's table";

    ASSERT_NO_FATAL_FAILURE(connects("Public", path));
    EXPECT_NE(mountProcess(path), server);
    EXPECT_TRUE(isMounted("Public"));
}

// The volume question program of the running copy is removed (the copy uninstalled or moved):
// a connect, whose mounted root is still read before the volume counts as mounted, mounts all
// the same.
TEST_F(VolumesTest, ConnectsAfterTheQuestionProgramWasRemovedWhileItRan) {
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_NO_FATAL_FAILURE(connects("Public", paths[0]));
    ASSERT_TRUE(fs::remove(bundle + "/Contents/Helpers/DrivletDiskQuestions"));
    ASSERT_NO_FATAL_FAILURE(connects("Corner", paths[1]));
    EXPECT_TRUE(isMounted("Public"));
    EXPECT_TRUE(isMounted("Corner"));
}

}  // namespace
}  // namespace drivlet::testing
