#include "library/system_mount_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "library/mount_identity.hpp"
#include "library/pondrix_error.hpp"

namespace drivlet {
namespace {

const std::string fixtures = std::string(DRIVLET_FIXTURES) + "/mountinfo/";

std::string failureOf(SystemMountTable table) {
    try {
        table.entries();
    } catch (const PondrixError& error) {
        EXPECT_EQ(error.kind(), PondrixError::Kind::message);
        return error.description();
    }
    return "no failure";
}

TEST(SystemMountTable, ReadsRowsAndTheirSmbMounts) {
    SystemMountTable table(fixtures + "table.mountinfo");
    const auto entries = table.entries();
    ASSERT_EQ(entries.size(), 9u);
    EXPECT_EQ(entries[1], (SystemMountTable::Entry{"/", "/dev/vda", "ext4", "27:0"}));
    // A path that is not UTF-8 reads with a replacement character.
    EXPECT_EQ(entries[8].path, "/mnt/bad\uFFFDname");

    const std::vector<MountRecord> expected = {
        {"fileserver", "Media", "CORP;alice", "/Volumes/Media", "100:52"},
        {"nas.local", "My Files", "bob,jr", "/Volumes/My Files", "101:53"},
        {"fe80::1", "Data", "carol", "/mnt/v6", "102:54"},
        {"nas", "Public", std::nullopt, "/Volumes/Public", "103:55"},
        {"nas", "100% off", "dave@example.com", "/mnt/tab\tand\\slash", "105:57"},
    };
    EXPECT_EQ(table.smbMounts(), expected);
    EXPECT_EQ(MountIdentity::smbMounts(entries), expected);
}

TEST(SystemMountTable, FailsWithTheTableSentences) {
    EXPECT_EQ(failureOf(SystemMountTable(fixtures + "malformed.mountinfo")),
              "Unable to read the system mount table.");
    EXPECT_EQ(failureOf(SystemMountTable(fixtures + "missing.mountinfo")),
              "Unable to read the system mount table.");
    EXPECT_EQ(failureOf(SystemMountTable(fixtures + "changed.mountinfo")),
              "The system mount table changed; please try again.");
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
