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

// A volume's answers as a test scripts them: each question to a path is a new answer, which has
// come or not as the path's script says when it is asked, and which the test may give later.
struct ScriptedAnswer : platform::PendingVolumeAnswer {
    std::optional<int> value;
    int waits = 0;  // looks that waited for a deadline still ahead

    std::optional<int> answerBy(Clock::time_point deadline) override {
        if (!value && deadline > Clock::now()) {
            ++waits;
            std::this_thread::sleep_until(deadline);
        }
        return value;
    }
};

struct ScriptedVolumes {
    // The answer each new question to the path gets at once; absent: none yet.
    std::map<std::string, std::optional<int>> script;
    std::map<std::string, std::vector<std::shared_ptr<ScriptedAnswer>>> asked;

    SystemMountTable::Ask ask() {
        return [this](const std::string& path) {
            auto answer = std::make_shared<ScriptedAnswer>();
            answer->value = script[path];
            asked[path].push_back(answer);
            return answer;
        };
    }
    int waits(const std::string& path) const {
        int total = 0;
        if (const auto found = asked.find(path); found != asked.end())
            for (const auto& answer : found->second)
                if (answer) total += answer->waits;
        return total;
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
        SystemMountTable table(fixtures + "table.mountinfo", c.account, volumes.ask());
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
    }
}

// A table of user-space SMB volumes, one line per name: "alive", "dead", "hung" and the like are
// this account's (1000), "theirs" another account's.
class VolumeTable {
  public:
    VolumeTable()
        : path_(std::filesystem::temp_directory_path() /
                ("drivlet-volumes-" + std::to_string(::getpid()))) {}
    ~VolumeTable() { std::filesystem::remove(path_); }

    // Writes the table: each volume with its mount ID.
    void write(const std::vector<std::pair<int, std::string>>& volumes) const {
        std::ofstream table(path_);
        for (const auto& [id, name] : volumes) {
            const std::string number = std::to_string(id);
            table << number << " 1 0:" << number << " / /Volumes/" << name
                  << " rw - fuse.rclone //u@h/" << name
                  << " rw,user_id=" << (name == "theirs" ? 1001 : 1000) << ",group_id=100\n";
        }
    }
    std::string path() const { return path_.string(); }

  private:
    std::filesystem::path path_;
};

std::vector<std::string> mountedPaths(SystemMountTable& table) {
    std::vector<std::string> paths;
    for (const MountRecord& record : table.smbMounts()) paths.push_back(record.path);
    return paths;
}

const SystemMountTable::Launch atOnce = [](std::function<void()> work) { work(); };

// This account's user-space SMB volumes are asked whether their server still lives, once when
// they appear in the table. No read waits: a volume counts as mounted until an answer has come,
// one that answered ENOTCONN is gone at the next read, and one that never answers holds its one
// question. Another account's volume is never asked.
TEST(SystemMountTable, AsksEachNewVolumeOnceAndWaitsForNone) {
    const std::string alive = "/Volumes/alive", dead = "/Volumes/dead", hung = "/Volumes/hung",
                      added = "/Volumes/added";
    VolumeTable file;
    file.write({{40, "alive"}, {41, "dead"}, {42, "hung"}, {43, "theirs"}});
    ScriptedVolumes volumes;
    volumes.script = {{alive, 0}, {dead, ENOTCONN}, {hung, std::nullopt}, {added, std::nullopt}};
    SystemMountTable table(file.path(), 1000, volumes.ask(), 1e6, atOnce);
    const auto questions = [&](const std::string& volume) { return volumes.asked[volume].size(); };

    // First sight: each is asked and counts as mounted; the dead one's answer is taken next.
    EXPECT_EQ(mountedPaths(table), (std::vector<std::string>{alive, dead, hung}));
    for (int read = 0; read < 5; ++read)
        EXPECT_EQ(mountedPaths(table), (std::vector<std::string>{alive, hung})) << read;
    for (const std::string& volume : {alive, dead, hung}) EXPECT_EQ(questions(volume), 1u);
    EXPECT_EQ(volumes.asked.count("/Volumes/theirs"), 0u);

    // The table changes: only the volume that is new is asked.
    file.write({{40, "alive"}, {42, "hung"}, {44, "added"}});
    EXPECT_EQ(mountedPaths(table), (std::vector<std::string>{alive, hung, added}));
    EXPECT_EQ(questions(added), 1u);
    for (const std::string& volume : {alive, hung}) EXPECT_EQ(questions(volume), 1u);

    // A volume that leaves the table lets its outstanding question go; mounted at the same
    // place again (a new mount ID), it is a volume of its own.
    const std::weak_ptr<ScriptedAnswer> outstanding = volumes.asked[added].back();
    volumes.asked[added].back().reset();
    file.write({{40, "alive"}, {42, "hung"}});
    EXPECT_EQ(mountedPaths(table), (std::vector<std::string>{alive, hung}));
    EXPECT_TRUE(outstanding.expired());
    file.write({{40, "alive"}, {42, "hung"}, {45, "added"}});
    EXPECT_EQ(mountedPaths(table), (std::vector<std::string>{alive, hung, added}));
    EXPECT_EQ(questions(added), 2u);

    for (const std::string& volume : {alive, dead, hung, added})
        EXPECT_EQ(volumes.waits(volume), 0) << volume;
}

