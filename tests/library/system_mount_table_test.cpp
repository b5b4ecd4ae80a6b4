#include "library/system_mount_table.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "library/mount_identity.hpp"
#include "library/pondrix_error.hpp"

namespace drivlet {
namespace {

const std::string fixtures = std::string(DRIVLET_FIXTURES) + "/mountinfo/";

std::string tableFailureOf(SystemMountTable table) {
    try {
        table.entries();
    } catch (const PondrixError& error) {
        EXPECT_EQ(error.kind(), PondrixError::Kind::message);
        return error.description();
    }
    return "no failure";
}

// Servers as a test scripts them: none is ever found, and each volume looked for is noted.
struct NotedServers : platform::FuseServerLookup {
    std::vector<std::vector<platform::FuseVolume>> looks;
    std::vector<std::vector<platform::FuseServer>> serversOf(
        const std::vector<platform::FuseVolume>& volumes) override {
        looks.push_back(volumes);
        return std::vector<std::vector<platform::FuseServer>>(volumes.size());
    }
    bool isServing(const platform::FuseServer&, const platform::FuseVolume&) override {
        return false;
    }
};

// A question that the volume has answered at once.
struct Answered : platform::PendingAnswer<int> {
    int value = 0;
    std::optional<int> answerBy(Clock::time_point) override { return value; }
    bool ended() override { return true; }
    void withdraw() override {}
};

struct ScriptedVolumes {
    std::shared_ptr<NotedServers> servers = std::make_shared<NotedServers>();
    std::vector<std::string> asked;
    // The answer each folder gives (0 where none is scripted).
    std::map<std::string, int> answers;
    std::shared_ptr<platform::VolumeWatch> watch() {
        return std::make_shared<platform::VolumeWatch>(
            servers, [this](const platform::WatchedVolume& volume) {
                const std::string& path = volume.volume.path;
                asked.push_back(path);
                auto answer = std::make_shared<Answered>();
                answer->value = answers[path];
                return answer;
            });
    }
};

// The fixture lists the mounts of several accounts: each account's own SMB mounts are its
// records, the others' stay in the table marked as another account's. The kernel records
// "uid=1000" for /Volumes/Media and "uid=0" for /Volumes/My Files and /Volumes/Public; the SMB
// mounts at /mnt/v6 and the tab-and-slash folder record no owner, which the kernel never writes
// so, and are no account's own. Whose a mount is comes from the table alone: no volume is asked.
TEST(SystemMountTable, ReadsEveryRowAndOnlyTheAccountsOwnSmbMounts) {
    const MountRecord media{"fileserver", "Media", "CORP;alice", "/Volumes/Media", "100:52"};
    const MountRecord myFiles{"nas.local", "My Files", "bob,jr", "/Volumes/My Files", "101:53"};
    const MountRecord publicShare{"nas", "Public", std::nullopt, "/Volumes/Public", "103:55"};
    struct Case {
        uid_t account;
        std::vector<MountRecord> own;
    };
    const std::vector<Case> cases = {{1000, {media}}, {0, {myFiles, publicShare}}, {1001, {}}};
    for (const Case& c : cases) {
        ScriptedVolumes volumes;
        SystemMountTable table(fixtures + "table.mountinfo", c.account, volumes.watch());
        const auto entries = table.entries();
        ASSERT_EQ(entries.size(), 9u);
        EXPECT_EQ(entries[1], (SystemMountTable::Entry{"/", "/dev/vda", "ext4", "27:0"}));
        // A path that is not UTF-8 reads with a replacement character.
        EXPECT_EQ(entries[8].path, "/mnt/bad\uFFFDname");
        std::set<std::string> others;
        for (const auto& entry : entries)
            if (entry.otherAccount) others.insert(entry.path);
        std::set<std::string> smbPaths;
        for (const auto& entry : entries)
            if (entry.type == "smbfs") smbPaths.insert(entry.path);
        std::set<std::string> ownPaths;
        for (const MountRecord& record : c.own) ownPaths.insert(record.path);
        std::set<std::string> expectedOthers;
        std::set_difference(smbPaths.begin(), smbPaths.end(), ownPaths.begin(), ownPaths.end(),
                            std::inserter(expectedOthers, expectedOthers.end()));
        EXPECT_EQ(others, expectedOthers) << c.account;
        EXPECT_TRUE(others.contains("/mnt/v6")) << c.account;

        EXPECT_EQ(table.smbMounts(), c.own) << c.account;
        EXPECT_EQ(MountIdentity::smbMounts(entries), c.own) << c.account;
        EXPECT_TRUE(volumes.asked.empty()) << c.account;
        EXPECT_TRUE(volumes.servers->looks.empty()) << c.account;
    }
}

// The watch is told of this account's user-space SMB volumes alone, each at its folder as the
// kernel wrote it (bytes that are not UTF-8 included) and with its FUSE connection, the device's
// minor number; and it is told whether the table changed since the last read.
TEST(SystemMountTable, ShowsTheWatchEachOfTheAccountsVolumesAtItsOwnFolder) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("drivlet-volumes-" + std::to_string(::getpid()));
    const auto write = [&](const std::string& text) { std::ofstream(path) << text; };
    const std::string media =
        "40 1 0:61 / /Volumes/Media rw - fuse.rclone //u@h/Media rw,user_id=1000,group_id=100\n";
    const std::string theirs =
        "41 1 0:62 / /Volumes/Theirs rw - fuse.rclone //u@h/T rw,user_id=1001,group_id=100\n";
    const std::string odd =
        "42 1 0:63 / /Volumes/caf\xe9 rw - fuse.rclone //u@h/Odd rw,user_id=1000,group_id=100\n";
    const std::string local = "43 1 0:64 / /mnt/local rw - fuse.sshfs me@h: rw,user_id=1000\n";
    ScriptedVolumes volumes;
    volumes.answers["/Volumes/caf\xe9"] = ENOTCONN;
    SystemMountTable table(path.string(), 1000, volumes.watch());

