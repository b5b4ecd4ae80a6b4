/*
 * Runs createMountFolders against a real base folder, made anew for each test, and compares the
 * errno value it returns, 0 for success. Refusals are mostly followed by a look at the base,
 * because a request must be carried out whole or leave nothing behind. The tests have to run as
 * root: they change the base's owner and expect folders that belong to another account.
 */
#include "helpers/folder/create_mount_folders.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "helpers/folder/folder_test_support.hpp"

namespace drivlet {
namespace {

// The uid and gid differ so that swapping them would show in the ownership checks.
constexpr uid_t kUser = 4321;
constexpr gid_t kGroup = 4322;
// The lowest uid accepted as a caller in these tests: 999 is refused below, 4321 passes.
constexpr uid_t kFirstRegular = 1000;

class CreateMountFoldersTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(::mkdir(base().c_str(), 0755), 0); }
    std::string base() const { return temp / "base"; }
    std::string entry(const std::string& name) const { return base() + "/" + name; }

    // The pointers borrow from names and last only for this call. Each name is passed as a C
    // string, so an embedded NUL would cut it short.
    int create(const std::vector<std::string>& names, uid_t uid = kUser, gid_t gid = kGroup) {
        std::vector<const char*> pointers;
        for (const auto& name : names) pointers.push_back(name.c_str());
        return createMountFolders(base().c_str(), 0, pointers.data(), pointers.size(), uid, gid,
                                  kFirstRegular);
    }
    // Looks at the entry itself, so a link whose target is missing still counts as present.
    bool exists(const std::string& name) const {
        struct stat st {};
        return ::lstat(entry(name).c_str(), &st) == 0;
    }
    // Files and links count too; the iterator leaves out "." and "..", so an untouched base gives
    // 0.
    std::size_t entryCount() const {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(base())) ++count;
        return count;
    }

    testing::TemporaryFolder temp;
};

