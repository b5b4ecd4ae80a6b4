#include "platform/mounts/mountinfo_reader.hpp"

#include <gtest/gtest.h>

#include <set>

namespace drivlet::platform {
namespace {

const std::string fixtures = std::string(DRIVLET_FIXTURES) + "/mountinfo/";

TEST(MountInfoReader, RebuildsEveryRowOfTheFixtureTable) {
    const std::vector<MountedFileSystem> expected = {
        {"/proc", "proc", "proc", "21:20", false, {}, "0:20"},
        {"/", "/dev/vda", "ext4", "27:0", false, {}, "254:0"},
        // The account comes from the options; the domain leads, joined by ";". The owner is
        // the "uid=" option.
        {"/Volumes/Media",
         "//CORP;alice@FileServer/Media",
         "smbfs",
         "100:52",
         false,
         {1000},
         "0:52"},
        // Escaped blanks in path and share; an escaped comma inside the user name.
        {"/Volumes/My Files",
         "//bob%2Cjr@nas.local./My Files",
         "smbfs",
         "101:53",
         false,
         {0},
         "0:53"},
        {"/mnt/v6", "//carol@fe80::1/Data", "smbfs", "102:54", false, {}, "0:54"},
        // A guest mount names no account.
        {"/Volumes/Public", "//nas/Public", "smbfs", "103:55", false, {0}, "0:55"},
        {"/mnt/nfs", "server:/export", "nfs4", "104:56", false, {}, "0:56"},
        // Backslash UNC form; "\134" before "100" is a backslash, not an escape of "@"; a
        // literal "%" in the share survives the percent-decoding downstream; empty domain.
        {"/mnt/tab\tand\\slash",
         "//dave%40example.com@nas/100%25 off",
         "smbfs",
         "105:57",
         false,
         {},
         "0:57"},
        // Bytes that are not UTF-8 are passed on raw.
        {"/mnt/bad\xffname", "tmpfs", "tmpfs", "106:58", false, {}, "0:58"},
    };
    EXPECT_EQ(MountInfoReader(fixtures + "table.mountinfo").read(), expected);
}

// The table lists every account's mounts; the kernel records whose each one is. Two accounts,
// 1000 and 1001, share one table here.
TEST(MountInfoReader, ReadsWhoseEachMountIs) {
    using O = MountOwnership;
    struct Case {
        std::string line;
        std::vector<std::uint32_t> owners;
        O forFirst;   // as account 1000 sees it
        O forSecond;  // as account 1001 sees it
    };
    const std::vector<Case> cases = {
        // A user-space mount is the mounting user's ("user_id="), allow_other or not.
        {"fuse.rclone //alice@h/s rw,user_id=1000,group_id=1000",
         {1000},
         O::thisAccount,
         O::otherAccount},
        {"fuse.rclone //alice@h/s rw,user_id=1001,group_id=1000,allow_other",
         {1001},
         O::otherAccount,
         O::thisAccount},
        {"fuse.sshfs u@h:/x rw,user_id=1001,group_id=1001",
         {1001},
         O::otherAccount,
         O::thisAccount},
        // A kernel SMB mount is whom its files belong to ("uid=") and whose credentials it
        // uses ("cruid=").
        {"cifs //h/s rw,username=alice,uid=1000,forceuid,gid=0,cruid=0",
         {1000, 0},
         O::thisAccount,
         O::otherAccount},
        {"smb3 //h/s rw,username=alice,uid=0,noforceuid,cruid=1001",
         {0, 1001},
         O::otherAccount,
         O::thisAccount},
        {"cifs //h/s rw,username=alice,uid=0,cruid=0", {0, 0}, O::otherAccount, O::otherAccount},
        // "group_id=" and "gid=" are not owners; a value that is no account is left out.
        {"fuse.rclone //h/s rw,group_id=1000", {}, O::unrecorded, O::unrecorded},
        {"cifs //h/s rw,gid=1001,uid=x1000,cruid=", {}, O::unrecorded, O::unrecorded},
        {"cifs //h/s rw,uid=4294967296,cruid=1001", {1001}, O::otherAccount, O::thisAccount},
        // "user_id=" names the owner only of a user-space mount, "uid=" only of a kernel SMB
        // one; other file systems record none.
        {"cifs //h/s rw,user_id=1000", {}, O::unrecorded, O::unrecorded},
        {"fuse.rclone //h/s rw,uid=1000", {}, O::unrecorded, O::unrecorded},
        {"tmpfs tmpfs rw,uid=1000,mode=700", {}, O::unrecorded, O::unrecorded},
        {"ext4 /dev/vda rw", {}, O::unrecorded, O::unrecorded},
    };
    std::string table;
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        const std::string line = std::to_string(60 + index) + " 1 0:" + std::to_string(70 + index) +
                                 " / /m" + std::to_string(index) + " rw - " + c.line;
        table += line + "\n";
        const auto rows = MountInfoReader::parse(line);
        ASSERT_EQ(rows.size(), 1u) << c.line;
        EXPECT_EQ(rows[0].owners, c.owners) << c.line;
        EXPECT_EQ(ownershipOf(rows[0], 1000), c.forFirst) << c.line;
        EXPECT_EQ(ownershipOf(rows[0], 1001), c.forSecond) << c.line;
    }
    // In one table, each row keeps its own owners.
    const auto rows = MountInfoReader::parse(table);
    ASSERT_EQ(rows.size(), cases.size());
    for (std::size_t index = 0; index < cases.size(); ++index)
        EXPECT_EQ(rows[index].owners, cases[index].owners) << cases[index].line;
}

TEST(MountInfoReader, RefusesMalformedAndUnreadableTables) {
    const std::vector<std::string> malformedLines = {
        "21 27 0:20 / /proc rw - proc",              // too few fields after "-"
        "21 27 0:20 / /proc rw proc proc rw",        // no separator
        "x 27 0:20 / /proc rw - proc proc rw",       // mount ID not a number
        "21 27 020 / /proc rw - proc proc rw",       // device without ":"
        "21 27 0:20 / /proc rw - proc proc rw\n\n",  // a blank line
        "21 27 0:20 / /proc rw -  proc rw",          // empty type
    };
    for (const auto& text : malformedLines) {
        try {
            MountInfoReader::parse(text);
            ADD_FAILURE() << text;
        } catch (const MountInfoError& error) {
            EXPECT_EQ(error.kind(), MountInfoError::Kind::unreadable) << text;
        }
    }
    for (const auto* file : {"malformed.mountinfo", "does-not-exist.mountinfo"}) {
        try {
            MountInfoReader(fixtures + file).read();
            ADD_FAILURE() << file;
        } catch (const MountInfoError& error) {
            EXPECT_EQ(error.kind(), MountInfoError::Kind::unreadable) << file;
        }
    }
}

TEST(MountInfoReader, KeepsAnEmptySourceAndOptionsWithARawBlank) {
    const auto rows = MountInfoReader::parse(
        "30 1 0:9 / /x rw - fuse  rw\n"
        "31 1 0:10 / /y rw - cifs //h/s rw,opt=a b,username=alice\n");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].source, "");
    EXPECT_EQ(rows[1].source, "//alice@h/s");
}

