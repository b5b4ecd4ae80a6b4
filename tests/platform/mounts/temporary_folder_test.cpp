// The tests' temporary folders go whole however a test leaves them: a volume still mounted in
// one, whose server never answers, is let go of without a question to it, and a volume beside
// the folder stays as it is.

#include "support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>

#include "support/fuse_connections.hpp"
#include "support/fuse_test_server.hpp"
#include "support/private_mounts.hpp"
#include "support/scoped_environment.hpp"

namespace drivlet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whether the mount table names a mount point at `folder` or below it (the folder's own name
// holds nothing the table would write escaped).
bool mountedAtOrBelow(const fs::path& folder) {
    std::ifstream table("/proc/self/mountinfo");
    std::stringstream text;
    text << table.rdbuf();
    return text.str().find(" " + folder.string() + "/") != std::string::npos ||
           text.str().find(" " + folder.string() + " ") != std::string::npos;
}

// Makes a temporary folder, leaves volumes in it and beside it, and removes it.
void goesWholeWithVolumesLeftInIt() {
    testing::FuseTestServer server;
    std::optional<testing::TemporaryFolder> folder(std::in_place, "drivlet-left-volume");
    const fs::path top = folder->path();
    // A volume with a name the mount table writes escaped, another inside a plain folder, and
    // one beside the folder whose name starts as the folder's does.
    const std::string inside[] = {top / "Media share", top / "deeper" / "Media"};
    const std::string beside = top.string() + "-beside";
    for (const std::string& point : {inside[0], inside[1], beside}) {
        fs::create_directories(point);
        ASSERT_TRUE(server.mount(point)) << point << ": " << std::strerror(errno);
    }
    std::ofstream(top / "file") << "x";
    ASSERT_TRUE(mountedAtOrBelow(top));

    // The folder goes on another thread, so that a removal held by the volume fails the test
    // instead of holding it.
    auto removal = std::async(std::launch::async, [&] { folder.reset(); });
    const bool ended = removal.wait_for(30s) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the removal waits in a volume";
    EXPECT_EQ(server.requestsHeld(), 0) << "the removal asked a volume";
    EXPECT_FALSE(fs::exists(top));
    EXPECT_FALSE(mountedAtOrBelow(top)) << "a volume in the folder is still mounted";
    EXPECT_NE(testing::fuseConnectionAt(beside), 0u) << "the volume beside the folder went";

    server.stop();
    if (!ended) removal.wait();
    testing::removeFolder(beside);
}

TEST(TemporaryFolderTest, GoesWholeWithAVolumeThatNeverAnswersLeftInIt) {
    if (const std::string reason = testing::enterPrivateMountNamespace(); !reason.empty())
        GTEST_SKIP() << reason;
    {
        SCOPED_TRACE("the temporary folder as it is");
        goesWholeWithVolumesLeftInIt();
    }
    // The mount table names a volume by its path without links, whatever path led to it.
    const testing::TemporaryFolder outer("drivlet-linked-temporary");
    fs::create_directory(outer.path() / "real");
    fs::create_directory_symlink("real", outer.path() / "link");
    const testing::ScopedEnvironment linked("TMPDIR", outer / "link");
    SCOPED_TRACE("the temporary folder reached through a link");
    goesWholeWithVolumesLeftInIt();
}

}  // namespace
}  // namespace drivlet
