#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/mount_identity.hpp"
#include "mount/process/tool_paths.hpp"
#include "mount/routes/rclone_mount_dialect.hpp"
#include "mount/routes/unmount_dialect.hpp"

namespace drivlet {
namespace {

ToolPaths routeToolPaths() {
    ToolPaths tools;
    tools.diskutil = "/usr/sbin/diskutil";
    tools.fusermount3 = "/usr/bin/fusermount3";
    tools.umount = "/usr/bin/umount";
    tools.smbclient = "/usr/bin/smbclient";
    tools.rclone = "/usr/bin/rclone";
    return tools;
}

Share routeShare(std::string server, std::string shareName, std::string user,
                 ShareConnectAs connectAs = ShareConnectAs::registeredUser) {
    Share s;
    s.server = std::move(server);
    s.shareName = std::move(shareName);
    s.username = std::move(user);
    s.connectAs = connectAs;
    return s;
}

TEST(UnmountDialectTest, EachStyleNamesItsToolAndForce) {
    const UnmountDialect bsd = UnmountDialect::bsd(routeToolPaths());
    const UnmountDialect fuse = UnmountDialect::fuse(
        routeToolPaths(), [](const std::string& path) { return path != "/mnt/k"; });
    struct Case {
        const UnmountDialect& dialect;
        std::string path;
        bool force;
        UnmountCommand command;
    };
    const std::vector<Case> cases = {
        {bsd, "/Volumes/Media", false, {"/usr/sbin/diskutil", {"unmount", "/Volumes/Media"}}},
        {bsd,
         "/Volumes/Media",
         true,
         {"/usr/sbin/diskutil", {"unmount", "force", "/Volumes/Media"}}},
        {fuse, "/home/a/Media", false, {"/usr/bin/fusermount3", {"-u", "/home/a/Media"}}},
        {fuse, "/home/a/Media", true, {"/usr/bin/fusermount3", {"-u", "-z", "/home/a/Media"}}},
        // A kernel SMB mount is not the FUSE helper's to remove.
        {fuse, "/mnt/k", false, {"/usr/bin/umount", {"--", "/mnt/k"}}},
        {fuse, "/mnt/k", true, {"/usr/bin/umount", {"-l", "--", "/mnt/k"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.dialect.command(c.path, c.force), c.command) << c.path << " " << c.force;
    }
}

TEST(RcloneMountDialectTest, SignInProvesTheAccountWithATreeConnect) {
    const RcloneMountDialect dialect = RcloneMountDialect::of(routeToolPaths());
    EXPECT_EQ(dialect.signInArguments(routeShare("files", "Media", "alice")),
              (std::vector<std::string>{"//files/Media", "-U", "alice", "-c", "exit"}));
    EXPECT_EQ(dialect.signInArguments(routeShare("files", "My Files", "CORP;alice")),
              (std::vector<std::string>{"//files/My Files", "-U", "CORP\\alice", "-c", "exit"}));
    EXPECT_EQ(dialect.signInArguments(routeShare("fe80::1", "Media", "", ShareConnectAs::guest)),
              (std::vector<std::string>{"//[fe80::1]/Media", "-U", "guest", "-N", "-c", "exit"}));
}

TEST(RcloneMountDialectTest, ConfigurationHoldsOnlyTheObscuredPassword) {
    const RcloneMountDialect dialect = RcloneMountDialect::of(routeToolPaths());
    EXPECT_EQ(dialect.configuration(routeShare("files", "Media", "CORP\\alice"), "OBSCURED"),
              "[pondrix]\ntype = smb\nhost = files\nuser = alice\ndomain = CORP\n"
              "pass = OBSCURED\n");
    EXPECT_EQ(dialect.configuration(routeShare("[fe80::1]", "Media", "bob"), "X"),
              "[pondrix]\ntype = smb\nhost = fe80::1\nuser = bob\npass = X\n");
    EXPECT_EQ(dialect.configuration(routeShare("files", "Media", "", ShareConnectAs::guest), ""),
              "[pondrix]\ntype = smb\nhost = files\nuser = guest\n");
}

TEST(RcloneMountDialectTest, TheDeviceNameReadsBackAsTheSharesOwnMount) {
    const RcloneMountDialect dialect = RcloneMountDialect::of(routeToolPaths());
    const std::vector<Share> shares = {
        routeShare("files", "Media", "alice"),
        routeShare("Files.Example", "My Files 100%", "CORP;Alice"),
        routeShare("fe80::1", "a,b", "a@b"),
        routeShare("files", "public", "guest", ShareConnectAs::guest),
    };
    for (const Share& s : shares) {
        const std::vector<std::string> arguments =
            dialect.mountArguments(s, "/m", "/c/rclone.conf");
        ASSERT_EQ(arguments.size(), 10u);
        EXPECT_EQ(std::vector<std::string>(arguments.begin(), arguments.begin() + 5),
                  (std::vector<std::string>{"mount", "pondrix:" + s.shareName, "/m", "--config",
                                            "/c/rclone.conf"}));
        EXPECT_EQ(arguments[5], "--devname");
        EXPECT_EQ(std::vector<std::string>(arguments.begin() + 7, arguments.end()),
                  (std::vector<std::string>{"--daemon", "--daemon-wait", "20s"}));
        // The kernel lists the device name as the source; it must parse back to this share
        // at its path, and hold nothing a mount option list would split at.
        const std::string& device = arguments[6];
        EXPECT_EQ(device.find_first_of(", \t"), std::string::npos) << device;
        const auto record = MountIdentity::parseMountRecord({"/m", device, "smbfs", "1:2"});
        ASSERT_TRUE(record) << device;
        EXPECT_TRUE(MountIdentity::matches(*record, s)) << device;
        ASSERT_TRUE(record->username);
        EXPECT_EQ(*record->username, s.username) << device;
    }
    EXPECT_EQ(
        RcloneMountDialect::deviceName(routeShare("files", "public", "", ShareConnectAs::guest)),
        "//guest@files/public");
}

}  // namespace
}  // namespace drivlet
