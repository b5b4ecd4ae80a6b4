#include "platform/mounts/fuse_servers.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/mounts/fuse_volumes.hpp"
#include "support/fuse_connections.hpp"

namespace drivlet::platform {
namespace {

namespace fs = std::filesystem;

// The live lookup finds this process serving the volumes whose devices it holds, by the
// connection the kernel names, and no server of a volume whose device no process holds; a
// server lets go of a volume when its device is closed.
TEST(ProcFuseServers, FindsTheProcessesThatHoldAVolumesConnection) {
    if (const std::string reason = testing::FuseVolumes::enterPrivateNamespace(); !reason.empty())
        GTEST_SKIP() << reason;
    testing::FuseVolumes volumes(fs::temp_directory_path() /
                                 ("drivlet-fuse-servers-" + std::to_string(::getpid())));
    const std::string held = volumes.hang("Held"), hidden = volumes.hang("Hidden");
    volumes.hideServer(hidden);
    const std::vector<FuseVolume> looked = {{held, testing::fuseConnectionAt(held)},
                                            {hidden, testing::fuseConnectionAt(hidden)}};
    ProcFuseServers lookup;
    const auto found = lookup.serversOf(looked);
    ASSERT_EQ(found.size(), 2u);
    ASSERT_EQ(found[0].size(), 1u);
    EXPECT_EQ(found[0][0].process.pid, ::getpid());
    EXPECT_TRUE(found[1].empty());
    EXPECT_TRUE(lookup.isServing(found[0][0], looked[0]));
    EXPECT_FALSE(lookup.isServing(found[0][0], looked[1]));

    volumes.cut(held);
    EXPECT_FALSE(lookup.isServing(found[0][0], looked[0]));
    EXPECT_TRUE(lookup.serversOf(looked)[0].empty());
}

// Where the kernel names no connection, a server is the account's own process that holds a FUSE
// device and names the volume's folder among its arguments; another account's process that
// names it does not count, nor does one whose start time changed (its ID passed to another
// process) or that ended.
TEST(ProcFuseServers, WithoutANamedConnectionFindsTheAccountsProcessThatNamesTheFolder) {
    const fs::path proc =
        fs::temp_directory_path() / ("drivlet-proc-" + std::to_string(::getpid()));
    fs::remove_all(proc);
    const auto process = [&](int pid, const std::string& arguments, char state, uid_t owner) {
        const fs::path folder = proc / std::to_string(pid);
        fs::create_directories(folder / "fd");
        fs::create_directories(folder / "fdinfo");
        fs::create_symlink("/dev/fuse", folder / "fd" / "7");
        fs::create_symlink("/dev/null", folder / "fd" / "0");
        std::ofstream(folder / "fdinfo" / "7") << "pos:\t0\nflags:\t02\nmnt_id:\t5\nino:\t9\n";
        std::ofstream(folder / "stat")
            << pid << " (rclone) " << state << " 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 9 0 4242 0 0\n";
        std::ofstream(folder / "cmdline", std::ios::binary) << arguments;
        ASSERT_EQ(::chown(folder.c_str(), owner, owner), 0);
    };
    using namespace std::string_literals;
    const std::string volume = "/home/me/Mounts/Media";
    process(10, "rclone\0mount\0r:Media\0"s + volume + "\0--daemon\0"s, 'S', 1000);
    process(11, "intruder\0"s + volume + "\0"s, 'S', 1001);
    process(12, "rclone\0mount\0r:Other\0/home/me/Mounts/Other\0"s, 'S', 1000);
    process(13, "rclone\0mount\0r:Media\0"s + volume + "\0"s, 'Z', 1000);
    ProcFuseServers lookup(proc.string(), 1000);
    const auto found = lookup.serversOf({{volume, 77}});
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(found[0].size(), 1u);
    const FuseServer server = found[0][0];
    EXPECT_EQ(server.process, (ProcessIdentity{10, 4242}));
    EXPECT_EQ(server.descriptor, 7);
    EXPECT_FALSE(server.named);
    EXPECT_TRUE(lookup.isServing(server, {volume, 77}));
    EXPECT_FALSE(lookup.isServing({{10, 4243}, 7, false}, {volume, 77}));
    fs::remove(proc / "10" / "fd" / "7");
    EXPECT_FALSE(lookup.isServing(server, {volume, 77}));
    fs::remove_all(proc);
}

// The processes the lookup is told to pass over (this process's own question children) are not
// looked at, whatever they hold; the others are found as before.
TEST(ProcFuseServers, PassesOverTheProcessesItIsToldOf) {
    const fs::path proc =
        fs::temp_directory_path() / ("drivlet-proc-passed-" + std::to_string(::getpid()));
    fs::remove_all(proc);
    for (const int pid : {10, 20, 30}) {
        const fs::path folder = proc / std::to_string(pid);
        fs::create_directories(folder / "fd");
        fs::create_directories(folder / "fdinfo");
        fs::create_symlink("/dev/fuse", folder / "fd" / "7");
        std::ofstream(folder / "fdinfo" / "7") << "pos:\t0\nflags:\t02\nfuse_connection:\t77\n";
        std::ofstream(folder / "stat")
            << pid << " (server) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 9 0 4242 0 0\n";
    }
    const auto serversFound = [&](ProcFuseServers::PassedOver passedOver) {
        ProcFuseServers lookup(proc.string(), 1000, ProcFuseServers::defaultConnectionsRoot,
                               std::move(passedOver));
        const auto found = lookup.serversOf({{"/home/me/Mounts/Media", 77}});
        std::set<pid_t> pids;
        for (const FuseServer& server : found.at(0)) pids.insert(server.process.pid);
        return pids;
    };
    EXPECT_EQ(serversFound({}), (std::set<pid_t>{10, 20, 30}));
    EXPECT_EQ(serversFound([] { return std::vector<pid_t>{30, 20, 99}; }), std::set<pid_t>{10});
    fs::remove_all(proc);
}

}  // namespace
}  // namespace drivlet::platform