TEST_F(CreateMountFoldersTest, CreatesOwnerOnlyFoldersForTheCaller) {
    // 255 bytes is the longest name accepted; the next test has 256 refused.
    const std::string longest(255, 'n');
    ASSERT_EQ(create({"Public", "Media files", longest, "caf\xC3\xA9"}), 0);
    for (const auto& name :
         {std::string("Public"), std::string("Media files"), longest, std::string("caf\xC3\xA9")}) {
        struct stat st {};
        ASSERT_EQ(::lstat(entry(name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // The mask keeps the setuid, setgid and sticky bits, so a folder carrying one of them
        // would fail here.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, kUser);
        EXPECT_EQ(st.st_gid, kGroup);
    }
}

TEST_F(CreateMountFoldersTest, RefusesBadNamesBeforeMakingAny) {
    // A good name comes first in each pair, so creating folders while still checking names would
    // leave "ok" behind. The last pair differs only in case and is refused as a duplicate.
    const struct {
        std::vector<std::string> names;
        int expected;
    } cases[] = {
        {{"ok", "a/b"}, EINVAL},      {{"ok", "a\\b"}, EINVAL},
        {{"ok", "."}, EINVAL},        {{"ok", ".."}, EINVAL},
        {{"ok", ""}, EINVAL},         {{"ok", "tab\there"}, EINVAL},
        {{"ok", "del\x7F"}, EINVAL},  {{"ok", std::string(256, 'x')}, EINVAL},
        {{"Share", "SHARE"}, EEXIST},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(create(c.names), c.expected) << c.names.back().substr(0, 20);
        EXPECT_EQ(entryCount(), 0u);
    }
    // A leading dot alone is no reason to refuse.
    EXPECT_EQ(create({".hidden"}), 0);
}

TEST_F(CreateMountFoldersTest, RefusesBadArgumentsAndAccounts) {
    const char* name = "x";
    const char* names[] = {name};
    EXPECT_EQ(createMountFolders(nullptr, 0, names, 1, kUser, kGroup, kFirstRegular), EINVAL);
    EXPECT_EQ(createMountFolders(base().c_str(), 0, nullptr, 1, kUser, kGroup, kFirstRegular),
              EINVAL);
    EXPECT_EQ(createMountFolders(base().c_str(), 0, names, 0, kUser, kGroup, kFirstRegular),
              EINVAL);
    // The names are all equal, which alone would give EEXIST; EINVAL shows that the count is
    // refused first.
    std::vector<const char*> many(129, name);
    EXPECT_EQ(createMountFolders(base().c_str(), 0, many.data(), many.size(), kUser, kGroup,
                                 kFirstRegular),
              EINVAL);
    EXPECT_EQ(create({"x"}, 999, kGroup), EINVAL);
    EXPECT_EQ(create({"x"}, 65534, kGroup), EINVAL);
    // To chown, an id of -1 means "leave unchanged", so letting it through would not hand the
    // folder over.
    EXPECT_EQ(create({"x"}, static_cast<uid_t>(-1), kGroup), EINVAL);
    EXPECT_EQ(create({"x"}, kUser, 0), EINVAL);
    EXPECT_EQ(create({"x"}, kUser, static_cast<gid_t>(-1)), EINVAL);
    EXPECT_EQ(entryCount(), 0u);
}

TEST_F(CreateMountFoldersTest, AnExistingEntryStopsTheWholeRequest) {
    // The taken name stands in the middle, so the test covers both a name handled before the clash
    // and one after it.
    for (const char* kind : {"folder", "file", "link"}) {
        std::filesystem::remove_all(base());
        ASSERT_EQ(::mkdir(base().c_str(), 0755), 0);
        const std::string taken = entry("two");
        const std::string which = kind;
        int made = 0;
        if (which == "folder") made = ::mkdir(taken.c_str(), 0755);
        // If open fails, close gets -1 and fails as well, so the one check on made covers both
        // calls.
        if (which == "file") made = ::close(::open(taken.c_str(), O_CREAT | O_WRONLY, 0600));
        // The target does not exist, so a check that followed the link would take the name for
        // free.
        if (which == "link") made = ::symlink("/nonexistent", taken.c_str());
        ASSERT_EQ(made, 0) << kind;
        EXPECT_EQ(create({"one", "two", "three"}), EEXIST) << kind;
        EXPECT_FALSE(exists("one")) << kind;
        EXPECT_FALSE(exists("three")) << kind;
    }
}

TEST_F(CreateMountFoldersTest, AnEntryThatDiffersOnlyByNormalisationIsTaken) {
    const std::string composed = "Caf\xC3\xA9";     // é as one character
    const std::string decomposed = "Cafe\xCC\x81";  // e and a combining acute accent
    // Covers both directions; in the first case the clash comes second, and a count of 1 shows
    // that "Other" was not made.
    const struct {
        std::string existing;
        std::vector<std::string> names;
    } cases[] = {
        {composed, {"Other", decomposed}},
        {decomposed, {composed}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(::mkdir(entry(c.existing).c_str(), 0755), 0);
        EXPECT_EQ(create(c.names), EEXIST) << c.names.back();
        EXPECT_EQ(entryCount(), 1u);
        ASSERT_EQ(::rmdir(entry(c.existing).c_str()), 0);
    }
    // Case stays exact, as the file system sees it; bytes that are no text compare as bytes.
    ASSERT_EQ(::mkdir(entry(composed).c_str(), 0755), 0);
    // Neither 0xFF nor 0xFE can occur in UTF-8. If both were turned into the same replacement
    // character, the two names would wrongly clash.
    ASSERT_EQ(::mkdir(entry("raw\xFF").c_str(), 0755), 0);
    // Names within one request clash when only their case differs, but against existing entries
    // case counts, so both are made: two old entries and two new give 4.
    EXPECT_EQ(create({"CAF\xC3\x89", "raw\xFE"}), 0);
    EXPECT_EQ(entryCount(), 4u);
}

TEST_F(CreateMountFoldersTest, RefusesAnUnsafeBase) {
    // 0775 lets the group write and 0757 everyone else; either alone must be enough to refuse the
    // base.
    for (mode_t mode : {0775, 0757}) {
        ASSERT_EQ(::chmod(base().c_str(), mode), 0);
        EXPECT_EQ(create({"x"}), EACCES) << std::oct << mode;
    }
    ASSERT_EQ(::chmod(base().c_str(), 0755), 0);
    // The mode is back to 0755, so only the owner can cause this refusal.
    ASSERT_EQ(::chown(base().c_str(), kUser, kGroup), 0);
    EXPECT_EQ(create({"x"}), EACCES);
    ASSERT_EQ(::chown(base().c_str(), 0, 0), 0);
    EXPECT_EQ(entryCount(), 0u);

    // A base replaced by a symbolic link is not followed.
    const std::string link = temp / "link";
    // The base is acceptable again by now, so a refusal can only come from the link.
    ASSERT_EQ(::symlink(base().c_str(), link.c_str()), 0);
    const char* names[] = {"x"};
    const int throughLink =
        createMountFolders(link.c_str(), 0, names, 1, kUser, kGroup, kFirstRegular);
    // Which error a refused link gives depends on the open flags: with O_NOFOLLOW, Linux reports
    // ENOTDIR if O_DIRECTORY is set too, otherwise ELOOP.
    EXPECT_TRUE(throughLink == ENOTDIR || throughLink == ELOOP) << throughLink;
    EXPECT_EQ(entryCount(), 0u);
    EXPECT_EQ(
        createMountFolders((temp / "missing").c_str(), 0, names, 1, kUser, kGroup, kFirstRegular),
        ENOENT);
}

}  // namespace
}  // namespace drivlet