// A server that dies leaves the table as it was: a volume that answered is asked again once the
// recheck time has passed (here at every read), and reads as gone once the answer ENOTCONN has
// come; it is never asked again. A hung volume keeps its one question however often it is read.
TEST(SystemMountTable, AsksAnAnsweringVolumeAgainUntilItsServerIsFoundDead) {
    const std::string alive = "/Volumes/alive", hung = "/Volumes/hung";
    VolumeTable file;
    file.write({{40, "alive"}, {42, "hung"}});
    ScriptedVolumes volumes;
    volumes.script = {{alive, 0}, {hung, std::nullopt}};
    SystemMountTable table(file.path(), 1000, volumes.ask(), 0, atOnce);
    for (int read = 0; read < 3; ++read)
        EXPECT_EQ(mountedPaths(table), (std::vector<std::string>{alive, hung})) << read;
    EXPECT_EQ(volumes.asked[alive].size(), 3u);

    volumes.script[alive] = ENOTCONN;
    EXPECT_EQ(mountedPaths(table), (std::vector<std::string>{alive, hung}));
    for (int read = 0; read < 3; ++read)
        EXPECT_EQ(mountedPaths(table), (std::vector<std::string>{hung})) << read;
    EXPECT_EQ(volumes.asked[alive].size(), 4u);
    EXPECT_EQ(volumes.asked[hung].size(), 1u);
    EXPECT_EQ(volumes.waits(alive) + volumes.waits(hung), 0);
}

// The read only finds the questions due; they are put by the launch, off the reading thread. A
// question put after its volume left the table is let go at once.
TEST(SystemMountTable, LeavesThePuttingOfQuestionsToTheLaunch) {
    VolumeTable file;
    file.write({{40, "alive"}, {42, "hung"}});
    ScriptedVolumes volumes;
    std::vector<std::function<void()>> launched;
    SystemMountTable table(file.path(), 1000, volumes.ask(), 1e6,
                           [&](std::function<void()> work) { launched.push_back(work); });
    EXPECT_EQ(mountedPaths(table), (std::vector<std::string>{"/Volumes/alive", "/Volumes/hung"}));
    EXPECT_EQ(mountedPaths(table), (std::vector<std::string>{"/Volumes/alive", "/Volumes/hung"}));
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_TRUE(volumes.asked.empty());

    file.write({{40, "alive"}});
    EXPECT_EQ(mountedPaths(table), std::vector<std::string>{"/Volumes/alive"});
    launched.front()();
    ASSERT_EQ(volumes.asked["/Volumes/hung"].size(), 1u);
    const std::weak_ptr<ScriptedAnswer> letGo = volumes.asked["/Volumes/hung"].front();
    volumes.asked["/Volumes/hung"].front().reset();
    EXPECT_TRUE(letGo.expired());
    EXPECT_EQ(volumes.asked["/Volumes/alive"].size(), 1u);
    EXPECT_EQ(launched.size(), 1u);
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
    EXPECT_NO_THROW(MountIdentity::smbMounts());
}

}  // namespace
}  // namespace drivlet
