#include "helpers/smb/mount_target_safety.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "helpers/smb/gate_test_support.hpp"

namespace drivlet {
namespace {

using testing::FixtureFolder;

struct SafetyCase {
    const char* name;
    // Prepares the fixture folder and returns the path to check.
    std::function<std::string(const FixtureFolder&)> path;
    bool fixture;
    std::optional<uid_t> realUser;  // none: the caller's own
    std::optional<bool> mountRoot;  // what the mount-root probe answers
    int expected;
};

void PrintTo(const SafetyCase& c, std::ostream* os) {
    *os << c.name;
}

// A folder that must be refused in fixture mode, with the caller's own user and no mount on it.
SafetyCase unsafe(const char* name, std::function<std::string(const FixtureFolder&)> path) {
    return {name, std::move(path), true, std::nullopt, false, 0};
}

void makeFolder(const std::string& path, mode_t mode) {
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

const SafetyCase safetyCases[] = {
    {"OwnerOnlyFolderInFixtureMode", [](const FixtureFolder& f) { return f.path(); }, true,
     std::nullopt, false, 1},
    {"SameFolderWithoutFixtureMode", [](const FixtureFolder& f) { return f.path(); }, false,
     std::nullopt, false, 0},
    unsafe("GroupWritableFolder",
           [](const FixtureFolder& f) {
               ::chmod(f.path().c_str(), 0770);
               return f.path();
           }),
    unsafe("OtherWritableFolder",
           [](const FixtureFolder& f) {
               ::chmod(f.path().c_str(), 0702);
               return f.path();
           }),
    unsafe("FolderBelowGroupWritableParent",
           [](const FixtureFolder& f) {
               makeFolder(f / "inner", 0700);
               ::chmod(f.path().c_str(), 0770);
               return f / "inner";
           }),
    {"NestedOwnerOnlyFolder",
     [](const FixtureFolder& f) {
         makeFolder(f / "inner", 0700);
         return f / "inner";
     },
     true, std::nullopt, false, 1},
    unsafe("ThroughSymbolicLink",
           [](const FixtureFolder& f) {
               makeFolder(f / "real", 0700);
               EXPECT_EQ(::symlink((f / "real").c_str(), (f / "link").c_str()), 0);
               return f / "link";
           }),
    unsafe("WithDotComponent",
           [](const FixtureFolder& f) { return "/tmp/./" + f.path().substr(5); }),
    unsafe("HoldingHiddenFile",
           [](const FixtureFolder& f) {
               const int fd = ::open((f / ".hidden").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
               EXPECT_GE(fd, 0);
               ::close(fd);
               return f.path();
           }),
    unsafe("RelativePath", [](const FixtureFolder& f) { return f.path().substr(1); }),
    unsafe("RootAlone", [](const FixtureFolder&) { return std::string("/"); }),
    unsafe("DoubledSlash", [](const FixtureFolder& f) { return "/tmp//" + f.path().substr(5); }),
    unsafe("TrailingSlash", [](const FixtureFolder& f) { return f.path() + "/"; }),
    unsafe("MissingFolder", [](const FixtureFolder& f) { return f / "missing"; }),
    unsafe("RegularFile",
           [](const FixtureFolder& f) {
               const int fd = ::open((f / "file").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
               EXPECT_GE(fd, 0);
               ::close(fd);
               return f / "file";
           }),
    unsafe("PathOf1024Bytes",
           [](const FixtureFolder& f) {
               return f.path() + "/" + std::string(1023 - f.path().size(), 'x');
           }),
    {"FolderOfAnotherUser", [](const FixtureFolder& f) { return f.path(); }, true, uid_t{65534},
     false, 0},
    {"FolderThatIsMountPoint", [](const FixtureFolder& f) { return f.path(); }, true, std::nullopt,
     true, 0},
    {"MountPointUnknown", [](const FixtureFolder& f) { return f.path(); }, true, std::nullopt,
     std::nullopt, 0},
};

class MountTargetSafety : public ::testing::TestWithParam<SafetyCase> {};

TEST_P(MountTargetSafety, DecidesFolder) {
    const SafetyCase& c = GetParam();
    FixtureFolder folder;
    const std::string path = c.path(folder);
    std::string probed;
    const MountTargetProbes probes{[&] { return c.realUser.value_or(::getuid()); },
                                   [&](const char* p) {
                                       probed = p;
                                       return c.mountRoot;
                                   }};
    EXPECT_EQ(label_gate_target_is_safe(path.c_str(), c.fixture ? 1 : 0, probes), c.expected)
        << path;
    if (c.expected == 1) {
        EXPECT_EQ(probed, path);
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, MountTargetSafety, ::testing::ValuesIn(safetyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MountTargetSafetyOwner, FolderCountsAsSafeOnlyForItsOwner) {
    if (::getuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
    FixtureFolder folder;
    ASSERT_EQ(::chown(folder.path().c_str(), 65534, 65534), 0);
    const auto asUser = [](uid_t user) {
        return MountTargetProbes{[user] { return user; },
                                 [](const char*) { return std::optional<bool>(false); }};
    };
    EXPECT_EQ(label_gate_target_is_safe(folder.path().c_str(), 1, asUser(65534)), 1);
    // Root's own folders pass as ancestors, but a folder of somebody else is never root's.
    EXPECT_EQ(label_gate_target_is_safe(folder.path().c_str(), 1, asUser(0)), 0);
    EXPECT_EQ(label_gate_target_is_safe(folder.path().c_str(), 1, asUser(1000)), 0);
}

TEST(MountTargetSafetyLive, StatxTellsMountRoots) {
    FixtureFolder folder;
    EXPECT_EQ(folderIsMountRoot("/proc"), std::optional<bool>(true));
    EXPECT_EQ(folderIsMountRoot(folder.path().c_str()), std::optional<bool>(false));
    EXPECT_EQ(folderIsMountRoot((folder / "missing").c_str()), std::nullopt);
    EXPECT_EQ(label_gate_target_is_safe(folder.path().c_str(), 1), 1);
}

}  // namespace
}  // namespace drivlet