TEST(MountInfoReader, ReadsUserSpaceSMBVolumesAsSMBRows) {
    struct Case {
        std::string line;
        std::string type;
        std::string source;
        bool userSpace;
    };
    const std::vector<Case> cases = {
        {"fuse.rclone //alice@127.0.0.1/share rw,user_id=0,group_id=0", "smbfs",
         "//alice@127.0.0.1/share", true},
        {"fuse.rclone //CORP%3Balice@[fe80::1]/My%20Files rw", "smbfs",
         "//CORP%3Balice@[fe80::1]/My%20Files", true},
        {"fuse.rclone //files/public rw", "smbfs", "//files/public", true},
        // Not the SMB form: a host or a share is missing, or another remote's name.
        {"fuse.rclone //files rw", "fuse.rclone", "//files", true},
        {"fuse.rclone //alice@/share rw", "fuse.rclone", "//alice@/share", true},
        {"fuse.rclone drive:Photos rw", "fuse.rclone", "drive:Photos", true},
        // Another user-space file system keeps its own type, whatever its source.
        {"fuse.sshfs //alice@files/share rw", "fuse.sshfs", "//alice@files/share", true},
        {"fuse /dev/fuse rw", "fuse", "/dev/fuse", true},
        {"cifs //files/share rw,username=alice", "smbfs", "//alice@files/share", false},
        {"ext4 /dev/vda rw", "ext4", "/dev/vda", false},
    };
    for (const Case& c : cases) {
        const auto rows = MountInfoReader::parse("40 1 0:41 / /m rw,nosuid - " + c.line + "\n");
        ASSERT_EQ(rows.size(), 1u) << c.line;
        EXPECT_EQ(rows[0].type, c.type) << c.line;
        EXPECT_EQ(rows[0].source, c.source) << c.line;
        EXPECT_EQ(rows[0].userSpace, c.userSpace) << c.line;
        EXPECT_EQ(rows[0].identifier, "40:41") << c.line;
        EXPECT_EQ(rows[0].device, "0:41") << c.line;
    }
}

