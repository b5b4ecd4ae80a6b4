#include "library/system_mount_table.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>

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

// A reach that answers for the listed mount points only, and counts the questions.
struct ListedReach {
    std::set<std::string> reachable;
    std::shared_ptr<std::map<std::string, int>> asked =
        std::make_shared<std::map<std::string, int>>();

    SystemMountTable::Reach operator()() const {
        return [reachable = reachable, asked = asked](const std::string& path) {
            ++(*asked)[path];
            return reachable.contains(path);
        };
    }
};

// The fixture lists the mounts of several accounts: each account's own SMB mounts are its
// records, the others' stay in the table marked as another account's. The kernel records
// "uid=1000" for /Volumes/Media and "uid=0" for /Volumes/My Files and /Volumes/Public; it
// records no owner for /mnt/v6 and the tab-and-slash mount, which count where the account
// reaches them.
TEST(SystemMountTable, ReadsEveryRowAndOnlyTheAccountsOwnSmbMounts) {
    const MountRecord media{"fileserver", "Media", "CORP;alice", "/Volumes/Media", "100:52"};
    const MountRecord myFiles{"nas.local", "My Files", "bob,jr", "/Volumes/My Files", "101:53"};
    const MountRecord data{"fe80::1", "Data", "carol", "/mnt/v6", "102:54"};
    const MountRecord publicShare{"nas", "Public", std::nullopt, "/Volumes/Public", "103:55"};
    const MountRecord off{"nas", "100% off", "dave@example.com", "/mnt/tab\tand\\slash", "105:57"};
    struct Case {
        uid_t account;
        std::set<std::string> reachable;
        std::vector<MountRecord> own;
    };
    const std::vector<Case> cases = {
        {1000, {"/mnt/v6"}, {media, data}},
        {0, {}, {myFiles, publicShare}},
        {0,
         {"/mnt/v6", "/mnt/tab\tand\\slash", "/Volumes/Media"},
         {myFiles, data, publicShare, off}},
        {1001, {"/Volumes/Media", "/Volumes/Public"}, {}},
    };
    for (const Case& c : cases) {
        const ListedReach reach{c.reachable};
        SystemMountTable table(fixtures + "table.mountinfo", c.account, reach());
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

        EXPECT_EQ(table.smbMounts(), c.own) << c.account;
        EXPECT_EQ(MountIdentity::smbMounts(entries), c.own) << c.account;
        // Only the SMB mounts of unrecorded ownership are asked after, on every read (the
        // table text alone does not say whether the account still reaches them).
        EXPECT_EQ(*reach.asked,
                  (std::map<std::string, int>{{"/mnt/v6", 2}, {"/mnt/tab\tand\\slash", 2}}))
            << c.account;
    }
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
    const std::string first = "40 1 0:50 / /mnt/a rw - cifs //h/a rw,username=u\n";
    const std::string sameLength = "40 1 0:50 / /mnt/b rw - cifs //h/b rw,username=u\n";
    const std::string longer = first + "41 1 0:51 / /mnt/c rw - cifs //h/c rw\n";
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
    // Mounts whose owner the kernel does not record, at mount points the account reaches.
    const auto reader = [&] {
        return SystemMountTable(path.string(), 1000, [](const std::string&) { return true; });
    };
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
    EXPECT_NO_THROW(MountIdentity::smbMounts());
}

}  // namespace
}  // namespace drivlet
