#include "library/mount_destinations.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "library/pondrix_error.hpp"

namespace drivlet {
namespace {

namespace fs = std::filesystem;

const std::string foldersMessage =
    "Mount folders must be unique single folder names without slashes or control characters.";
const std::string aliasesMessage =
    "Choose an absolute local folder path without aliases or traversal.";
const std::string volumesMessage = "/Volumes must be a protected, root-owned directory.";

struct TempDir {
    std::string path;
    TempDir() {
        std::string pattern = fs::temp_directory_path().string() + "/destinations-XXXXXX";
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

// Real folders inside a temporary directory, seen as if it were "/": every entry reports the
// pretend user as owner unless a test names another, so ownership cases hold under any uid.
class SandboxProbe : public FileSystemProbe {
  public:
    static constexpr uid_t user = 501;

    explicit SandboxProbe(std::string base) : base_(std::move(base)) {}

    int linkStatus(const std::string& path, struct stat& status) const override {
        const int error = live_.linkStatus(base_ + path, status);
        if (error == 0) {
            const auto owner = owners.find(path);
            status.st_uid = owner == owners.end() ? user : owner->second;
        }
        return error;
    }
    std::vector<std::string> directoryEntries(const std::string& path) const override {
        if (listingFailure) throw FileSystemError(path, listingFailure);
        return live_.directoryEntries(base_ + path);
    }
    uid_t realUserID() const override { return user; }

    std::map<std::string, uid_t> owners;
    int listingFailure = 0;

  private:
    std::string base_;
    LiveFileSystemProbe live_;
};

class MountDestinationsTest : public ::testing::Test {
  protected:
    MountDestinationsTest() : probe(std::make_shared<SandboxProbe>(sandbox.path)) {
        folder("/Volumes", 0755);
        probe->owners["/Volumes"] = 0;
    }

    void folder(const std::string& path, mode_t mode = 0755) {
        fs::create_directories(sandbox.path + path);
        ::chmod((sandbox.path + path).c_str(), mode);
    }
    void file(const std::string& path) { std::ofstream(sandbox.path + path) << "x"; }
    void link(const std::string& target, const std::string& path) {
        fs::create_directory_symlink(sandbox.path + target, sandbox.path + path);
    }

    // "true"/"false" for an answer, otherwise the error text.
    std::string inspect(const std::string& path, const OccupiedPaths& occupied = {}) {
        return outcome([&] { return destinations().inspectMountFolder(path, occupied); });
    }
    std::string checkMountAt(const std::string& path, const OccupiedPaths& occupied = {}) {
        return outcome([&] { return destinations().checkMountAtFolder(path, occupied); });
    }

    template <typename F>
    static std::string outcome(F f) {
        try {
            return f() ? "true" : "false";
        } catch (const Error& error) {
            return error.description();
        }
    }

    MountDestinations destinations() const { return MountDestinations("/Volumes", probe); }

    TempDir sandbox;
    std::shared_ptr<SandboxProbe> probe;
};

Share destinationShare(std::string name, std::string shareName, std::string folder,
                       std::optional<std::string> mountAt = std::nullopt) {
    return Share(Uuid::random(), std::move(name), "nas", std::move(shareName), "alice",
                 std::move(folder), false, std::move(mountAt));
}

TEST(MountDestinations, DestinationsOfARequest) {
    struct Case {
        const char* what;
        std::vector<Share> shares;
        std::vector<std::string> expected;  // destinations, or one error text
    };
    const std::string nfd = "/Users/Cafe\u0301", nfc = "/Users/Caf\u00e9";
    const std::vector<Case> cases = {
        {"display name for the default folder",
         {destinationShare("My Media", "Media", "Media"), destinationShare("X", "Data", "Stuff")},
         {"/Volumes/My Media", "/Volumes/Stuff"}},
        {"folders differing in case",
         {destinationShare("A", "S1", "Data"), destinationShare("B", "S2", "data")},
         {foldersMessage}},
        {"display name with a slash",
         {destinationShare("A/B", "Media", "Media")},
         {foldersMessage}},
        {"slash only in the display name",
         {destinationShare("A/B", "Media", "Other")},
         {"/Volumes/Other"}},
        {"255 bytes",
         {destinationShare(
             "x", "s",
             std::string(127, 'a') + std::string(64, 'b') + "\u00e9" + std::string(62, 'c'))},
         {"/Volumes/" + std::string(127, 'a') + std::string(64, 'b') + "\u00e9" +
          std::string(62, 'c')}},
        {"256 bytes",
         {destinationShare("x", "s", std::string(254, 'a') + "\u00e9")},
         {foldersMessage}},
        {"empty", {destinationShare("x", "s", "")}, {foldersMessage}},
        {"dot", {destinationShare("x", "s", ".")}, {foldersMessage}},
        {"dot dot", {destinationShare("x", "s", "..")}, {foldersMessage}},
        {"backslash", {destinationShare("x", "s", "a\\b")}, {foldersMessage}},
        {"control character", {destinationShare("x", "s", "a\tb")}, {foldersMessage}},
        {"format character", {destinationShare("x", "s", "a\u200bb")}, {foldersMessage}},
        {"mount at kept as stored",
         {destinationShare("x", "s", "f", "/Users/x/Media")},
         {"/Users/x/Media"}},
        {"root", {destinationShare("x", "s", "f", "/")}, {aliasesMessage}},
        {"trailing slash", {destinationShare("x", "s", "f", "/Users/x/")}, {aliasesMessage}},
        {"double slash", {destinationShare("x", "s", "f", "/Users//x")}, {aliasesMessage}},
        {"dot component", {destinationShare("x", "s", "f", "/Users/./x")}, {aliasesMessage}},
        {"dot dot component", {destinationShare("x", "s", "f", "/Users/x/..")}, {aliasesMessage}},
        {"relative", {destinationShare("x", "s", "f", "Users/x")}, {aliasesMessage}},
        {"backslash path", {destinationShare("x", "s", "f", "/Users/x\\y")}, {aliasesMessage}},
        {"empty mount at", {destinationShare("x", "s", "f", "")}, {aliasesMessage}},
        {"control in path", {destinationShare("x", "s", "f", "/Users/x\ny")}, {aliasesMessage}},
        {"dots inside a name are fine",
         {destinationShare("x", "s", "f", "/Users/x/.a..b")},
         {"/Users/x/.a..b"}},
        {"mount at paths in other case",
         {destinationShare("a", "s", "f", "/Users/X"), destinationShare("b", "t", "g", "/users/x")},
         {"Mount destinations must be unique."}},
        {"mount at paths in other normalisation",
         {destinationShare("a", "s", "f", nfd), destinationShare("b", "t", "g", nfc)},
         {"Mount destinations must be unique."}},
        {"default folder after mount at",
         {destinationShare("a", "s", "f", "/Volumes/Media"), destinationShare("b", "t", "media")},
         {foldersMessage}},
        {"mount at after default folder",
         {destinationShare("b", "t", "media"), destinationShare("a", "s", "f", "/Volumes/Media")},
         {"Mount destinations must be unique."}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> actual;
        try {
            actual = MountDestinations().mountDestinations(c.shares);
        } catch (const PondrixError& error) {
            actual = {error.description()};
        }
        EXPECT_EQ(actual, c.expected) << c.what;
    }
}

TEST(MountDestinations, TheVolumesRootIsReplaceable) {
    const MountDestinations destinations("/srv/volumes");
    EXPECT_EQ(destinations.mountDestinations({destinationShare("x", "s", "Data")}),
              std::vector<std::string>{"/srv/volumes/Data"});
    EXPECT_TRUE(destinations.isDirectChildOfVolumes("/srv/volumes/Data"));
    EXPECT_FALSE(destinations.isDirectChildOfVolumes("/Volumes/Data"));
    EXPECT_FALSE(destinations.isDirectChildOfVolumes("/srv/volumes/"));
    EXPECT_FALSE(destinations.isDirectChildOfVolumes("/srv/volumes/a/b"));
}

TEST_F(MountDestinationsTest, InspectMountFolder) {
    folder("/Volumes/Empty");
    folder("/Volumes/Shared", 0770);
    folder("/Volumes/Writable", 0757);
    folder("/Volumes/Theirs");
    probe->owners["/Volumes/Theirs"] = 502;
    folder("/Volumes/Hidden");
    file("/Volumes/Hidden/.DS_Store");
    file("/Volumes/File");
    link("/Volumes/Empty", "/Volumes/Link");

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/Volumes/Missing", "true"},
        {"/Volumes/Empty", "false"},
        {"/Volumes/Shared",
         "Mount folder /Volumes/Shared must be a real directory owned by "
         "your account."},
        {"/Volumes/Writable",
         "Mount folder /Volumes/Writable must be a real directory owned "
         "by your account."},
        {"/Volumes/Theirs",
         "Mount folder /Volumes/Theirs must be a real directory owned by "
         "your account."},
        {"/Volumes/File",
         "Mount folder /Volumes/File must be a real directory owned by your "
         "account."},
        {"/Volumes/Link",
         "Mount folder /Volumes/Link must be a real directory owned by your "
         "account."},
        {"/Volumes/Hidden", "Mount folder /Volumes/Hidden is not empty."},
        {"/Volumes/File/x", "Cannot inspect mount folder /Volumes/File/x."},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(inspect(path), expected) << path;

    // Any file system's mount point is taken, even a missing folder; membership is exact.
    EXPECT_EQ(inspect("/Volumes/Missing", {"/Volumes/Missing"}),
              "A different volume already uses /Volumes/Missing.");
    EXPECT_EQ(inspect("/Volumes/Empty", {"/Volumes/empty"}), "false");
}

TEST_F(MountDestinationsTest, ListingFailuresPassThroughUnchanged) {
    folder("/Volumes/Empty");
    probe->listingFailure = EACCES;
    try {
        destinations().inspectMountFolder("/Volumes/Empty", {});
        ADD_FAILURE();
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.code(), EACCES);
        EXPECT_EQ(error.description(),
                  "The folder “Empty” couldn’t be opened because you don’t have permission to "
                  "view it.");
    }
}

TEST_F(MountDestinationsTest, CheckVolumesDirectory) {
    EXPECT_NO_THROW(destinations().checkVolumesDirectory());
    const auto failure = [&] {
        return outcome([&] { return destinations().checkVolumesDirectory(), true; });
    };
    probe->owners["/Volumes"] = SandboxProbe::user;
    EXPECT_EQ(failure(), volumesMessage);
    probe->owners["/Volumes"] = 0;
    ::chmod((sandbox.path + "/Volumes").c_str(), 0775);
    EXPECT_EQ(failure(), volumesMessage);
    // Missing, as on a computer where Drivlet was never installed: both ways on are named.
    fs::remove_all(sandbox.path + "/Volumes");
    EXPECT_EQ(failure(),
              "/Volumes does not exist on this computer. Install Drivlet with sudo scripts/install "
              "to mount shares at their default locations, or give this share a Custom location.");
    folder("/Real");
    link("/Real", "/Volumes");
    EXPECT_EQ(failure(), volumesMessage);
}

TEST_F(MountDestinationsTest, CheckMountAtFolder) {
    folder("/Volumes/Disk/Media");
    probe->owners["/Volumes/Disk"] = 0;
    folder("/srv/media");
    probe->owners["/srv"] = 0;
    folder("/srv/root-owned");
    probe->owners["/srv/root-owned"] = 0;
    folder("/srv/group", 0775);
    folder("/srv/group/x");
    folder("/srv/theirs/x");
    probe->owners["/srv/theirs"] = 502;
    folder("/srv/real/x");
    link("/srv/real", "/srv/link");
    folder("/srv/full");
    file("/srv/full/.hidden");

    const std::vector<std::pair<std::string, std::string>> cases = {
        // Directly under /Volumes: may be missing, then it is to be created.
        {"/Volumes/New", "true"},
        {"/Volumes/Disk",
         "Mount folder /Volumes/Disk must be a real directory owned by your "
         "account."},
        // Deeper paths are walked from the root and never created.
        {"/Volumes/Disk/Media", "false"},
        {"/srv/media", "false"},
        {"/srv/missing/x", "Selected mount folder must already exist: /srv/missing."},
        {"/srv/media/missing", "Selected mount folder must already exist: /srv/media/missing."},
        {"/srv/link/x", "Selected mount path has an unsafe or linked folder: /srv/link."},
        {"/srv/group/x", "Selected mount path has an unsafe or linked folder: /srv/group."},
        {"/srv/theirs/x", "Selected mount path has an unsafe or linked folder: /srv/theirs."},
        {"/srv/root-owned",
         "Mount folder /srv/root-owned must be a real directory owned by "
         "your account."},
        {"/srv/full", "Mount folder /srv/full is not empty."},
        {"/srv/./media", aliasesMessage},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(checkMountAt(path), expected) << path;
    EXPECT_EQ(checkMountAt("/srv/media", {"/srv/media"}),
              "A different volume already uses /srv/media.");

    ::chmod((sandbox.path + "/Volumes").c_str(), 0777);
    EXPECT_EQ(checkMountAt("/Volumes/New"), volumesMessage);
}

TEST(LiveFileSystemProbe, ListsHiddenEntriesAndNeverFollowsALink) {
    TempDir dir;
    fs::create_directory(dir.path + "/empty");
    fs::create_directory(dir.path + "/hidden");
    std::ofstream(dir.path + "/hidden/.secret") << "x";
    fs::create_directory_symlink(dir.path + "/hidden", dir.path + "/link");

    LiveFileSystemProbe probe;
    EXPECT_TRUE(probe.directoryEntries(dir.path + "/empty").empty());
    EXPECT_EQ(probe.directoryEntries(dir.path + "/hidden"), std::vector<std::string>{".secret"});
    try {
        probe.directoryEntries(dir.path + "/link");
        ADD_FAILURE();
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.description(), "The folder “link” couldn’t be opened.");
    }
    try {
        probe.directoryEntries(dir.path + "/gone");
        ADD_FAILURE();
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.description(), "The folder “gone” doesn’t exist.");
    }
    EXPECT_EQ(probe.realUserID(), ::getuid());

    // The live probe with a replaced root: the user's own empty folder may be used.
    const MountDestinations destinations(dir.path);
    EXPECT_FALSE(destinations.inspectMountFolder(dir.path + "/empty", {}));
    EXPECT_TRUE(destinations.inspectMountFolder(dir.path + "/new", {}));
}

}  // namespace
}  // namespace drivlet