// Odd but well-formed lines, each alone and all in one table (rows keep their order).
TEST(MountInfoReader, ReadsOddLinesFieldByField) {
    const std::string longName(5000, 'n');
    struct Case {
        std::string line;
        MountedFileSystem row;
    };
    const std::vector<Case> cases = {
        // Every escape the kernel writes, in the path and in the UNC source.
        {R"(50 1 0:60 / /mnt/a\040b\011c\012d\134e rw - cifs //h/s\040t rw,username=u)",
         {"/mnt/a b\tc\nd\\e", "//u@h/s t", "smbfs", "50:60", false, {}, "0:60"}},
        // A backslash that starts no escape stays as it is.
        {R"(51 1 0:61 / /mnt/x\y\04 rw - tmpfs tmp\q rw)",
         {R"(/mnt/x\y\04)", R"(tmp\q)", "tmpfs", "51:61", false, {}, "0:61"}},
        // Optional fields between the options and the separator.
        {"52 1 0:62 / /mnt/o rw,relatime shared:7 master:2 propagate_from:1 - smb3 //h/o rw",
         {"/mnt/o", "//h/o", "smbfs", "52:62", false, {}, "0:62"}},
        // A long mount point and a long share name.
        {"53 1 0:63 / /mnt/" + longName + " rw - cifs //h/" + longName + " rw,domain=D,username=u",
         {"/mnt/" + longName, "//D;u@h/" + longName, "smbfs", "53:63", false, {}, "0:63"}},
        // Octal escapes in option values; a raw blank splits the super options.
        {R"(54 1 0:64 / /mnt/q rw - cifs \\h\s rw,opt=a b,username=x\054y)",
         {"/mnt/q", "//x%2Cy@h/s", "smbfs", "54:64", false, {}, "0:64"}},
        // Large numbers.
        {"4294967295 1 254:1048575 / /big rw - ext4 /dev/vdb rw",
         {"/big", "/dev/vdb", "ext4", "4294967295:1048575", false, {}, "254:1048575"}},
    };
    std::string table;
    std::vector<MountedFileSystem> expected;
    for (const Case& c : cases) {
        EXPECT_EQ(MountInfoReader::parse(c.line), std::vector<MountedFileSystem>{c.row}) << c.line;
        table += c.line + "\n";
        expected.push_back(c.row);
    }
    EXPECT_EQ(MountInfoReader::parse(table), expected);
    // A table without its last line feed reads the same.
    table.pop_back();
    EXPECT_EQ(MountInfoReader::parse(table), expected);
}

TEST(MountInfoReader, ReportsATableThatChangedWhileRead) {
    try {
        MountInfoReader(fixtures + "changed.mountinfo").read();
        ADD_FAILURE();
    } catch (const MountInfoError& error) {
        EXPECT_EQ(error.kind(), MountInfoError::Kind::changed);
    }
}

TEST(MountInfoReader, ReadsTheLiveTableOfThisProcess) {
    const auto rows = MountInfoReader().read();
    std::set<std::string> paths;
    for (const auto& row : rows) paths.insert(row.path);
    EXPECT_TRUE(paths.count("/"));
    EXPECT_TRUE(paths.count("/proc"));
}

}  // namespace
}  // namespace drivlet::platform
