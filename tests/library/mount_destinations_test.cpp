#include "library/mount_destinations.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "library/library_validation.hpp"
#include "library/mount_failure.hpp"
#include "library/pondrix_error.hpp"
#include "platform/mounts/disk_questions.hpp"
#include "platform/mounts/mountinfo_reader.hpp"
#include "support/data_on_a_volume.hpp"
#include "support/fuse_connections.hpp"
#include "support/silent_fuse_server.hpp"
#include "support/unanswered_fuse_volume.hpp"
#include "support/within.hpp"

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
        if (const auto failure = failures.find(path); failure != failures.end())
            return failure->second;
        const int error = live_.linkStatus(base_ + path, status);
        if (error == 0) {
            const auto owner = owners.find(path);
            status.st_uid = owner == owners.end() ? user : owner->second;
        }
        return error;
    }
    bool directoryHasEntries(const std::string& path) const override {
        if (listingFailure) throw FileSystemError(path, listingFailure);
        return live_.directoryHasEntries(base_ + path);
    }
    uid_t realUserID() const override { return user; }

    std::map<std::string, uid_t> owners;
    // lstat of these paths fails with the errno given.
    std::map<std::string, int> failures;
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

    MountDestinations destinations() const { return MountDestinations("/Volumes", probe, nullptr); }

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

