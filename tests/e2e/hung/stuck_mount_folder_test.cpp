// The application asked to connect a share whose Mount At folder lies below a volume whose server
// reads each request and never answers it (a network volume whose server hangs inside its own
// call), beside the private smbd of with_smbd.sh, in its network, mount and PID namespaces, with
// the private keyring of with_keyring.sh and the scratch home of with_scratch_home.sh. The connect
// fails within the folder look's deadline, in the words of a look at a volume known not to answer
// (after the folder preparation's own look, whose request ran out of time), and
// meanwhile the application answers a status and mounts another share for real; no thread of the
// application waits in the stuck volume.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/secret_string.hpp"
#include "base/uuid.hpp"
#include "cli/tool_run.hpp"
#include "e2e/e2e_support.hpp"
#include "library/folder_looks.hpp"
#include "library/keychain_credential_store.hpp"
#include "library/library_document.hpp"
#include "library/library_document_codec.hpp"
#include "library/share.hpp"
#include "platform/places/app_paths.hpp"
#include "support/silent_fuse_server.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet::testing {
namespace {

// The threads of a process that wait for the answer of a FUSE volume's server (the kernel
// function they wait in), by their IDs.
std::vector<std::string> threadsWaitingInAVolume(pid_t pid) {
    std::vector<std::string> waiting;
    std::error_code error;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (fs::directory_iterator task(tasks, error), end; !error && task != end;
         task.increment(error))
        if (readFile(task->path() / "wchan") == "request_wait_answer")
            waiting.push_back(task->path().filename().string());
    return waiting;
}

class StuckMountFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DRIVLET_REQUIRE_SERVER_KEYRING_AND_SCRATCH_HOME(home);
        ASSERT_NO_FATAL_FAILURE(giveTheNamespaceANetwork());
        // The volumes' FUSE servers outlive the application that started them; they are
        // handed to this process, which reaps them.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

        const std::string data = app_paths::dataFolder();
        fs::create_directories(data);
        fs::permissions(data, fs::perms(0700));
        mediaPath = home + "/Mounts/Media";
        fs::create_directories(mediaPath);
        fs::permissions(home + "/Mounts", fs::perms(0700));
        fs::permissions(mediaPath, fs::perms(0700));
        stuckVolume = home + "/Stuck";
        fs::create_directories(stuckVolume);
        stuckFolder = stuckVolume + "/Media";

        const std::string server = environment("DRIVLET_TEST_SMB_HOST");
        const std::string user = environment("DRIVLET_TEST_SMB_USER");
        const std::string share = environment("DRIVLET_TEST_SMB_SHARE");
        const Share media(Uuid::random(), "Media", server, share, user, "Media", false, mediaPath);
        const Share stuck(Uuid::random(), "Stuck", server, share, user, "Stuck", false,
                          stuckFolder);
        writeFile(fs::path(data) / "library.json",
                  LibraryDocumentCodec::encode(LibraryDocument({media, stuck}, {})),
                  fs::perms(0600));
        KeychainCredentialStore keyring{std::string(applicationKeychainService)};
        for (const Share& saved : {media, stuck})
            keyring.save(SecretString(environment("DRIVLET_TEST_SMB_PASSWORD")), saved.id);

        ASSERT_TRUE(silent.mount(stuckVolume)) << std::strerror(errno);
    }

    void TearDown() override {
        if (appPid > 0 && !isGoneOrZombie(appPid)) ::kill(appPid, SIGKILL);
        if (appPid > 0) ::waitpid(appPid, nullptr, 0);
        // Whatever still waits in the stuck volume ends with its connection.
        silent.stop();
        ::umount2(stuckVolume.c_str(), MNT_DETACH);
        if (mountTableLists(mediaPath)) {
            const ToolRun unmount = runTool("/usr/bin/fusermount3", {"-u", "-z", mediaPath});
            (void)unmount;
        }
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (HasFailure()) std::cerr << "--- the application's output:\n" << readFile(log);
    }

    ToolRun cli(const std::vector<std::string>& arguments) {
        return runTool(DRIVLET_CLI, arguments, {"QT_QPA_PLATFORM=offscreen"});
    }

    TemporaryFolder folder{"drivlet-stuck-folder"};
    std::string log = folder / "app.log";
    std::string home;
    std::string mediaPath;
    std::string stuckVolume;
    std::string stuckFolder;
    SilentFuseServer silent;
    pid_t appPid = -1;
};

TEST_F(StuckMountFolderTest, ItsConnectFailsPromptlyWhileAnotherShareMountsAndStatusAnswers) {
    appPid = spawnOffscreen(DRIVLET_APP, log);
    ASSERT_GT(appPid, 0);
    ASSERT_TRUE(waitUntil(30, [&] {
        return hasControlSocket(app_paths::controlFolder()) || isGoneOrZombie(appPid);
    }));
    ToolRun status = cli({"status", "--json"});
    ASSERT_TRUE(shareRow(status, "Stuck").is_object()) << status.standardOutput;

    // Long enough that only the application's own bound can end the connect first.
    const std::string timeout = "120";
    auto stuckConnect = std::async(std::launch::async, [&] {
        return cli({"connect", "Stuck", "--json", "--timeout", timeout});
    });
    // The connect is under way: its mount folder is being looked at.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    status = cli({"status", "--json"});
    EXPECT_EQ(status.exitCode, 0) << status.standardOutput << status.standardError;
    const ToolRun media = cli({"connect", "Media", "--json", "--timeout", timeout});
    EXPECT_EQ(media.exitCode, 0) << media.standardOutput << media.standardError;
    status = cli({"status", "--json"});
    EXPECT_TRUE(isMountedRow(shareRow(status, "Media"))) << status.standardOutput;
    EXPECT_EQ(threadsWaitingInAVolume(appPid), std::vector<std::string>());

    ASSERT_EQ(stuckConnect.wait_for(std::chrono::seconds(std::stoi(timeout) + 30)),
              std::future_status::ready);
    const ToolRun stuck = stuckConnect.get();
    std::cout << "the stuck share's connect answered after " << stuck.seconds << " s\n";
    EXPECT_NE(stuck.exitCode, 0);
    json::Json answer;
    try {
        answer = json::parse(stuck.standardOutput);
    } catch (const std::exception&) {
    }
    ASSERT_TRUE(answer.is_object()) << stuck.standardOutput << stuck.standardError;
    // The connect's folder preparation looked until its request ran past the deadline; the share's
    // own preparation, right after, was told at once, without asking, that a request on the way
    // had waited that long, and says so (of a request, not of someone else's look).
    EXPECT_EQ(answer.at("error").at("message"), knownUnansweredFolderText(stuckFolder))
        << stuck.standardOutput;
    EXPECT_EQ(answer.at("error").at("reason"), "timed_out") << stuck.standardOutput;
    EXPECT_EQ(threadsWaitingInAVolume(appPid), std::vector<std::string>());
    EXPECT_FALSE(mountTableLists(stuckFolder));
}

}  // namespace
}  // namespace drivlet::testing
