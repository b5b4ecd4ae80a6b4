// Two accounts of one computer, each with the installed copy, one SMB share of the private smbd
// and the same server account. Inside the private root of with_installed_copy.sh, beside the
// private smbd of with_smbd.sh: the first account mounts the share at its default location; the
// second, whose library holds the same share, finds that volume is not its own (it cannot even
// look into it), is told why its default location cannot be used, and mounts its own copy at a
// custom location while the first account's stays mounted. Each account's status shows its own
// volume only.

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/uuid.hpp"
#include "e2e/e2e_support.hpp"
#include "library/library_document.hpp"
#include "library/share.hpp"
#include "platform/service/installed_app.hpp"
#include "support/private_smbd.hpp"

namespace drivlet::testing {
namespace {

const std::string installedCopy(platform::kInstalledAppExecutablePath);

// A status row's last error; empty when it has none.
std::string lastErrorOf(const json::Json& row) {
    const json::Json& error = row.at("last_error");
    return error.is_string() ? error.get<std::string>() : "";
}

class TwoAccountsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DRIVLET_REQUIRE_PRIVATE_SMBD();
        InstalledCopyAccount first;
        ASSERT_NO_FATAL_FAILURE(readInstalledCopyAccount(first));
        InstalledCopyAccount second;
        ASSERT_NO_FATAL_FAILURE(addInstalledCopyAccount(first.user + "-b", first.uid + 1, second));
        a = std::make_unique<InstalledCopySession>(first, "/tmp/drivlet-app-a.log", withKeyring,
                                                   DRIVLET_KEYRING_SEED);
        b = std::make_unique<InstalledCopySession>(second, "/tmp/drivlet-app-b.log", withKeyring,
                                                   DRIVLET_KEYRING_SEED);
        ASSERT_NO_FATAL_FAILURE(giveTheNamespaceANetwork());
        // The volumes' FUSE servers outlive the applications that started them; they are handed
        // to this process, which reaps them.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

        const std::string server = environment("DRIVLET_TEST_SMB_HOST");
        const std::string account = environment("DRIVLET_TEST_SMB_USER");
        const std::string share = environment("DRIVLET_TEST_SMB_SHARE");
        // Both libraries hold the share at its default location, /Volumes/Files: the same
        // server, share and server account.
        filesOfA = Share(Uuid::random(), "Files", server, share, account, share, false);
        filesOfB = Share(Uuid::random(), "Files", server, share, account, share, true);
        // The second account's own copy, in a folder of its own.
        homeOfB = b->account().home + "/Mounts/Files";
        atHomeOfB =
            Share(Uuid::random(), "Files at Home", server, share, account, share, false, homeOfB);
    }

    void TearDown() override {
        for (InstalledCopySession* session : {a.get(), b.get()})
            if (session) session->stopApp();
        for (const std::string& path : {filesPath, homeOfB})
            if (!path.empty() && mountTableLists(path)) runTool("/bin/umount", {"-l", path});
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (HasFailure()) {
            for (InstalledCopySession* session : {a.get(), b.get()}) {
                if (!session) continue;
                std::cerr << "--- " << session->account().user << ": the application's output:\n"
                          << readFile(session->log) << "--- connection-events.json:\n"
                          << readFile(session->data + "/connection-events.json") << "\n";
            }
        }
    }

    const std::string withKeyring = DRIVLET_SOURCE_DIR "/tests/platform/with_keyring.sh";
    const std::string filesPath = "/Volumes/Files";
    std::unique_ptr<InstalledCopySession> a;
    std::unique_ptr<InstalledCopySession> b;
    Share filesOfA;
    Share filesOfB;
    Share atHomeOfB;
    std::string homeOfB;
};