    write(media + theirs + odd + local);
    // Never found, both volumes are asked, and read as mounted until they have answered.
    EXPECT_EQ(table.smbMounts().size(), 2u);
    ASSERT_EQ(volumes.servers->looks.size(), 1u);
    const auto& looked = volumes.servers->looks.back();
    ASSERT_EQ(looked.size(), 2u);
    EXPECT_EQ(looked[0].path, "/Volumes/Media");
    EXPECT_EQ(looked[0].connection, 61u);
    EXPECT_EQ(looked[1].path, "/Volumes/caf\xe9");
    EXPECT_EQ(looked[1].connection, 63u);
    EXPECT_EQ(volumes.asked, (std::vector<std::string>{"/Volumes/Media", "/Volumes/caf\xe9"}));

    // The volume whose server is gone is left out, and listed at the folder that entries() would
    // show. The one that answered that it lives is looked for once more (its server may hold its
    // device by now); then, unchanged, nothing is looked for again; a changed table (the same
    // volumes in another order) has both looked for once more.
    for (int read = 0; read < 3; ++read) {
        EXPECT_EQ(table.smbMounts().size(), 1u);
        EXPECT_EQ(table.deadVolumes(), std::vector<std::string>{"/Volumes/caf\uFFFD"});
        EXPECT_EQ(table.entries().size(), 3u);
    }
    ASSERT_EQ(volumes.servers->looks.size(), 2u);
    ASSERT_EQ(volumes.servers->looks.back().size(), 1u);
    EXPECT_EQ(volumes.servers->looks.back()[0].path, "/Volumes/Media");
    write(theirs + odd + media);
    table.smbMounts();
    ASSERT_EQ(volumes.servers->looks.size(), 3u);
    EXPECT_EQ(volumes.servers->looks.back().size(), 2u);
    std::filesystem::remove(path);
}

TEST(SystemMountTable, FailsWithTheTableSentences) {
    EXPECT_EQ(tableFailureOf(SystemMountTable(fixtures + "malformed.mountinfo")),
              "Unable to read the system mount table.");
    EXPECT_EQ(tableFailureOf(SystemMountTable(fixtures + "missing.mountinfo")),
              "Unable to read the system mount table.");
    EXPECT_EQ(tableFailureOf(SystemMountTable(fixtures + "changed.mountinfo")),
              "The system mount table changed; please try again.");
}

// The table is read afresh every time: a text that differs from the last read (even by one byte,
// at the same length) is parsed again, and a table that turned unreadable fails.
TEST(SystemMountTable, NeverAnswersFromAnOlderRead) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("drivlet-table-" + std::to_string(::getpid()));
    const auto write = [&](const std::string& text) { std::ofstream(path) << text; };
    const std::string first = "40 1 0:50 / /mnt/a rw - cifs //h/a rw,username=u,uid=1000\n";
    const std::string sameLength = "40 1 0:50 / /mnt/b rw - cifs //h/b rw,username=u,uid=1000\n";
    const std::string longer = first + "41 1 0:51 / /mnt/c rw - cifs //h/c rw,uid=1000\n";
    const auto record = [](std::string share, std::optional<std::string> user, std::string id) {
        return MountRecord{"h", share, std::move(user), "/mnt/" + share, std::move(id)};
    };
    struct Step {
        std::string text;
        std::vector<MountRecord> expected;  // empty with `fails`
        bool fails = false;
    };
    const std::vector<Step> steps = {
        {first, {record("a", "u", "40:50")}},
        {first, {record("a", "u", "40:50")}},
        {sameLength, {record("b", "u", "40:50")}},
        {longer, {record("a", "u", "40:50"), record("c", std::nullopt, "41:51")}},
        {"40 1 0:50 / /mnt/a rw - cifs\n", {}, true},
        {first, {record("a", "u", "40:50")}},
        {"", {}},
    };
    const auto reader = [&] { return SystemMountTable(path.string(), 1000, nullptr); };
    SystemMountTable table = reader();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        write(steps[i].text);
        if (steps[i].fails) {
            EXPECT_EQ(tableFailureOf(table), "Unable to read the system mount table.") << i;
            continue;
        }
        EXPECT_EQ(table.smbMounts(), steps[i].expected) << i;
        EXPECT_EQ(MountIdentity::smbMounts(table.entries()), steps[i].expected) << i;
        // A copy of the reader, and a fresh one, read the same.
        EXPECT_EQ(SystemMountTable(table).smbMounts(), steps[i].expected) << i;
        EXPECT_EQ(reader().smbMounts(), steps[i].expected) << i;
    }
    std::filesystem::remove(path);
}

TEST(SystemMountTable, ReadsTheLiveTable) {
    const auto entries = SystemMountTable().entries();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                            [](const auto& entry) { return entry.path == "/"; }));
    for (const auto& entry : entries) {
        EXPECT_FALSE(entry.path.empty());
        EXPECT_FALSE(entry.type.empty());
        EXPECT_NE(entry.identifier.find(':'), std::string::npos);
    }
}

}  // namespace
}  // namespace drivlet