// The form of a Mount At path is decided in one place: its first fault, in the order a user mends
// a typed path, which the mount and the library's save check both refuse.
TEST(MountDestinations, TheFirstFaultOfAMountAtPath) {
    using Fault = MountAtPathFault;
    const struct {
        std::string path;
        std::optional<Fault> fault;
    } cases[] = {
        {"", Fault::empty},
        {"Users/x", Fault::notAbsolute},
        {"~/Mounts/Pub", Fault::notAbsolute},
        {"relative/x\ty", Fault::notAbsolute},
        {"/", Fault::root},
        {"/Users/x\ny", Fault::controlCharacter},
        {"/Users/a\u200bb", Fault::controlCharacter},
        {"/Users/x\\y/", Fault::backslash},
        {"/Users//x", Fault::doubleSlash},
        {"//Users/x", Fault::doubleSlash},
        {"/Users//x/./", Fault::doubleSlash},
        {"/Users/./x", Fault::dotComponent},
        {"/Users/x/..", Fault::dotComponent},
        {"/Users/../x/", Fault::dotComponent},
        {"/Users/x/", Fault::trailingSlash},
        // Names that only look like faults.
        {"/Users/x/.a..b", std::nullopt},
        {"/home/ann/..Pub", std::nullopt},
        {"/home/ann/Pub.", std::nullopt},
        {"/home/ann/.hidden", std::nullopt},
        {"/Users/Caf\u00e9", std::nullopt},
    };
    const auto refused = [](auto check) {
        try {
            check();
            return std::string();
        } catch (const PondrixError& error) {
            return error.description();
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(MountDestinations::mountAtPathFault(c.path), c.fault);
        EXPECT_EQ(refused([&] { MountDestinations::checkMountAtPath(c.path); }),
                  c.fault ? aliasesMessage : "");
        EXPECT_EQ(refused([&] { LibraryValidation::validateMountAtPath(c.path); }),
                  c.fault ? "Mount At must be a canonical absolute folder path." : "");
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

// Only a folder that does not exist "must already exist"; one that cannot be read (a volume whose
// server died, a folder the user may not enter, a failing disk) is said with the system's reason.
TEST_F(MountDestinationsTest, AFolderOnTheWayThatCannotBeReadIsSaidWithTheSystemsReason) {
    folder("/srv/media");
    probe->owners["/srv"] = 0;
    const struct {
        const char* failing;
        int error;
        std::string said;
    } cases[] = {
        {"/srv", ENOTCONN, "Cannot inspect folder /srv: Transport endpoint is not connected."},
        {"/srv/media", EACCES, "Cannot inspect folder /srv/media: Permission denied."},
        {"/srv/media", EIO, "Cannot inspect folder /srv/media: Input/output error."},
        {"/srv/media", ENOENT, "Selected mount folder must already exist: /srv/media."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        probe->failures = {{c.failing, c.error}};
        EXPECT_EQ(checkMountAt("/srv/media"), c.said);
    }
}

TEST(LiveFileSystemProbe, SeesHiddenEntriesAndNeverFollowsALink) {
    TempDir dir;
    fs::create_directory(dir.path + "/empty");
    fs::create_directory(dir.path + "/hidden");
    std::ofstream(dir.path + "/hidden/.secret") << "x";
    fs::create_directory_symlink(dir.path + "/hidden", dir.path + "/link");

    LiveFileSystemProbe probe;
    EXPECT_FALSE(probe.directoryHasEntries(dir.path + "/empty"));
    EXPECT_TRUE(probe.directoryHasEntries(dir.path + "/hidden"));
    try {
        probe.directoryHasEntries(dir.path + "/link");
        ADD_FAILURE();
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.description(), "The folder “link” couldn’t be opened.");
    }
    try {
        probe.directoryHasEntries(dir.path + "/gone");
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

double threadCPUSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The processor time of this process's children that have ended and been reaped.
double childrenCPUSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Moves this process into a mount namespace of its own, whose mounts nobody else sees; false when
// it may not (not root).
bool intoPrivateMountNamespace() {
    return ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A folder of 100,000 names is told "not empty" by its first entry: its inspection costs an empty
// folder's and a sliver of what reading every name costs. Costs are processor time of this thread
// and of the look's child (the asking program, as the application asks), which other programs on
// the machine do not add to; each inspection's is the least of a few, since an interrupt may fall
// into any one of them. (As root each folder is a private tmpfs, which makes its names ten times
// faster than a disk.)
// Looks as the application's are, counting the looks started.
class CountedLooks final : public FolderLooks {
  public:
    std::shared_ptr<FolderLook> lookAt(const std::string& path) override {
        ++started;
        return live->lookAt(path);
    }
    bool mayWaitAt(const std::string& path) override { return live->mayWaitAt(path); }

    std::shared_ptr<FolderLooks> live = FolderLooks::live(DRIVLET_DISK_QUESTIONS_PROGRAM);
    int started = 0;
};

// The mount's checks of folders on local disks alone read them where they are asked, with no look
// and no child, and decide as ever.
TEST(MountDestinationsOnLocalDisks, AreReadWithoutALook) {
    TempDir dir;
    if (!platform::onlyLocalVolumesOnTheWay(platform::MountInfoReader().read(), dir.path))
        GTEST_SKIP() << "the temporary folder lies on a volume not known to be local";
    const std::string empty = dir.path + "/empty";
    const std::string full = dir.path + "/full";
    fs::create_directory(empty);
    fs::create_directories(full + "/inside");
    ::chmod(dir.path.c_str(), 0700);
    auto looks = std::make_shared<CountedLooks>();
    const MountDestinations destinations(dir.path + "/Volumes", LiveFileSystemProbe::shared(),
                                         looks);
    EXPECT_FALSE(destinations.inspectMountFolder(empty, {}));
    EXPECT_TRUE(destinations.inspectMountFolder(dir.path + "/missing", {}));
    EXPECT_THROW(destinations.inspectMountFolder(full, {}), PondrixError);
    EXPECT_EQ(looks->started, 0);
}

TEST(LiveFileSystemProbe, AFullFolderIsToldByItsFirstEntry) {
    TempDir dir;
    const std::string full = dir.path + "/full";
    const std::string empty = dir.path + "/empty";
    fs::create_directory(full);
    fs::create_directory(empty);
    const bool inMemory = intoPrivateMountNamespace() &&
                          ::mount("tmpfs", full.c_str(), "tmpfs", 0, "mode=0755") == 0 &&
                          ::mount("tmpfs", empty.c_str(), "tmpfs", 0, "mode=0755") == 0;
    constexpr int names = 100'000;
    for (int index = 0; index < names; ++index) {
        const std::string name = full + "/" + std::to_string(index);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        ::close(fd);
    }

    double start = threadCPUSeconds();
    std::size_t counted = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(full)) ++counted;
    const double everyName = threadCPUSeconds() - start;
    ASSERT_EQ(counted, static_cast<std::size_t>(names));

    const MountDestinations destinations(dir.path, LiveFileSystemProbe::shared(),
                                         FolderLooks::live(DRIVLET_DISK_QUESTIONS_PROGRAM));
    const auto leastCost = [&](const std::string& folder, const std::string& expected) {
        double least = everyName;
        for (int round = 0; round < 5; ++round) {
            const double before = threadCPUSeconds() + childrenCPUSeconds();
            std::string outcome = "usable";
            try {
                destinations.inspectMountFolder(folder, {});
            } catch (const PondrixError& error) {
                outcome = error.description();
            }
            EXPECT_EQ(outcome, expected);
            least = std::min(least, threadCPUSeconds() + childrenCPUSeconds() - before);
        }
        return least;
    };
    const double fullCost = leastCost(full, "Mount folder " + full + " is not empty.");
    const double emptyCost = leastCost(empty, "usable");
    EXPECT_LT((fullCost - emptyCost) * 20, everyName)
        << "full " << fullCost * 1e3 << " ms, empty " << emptyCost * 1e3 << " ms, every name "
        << everyName * 1e3 << " ms";
    if (inMemory) {
        ::umount2(full.c_str(), MNT_DETACH);
        ::umount2(empty.c_str(), MNT_DETACH);
    }
}

// A volume whose client died stays in the mount table, and lstat of its folder fails with
// ENOTCONN: the folder is there, so the check says why it cannot be read, not that it is missing.
// A dead FUSE volume of this test's own, in a mount namespace of its own, on a private tmpfs over
// /mnt (a root-owned path without group or other write permission, as the walk requires).
TEST(MountDestinationsOnADeadVolume, SayTheFolderCannotBeReadNotThatItIsMissing) {
    if (!intoPrivateMountNamespace()) GTEST_SKIP() << "mounting a volume needs root";
    ASSERT_EQ(::mount("tmpfs", "/mnt", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"), 0)
        << std::strerror(errno);
    const std::string folder = "/mnt/Mounts/Public";
    fs::create_directories(folder);
    ::chmod("/mnt/Mounts", 0755);
    testing::UnansweredFuseVolume volume;
    ASSERT_TRUE(volume.mount(folder)) << std::strerror(errno);
    // The client dies: nobody will ever answer the volume again.
    volume.killClient();

    struct stat status {};
    ASSERT_NE(::lstat(folder.c_str(), &status), 0);
    ASSERT_EQ(errno, ENOTCONN);
    const MountDestinations destinations("/mnt/Volumes");
    try {
        destinations.checkMountAtFolder(folder, {});
        ADD_FAILURE() << "a dead volume's folder passed";
    } catch (const PondrixError& error) {
        EXPECT_EQ(error.description(),
                  "Cannot inspect folder " + folder + ": Transport endpoint is not connected.");
    }
    ::umount2("/mnt", MNT_DETACH);
}

// What a check of `folder` as a Mount At folder said, and after how many seconds: "usable", a
// timed-out look's words, or another failure's words (marked as of another reason).
std::pair<std::string, double> timedMountAtFolderCheck(const MountDestinations& destinations,
                                                       const std::string& folder) {
    const auto start = std::chrono::steady_clock::now();
    std::string outcome = "usable";
    try {
        destinations.checkMountAtFolder(folder, {});
    } catch (const MountFailure& failure) {
        outcome = failure.reason() == ConnectionEventReason::timedOut
                      ? failure.description()
                      : "another reason: " + failure.description();
    } catch (const Error& error) {
        outcome = error.description();
    }
    return std::pair(
        outcome, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// A Mount At folder below a volume whose server reads each request and never answers: the check
// looks by a child within the look's deadline and fails in a timed-out look's words, as a failure
// that may pass; no thread of this process waits in the volume. Its child, let go there, stays;
// the next check of a folder on that volume is answered at once, with no child. The volume is a
// FUSE volume of this test's own, in a mount namespace of its own, on a private tmpfs over /mnt.
TEST(MountDestinationsBelowAStuckVolume, FailWithinTheLooksDeadlineInItsWords) {
    if (!intoPrivateMountNamespace()) GTEST_SKIP() << "mounting a volume needs root";
    ASSERT_EQ(::mount("tmpfs", "/mnt", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"), 0)
        << std::strerror(errno);
    fs::create_directories("/mnt/Stuck");
    testing::SilentFuseServer server;
    ASSERT_TRUE(server.mount("/mnt/Stuck")) << std::strerror(errno);
    const MountDestinations destinations("/mnt/Volumes", LiveFileSystemProbe::shared(),
                                         FolderLooks::live(DRIVLET_DISK_QUESTIONS_PROGRAM));
    const std::string folder = "/mnt/Stuck/Media";
    const auto check = [&] { return timedMountAtFolderCheck(destinations, folder); };
    // On a thread of its own, so that a check that waits in the volume fails the test instead of
    // holding it: the server's end lets such a wait go.
    std::packaged_task<std::pair<std::string, double>()> first(check);
    auto firstAnswer = first.get_future();
    std::thread checking(std::move(first));
    const bool answered =
        firstAnswer.wait_for(std::chrono::duration<double>(folderLookDeadlineSeconds + 10)) ==
        std::future_status::ready;
    EXPECT_TRUE(answered) << "the check waits in the volume";
    if (!answered) server.stop();
    checking.join();
    const auto [said, seconds] = firstAnswer.get();
    EXPECT_EQ(said, unansweredFolderText(folder));
    EXPECT_GE(seconds, folderLookDeadlineSeconds * 0.99);
    EXPECT_GT(server.requestsHeldAt("/mnt/Stuck"), 0) << "the look never reached the volume";

    // Its child, let go after it asked for the look's whole deadline, waits there: the volume
    // does not answer, and is said so at once, in words that say nothing was asked.
    const std::set<pid_t> children = testing::childrenOfThisProcess();
    const auto [again, secondsAgain] = check();
    EXPECT_EQ(again, knownUnansweredFolderText(folder));
    EXPECT_LT(secondsAgain, folderLookDeadlineSeconds);
    EXPECT_EQ(testing::childrenOfThisProcess(), children);

    server.stop();
    ::umount2("/mnt", MNT_DETACH);
}

// The threads of this process that wait for the answer of a FUSE volume's server.
std::vector<std::string> threadsWaitingInAVolume() {
    std::vector<std::string> waiting;
    std::error_code error;
    for (fs::directory_iterator task("/proc/self/task", error), end; !error && task != end;
         task.increment(error)) {
        std::ifstream wchan(task->path() / "wchan");
        std::string name;
        std::getline(wchan, name);
        if (name == "request_wait_answer") waiting.push_back(task->path().filename().string());
    }
    return waiting;
}

// A Mount At folder below a local file system whose data lie on a volume whose server stops
// answering: below an overlay whose lower layer is there, and below an ext4 or a btrfs image there
// mounted through a loop device (btrfs shows no device of its own in the mount table). The check
// asks through a child, as on any user-space volume: it fails within the look's deadline in a
// timed-out look's words, and no thread of this process waits in the volume. The volume answers
// while the file system is mounted, then falls silent; in a mount namespace of the test's own, on a
// private tmpfs over /mnt.
using testing::DataWay;

class MountDestinationsBelowDataOnAStuckVolume : public ::testing::TestWithParam<DataWay> {};

TEST_P(MountDestinationsBelowDataOnAStuckVolume, FailWithinTheLooksDeadlineInItsWords) {
    if (!intoPrivateMountNamespace()) GTEST_SKIP() << "mounting a volume needs root";
    ASSERT_EQ(::mount("tmpfs", "/mnt", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"), 0)
        << std::strerror(errno);
    testing::SilentFuseServer server;
    bool skip = false;
    const std::string failed = testing::mountDataOnASilentVolume(
        server, GetParam(), "/mnt/Remote", "/mnt/Local", "/mnt/scratch", skip);
    if (!failed.empty()) {
        server.stop();
        ::umount2("/mnt", MNT_DETACH);
        if (skip) GTEST_SKIP() << failed;
        FAIL() << failed;
    }

    const MountDestinations destinations("/mnt/Volumes", LiveFileSystemProbe::shared(),
                                         FolderLooks::live(DRIVLET_DISK_QUESTIONS_PROGRAM));
    const std::string folder = "/mnt/Local/Media";
    const auto check = [&] { return timedMountAtFolderCheck(destinations, folder); };
    // On a thread of its own, so that a check that waits in the volume fails the test instead
    // of holding it: the server's end lets such a wait go.
    std::packaged_task<std::pair<std::string, double>()> checked(check);
    auto answer = checked.get_future();
    std::thread checking(std::move(checked));
    const bool answered =
        answer.wait_for(std::chrono::duration<double>(folderLookDeadlineSeconds + 10)) ==
        std::future_status::ready;
    EXPECT_TRUE(answered) << "the check waits in the volume";
    EXPECT_EQ(threadsWaitingInAVolume(), std::vector<std::string>());
    EXPECT_GT(server.requestsHeld(), 0) << "the look never reached the volume";
    server.stop();
    checking.join();
    const auto [said, seconds] = answer.get();
    EXPECT_EQ(said, unansweredFolderText(folder));
    EXPECT_GE(seconds, folderLookDeadlineSeconds * 0.99);
    EXPECT_LT(seconds, folderLookDeadlineSeconds + 10);
    ::umount2("/mnt/Local", MNT_DETACH);
    ::umount2("/mnt", MNT_DETACH);
}

INSTANTIATE_TEST_SUITE_P(Ways, MountDestinationsBelowDataOnAStuckVolume,
                         ::testing::Values(DataWay::overlay, DataWay::loop, DataWay::btrfs),
                         [](const ::testing::TestParamInfo<DataWay>& way) {
                             return testing::nameOf(way.param);
                         });

// The bytes this thread has read so far, as the kernel counts them.
long long bytesReadByThisThread() {
    std::ifstream io("/proc/thread-self/io");
    for (std::string line; std::getline(io, line);)
        if (line.starts_with("rchar:")) return std::stoll(line.substr(6));
    return -1;
}

// A look costs its caller no read of the mount table, however many mounts it lists: the volume
// of each path comes from the table as kept, which is read again only when it changes, never on
// the thread that looks. (A thousand memory volumes of this test's own, in a mount namespace of
// its own.)
TEST(FolderLooksBesideManyMounts, ReadNothingOfTheMountTableOnTheCallersThread) {
    if (!intoPrivateMountNamespace()) GTEST_SKIP() << "mounting a volume needs root";
    ASSERT_EQ(::mount("tmpfs", "/mnt", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"), 0)
        << std::strerror(errno);
    constexpr int mounts = 1000;
    for (int index = 0; index < mounts; ++index) {
        const std::string folder = "/mnt/v" + std::to_string(index);
        fs::create_directories(folder);
        ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=4k"), 0)
            << std::strerror(errno);
    }
    const std::size_t tableBytes =
        platform::MountInfoReader::readText("/proc/self/mountinfo").size();
    const auto looks = FolderLooks::live(DRIVLET_DISK_QUESTIONS_PROGRAM);
    // The first look may wait for the table's first read (by its keeper).
    ASSERT_TRUE(
        looks->lookAt("/mnt/v0")->answerBy(FolderLook::Clock::now() + std::chrono::seconds(10)));
    const long long before = bytesReadByThisThread();
    ASSERT_GE(before, 0);
    std::vector<std::shared_ptr<FolderLook>> taken;
    for (int look = 1; look <= 20; ++look)
        taken.push_back(looks->lookAt("/mnt/v" + std::to_string(look * 37)));
    EXPECT_LT(bytesReadByThisThread() - before, static_cast<long long>(tableBytes))
        << "the table was read on the thread that looks";
    for (const auto& look : taken) {
        const auto answer = look->answerBy(FolderLook::Clock::now() + std::chrono::seconds(10));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->kind, FolderLookAnswer::Kind::walked);
    }
    ::umount2("/mnt", MNT_DETACH);
}

// A live look is over once it has answered. One whose child a volume keeps waiting is not, neither
// before it is taken back nor after (its child, killed, stays in the volume), until the volume's
// server goes and lets the child end. The volume is a FUSE volume of this test's own that reads
// each request and never answers, in a mount namespace of its own, on a private tmpfs over /mnt.
TEST(LiveFolderLooks, AreOverOnceTheirChildHasEnded) {
    if (!intoPrivateMountNamespace()) GTEST_SKIP() << "mounting a volume needs root";
    ASSERT_EQ(::mount("tmpfs", "/mnt", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"), 0)
        << std::strerror(errno);
    fs::create_directories("/mnt/Sound");
    fs::create_directories("/mnt/Stuck");
    testing::SilentFuseServer server;
    ASSERT_TRUE(server.mount("/mnt/Stuck")) << std::strerror(errno);
    const auto looks = FolderLooks::live(DRIVLET_DISK_QUESTIONS_PROGRAM);
    const auto bound = std::chrono::seconds(10);

    const std::shared_ptr<FolderLook> sound = looks->lookAt("/mnt/Sound");
    const auto answer = sound->answerBy(FolderLook::Clock::now() + bound);
    ASSERT_TRUE(answer) << "no answer from a folder on a memory volume";
    EXPECT_EQ(answer->kind, FolderLookAnswer::Kind::walked);
    EXPECT_TRUE(sound->ended());

    const std::shared_ptr<FolderLook> stuck = looks->lookAt("/mnt/Stuck/Media");
    ASSERT_TRUE(testing::within(bound, [&] { return server.requestsHeldAt("/mnt/Stuck") > 0; }))
        << "the look never reached the volume";
    EXPECT_FALSE(stuck->answerBy(FolderLook::Clock::now()));
    EXPECT_FALSE(stuck->ended());
    stuck->withdraw();
    EXPECT_FALSE(stuck->answerBy(FolderLook::Clock::now() + bound));
    EXPECT_FALSE(stuck->ended());
    server.stop();
    EXPECT_TRUE(testing::within(bound, [&] { return stuck->ended(); }))
        << "the look's child outlived the volume's server";
    ::umount2("/mnt", MNT_DETACH);
}

}  // namespace
}  // namespace drivlet