TEST_F(TwoAccountsTest, EachAccountSeesAndMountsOnlyItsOwnVolumes) {
    const std::string password = environment("DRIVLET_TEST_SMB_PASSWORD");
    const std::string greeting = "hello from the server\n";

    // The first account mounts the share in its folder under /Volumes, made for it alone as the
    // mount-folder helper makes it (the helper's own test covers how).
    ASSERT_TRUE(fs::create_directory(filesPath));
    ASSERT_EQ(::chown(filesPath.c_str(), a->account().uid, a->account().uid), 0);
    ASSERT_EQ(::chmod(filesPath.c_str(), 0700), 0);
    ASSERT_NO_FATAL_FAILURE(a->saveLibrary(LibraryDocument({filesOfA}, {})));
    ASSERT_NO_FATAL_FAILURE(a->startApp(installedCopy, {filesOfA}, password));
    {
        const ToolRun connect = a->cli({"connect", "Files", "--json"});
        ASSERT_EQ(connect.exitCode, 0) << connect.standardOutput << connect.standardError;
        EXPECT_EQ(json::parse(connect.standardOutput).at("share").at("mount_path"), filesPath)
            << connect.standardOutput;
        ASSERT_TRUE(mountTableLists(filesPath));
        EXPECT_EQ(a->run({"cat", filesPath + "/greeting.txt"}).standardOutput, greeting);
    }

    // The second account cannot look into that volume; its Drivlet, with the same share in its
    // library, does not take it for its own.
    ASSERT_NO_FATAL_FAILURE(b->makeOwnFolder(homeOfB));
    ASSERT_NO_FATAL_FAILURE(b->saveLibrary(LibraryDocument({filesOfB, atHomeOfB}, {})));
    EXPECT_NE(b->run({"stat", filesPath}).exitCode, 0);
    ASSERT_NO_FATAL_FAILURE(b->startApp(installedCopy, {filesOfB, atHomeOfB}, password));
    {
        const auto rows = b->status();
        ASSERT_EQ(rows.size(), 2u) << b->lastStatusText();
        EXPECT_EQ(rows.at("Files").at("mounted"), false) << b->lastStatusText();
        EXPECT_EQ(rows.at("Files at Home").at("mounted"), false) << b->lastStatusText();
    }

    // Its reconnection, which tries the share at its default location at start, says why that
    // cannot be mounted there and waits for the user.
    const std::string taken = "“/Volumes/Files” is mounted by another account.";
    EXPECT_TRUE(waitUntil(30, [&] {
        const auto rows = b->status();
        return rows.contains("Files") && rows.at("Files").at("state") == "needs_attention" &&
               lastErrorOf(rows.at("Files")).find(taken) != std::string::npos;
    })) << b->lastStatusText();

    // Its own copy, at its custom location, mounts beside the first account's.
    {
        const ToolRun connect = b->cli({"connect", "Files at Home", "--json"});
        ASSERT_EQ(connect.exitCode, 0) << connect.standardOutput << connect.standardError;
        EXPECT_EQ(json::parse(connect.standardOutput).at("share").at("mount_path"), homeOfB)
            << connect.standardOutput;
        EXPECT_TRUE(mountTableLists(homeOfB));
        EXPECT_EQ(b->run({"cat", homeOfB + "/greeting.txt"}).standardOutput, greeting);
    }
    // Connecting the share at its default location says why it cannot be mounted there, and
    // leaves the first account's volume alone.
    {
        const ToolRun connect = b->cli({"connect", "Files"});
        EXPECT_EQ(connect.exitCode, 1) << connect.standardOutput << connect.standardError;
        EXPECT_NE(connect.standardError.find(taken), std::string::npos)
            << connect.standardOutput << connect.standardError;
    }
    EXPECT_TRUE(mountTableLists(filesPath));
    EXPECT_EQ(a->run({"cat", filesPath + "/greeting.txt"}).standardOutput, greeting);

    // Each account's status shows its own volume only.
    {
        const auto rows = b->status();
        ASSERT_EQ(rows.size(), 2u) << b->lastStatusText();
        EXPECT_EQ(rows.at("Files").at("mounted"), false) << b->lastStatusText();
        EXPECT_NE(lastErrorOf(rows.at("Files")).find(taken), std::string::npos)
            << b->lastStatusText();
        EXPECT_TRUE(isMountedRow(rows.at("Files at Home"))) << b->lastStatusText();
        EXPECT_EQ(rows.at("Files at Home").at("mount_path"), homeOfB) << b->lastStatusText();
    }
    {
        const auto rows = a->status();
        ASSERT_EQ(rows.size(), 1u) << a->lastStatusText();
        EXPECT_TRUE(isMountedRow(rows.at("Files"))) << a->lastStatusText();
        EXPECT_EQ(rows.at("Files").at("mount_path"), filesPath) << a->lastStatusText();
        // Its own volume is still its own: connecting it again finds it mounted.
        const ToolRun connect = a->cli({"connect", "Files", "--json"});
        EXPECT_EQ(connect.exitCode, 0) << connect.standardOutput << connect.standardError;
    }

    // Each account unmounts its own volume; the other's stays out of its reach.
    a->stopApp();
    b->stopApp();
    EXPECT_NE(b->run({"fusermount3", "-u", filesPath}).exitCode, 0);
    EXPECT_TRUE(mountTableLists(filesPath));
    EXPECT_EQ(a->run({"fusermount3", "-u", filesPath}).exitCode, 0);
    EXPECT_EQ(b->run({"fusermount3", "-u", homeOfB}).exitCode, 0);
    EXPECT_FALSE(mountTableLists(filesPath));
    EXPECT_FALSE(mountTableLists(homeOfB));
}

}  // namespace
}  // namespace drivlet::testing
