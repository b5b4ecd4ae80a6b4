// The move from the folders earlier builds used: everything arrives byte for byte (the settings
// converted), nothing newer is ever replaced, and what cannot be moved stays and is said.

#include "platform/oldplaces/old_places_move.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>

#include "base/file_syscalls.hpp"
#include "base/json.hpp"
#include "platform/oldplaces/old_places_notes.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet::testing {
namespace {

namespace fs = std::filesystem;
using platform::OldPlace;
using platform::OldPlaces;

std::string oldPlacesBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), {});
}

void putOldFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

// Sets a file's modification time `seconds` from now.
void ageFile(const std::string& path, int seconds) {
    fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
}

const std::string kLibrary = R"({
  "groups" : [ { "id" : "0B0A7E1C-94E5-4C10-9F42-1D7E6B3C2A01", "name" : "Office", "shareIDs" : [ "6F1D2C3B-0000-4000-8000-000000000001", "6F1D2C3B-0000-4000-8000-000000000002" ] } ],
  "shares" : [
    { "autoReconnect" : true, "id" : "6F1D2C3B-0000-4000-8000-000000000001", "mountFolderName" : "Media", "name" : "Media", "server" : "nas.local", "shareName" : "media", "username" : "alice" },
    { "autoReconnect" : false, "id" : "6F1D2C3B-0000-4000-8000-000000000002", "mountFolderName" : "Docs", "name" : "Docs \u00e9t\u00e9", "server" : "10.0.0.7", "shareName" : "docs", "username" : "bob" },
    { "autoReconnect" : true, "connectAs" : "guest", "id" : "6F1D2C3B-0000-4000-8000-000000000003", "mountFolderName" : "Public", "name" : "Public", "server" : "files", "shareName" : "public", "username" : "guest" }
  ],
  "version" : 4
}
)";

const std::string kSettings = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>appearance</key><string>dark</string>
<key>mountFolderHelperGuidanceDismissed</key><true/>
<key>shareRowDensity</key><string>compact &amp; tight</string>
<key>windowWidth</key><integer>1180</integer>
<key>lastOpened</key><date>2026-01-02T03:04:05Z</date>
<key>columns</key><array><string>name</string></array>
</dict></plist>
)";

// The entry of the old places that holds the first file for which `matches` holds.
const OldPlace& oldPlaceWhere(const std::function<bool(const OldPlace&)>& matches) {
    for (const OldPlace& place : platform::oldPlaces)
        if (matches(place)) return place;
    throw std::logic_error("no such old place");
}
const OldPlace& oldPlaceNamed(std::string_view name) {
    return oldPlaceWhere([&](const OldPlace& place) { return place.name == name; });
}

class OldPlacesMoveTest : public ::testing::Test {
  protected:
    void TearDown() override {
        if (!otherFileSystem.empty()) fs::remove_all(otherFileSystem);
    }

    // Where the old file of this name was, and where it goes.
    std::string oldPath(std::string_view name) const { return old.pathOf(oldPlaceNamed(name)); }
    std::string newPath(std::string_view name) const {
        return platform::newPathOf(oldPlaceNamed(name), folders);
    }

    // Puts the new places on another file system than the home folder (a folder of /dev/shm),
    // where the move copies; false when there is none.
    bool newPlacesOnAnotherFileSystem() {
        struct stat tmp {
        }, shm{};
        if (::stat(home.path().c_str(), &tmp) != 0 || ::stat("/dev/shm", &shm) != 0 ||
            tmp.st_dev == shm.st_dev)
            return false;
        char pattern[] = "/dev/shm/drivlet-old-places-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return false;
        otherFileSystem = pattern;
        folders = app_paths::AppFolders::below(otherFileSystem);
        return true;
    }

    std::vector<std::string> move() {
        return platform::moveFromOldPlaces(old, folders,
                                           platform::UnifiedLog("test", "files", sink));
    }
    // The log lines' texts.
    std::vector<std::string> logged() const {
        std::vector<std::string> texts;
        for (const auto& line : sink->lines()) texts.push_back(line.text);
        return texts;
    }
    static bool mentions(const std::vector<std::string>& lines, const std::string& part) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        });
    }

    // Every entry below `root`: its path, kind and bytes.
    static std::string listing(const fs::path& root) {
        std::vector<std::string> entries;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            std::string line = entry.path().string() + (entry.is_symlink() ? " link" : "");
            if (!entry.is_symlink() && entry.is_regular_file())
                line += " " + oldPlacesBytes(entry.path());
            entries.push_back(line);
        }
        std::sort(entries.begin(), entries.end());
        std::string all;
        for (const auto& line : entries) all += line + "\n";
        return all;
    }

    TemporaryFolder home{"drivlet-old-places"};
    TemporaryFolder outside{"drivlet-old-places-outside"};
    OldPlaces old = OldPlaces::below(home.path().string());
    app_paths::AppFolders folders = app_paths::AppFolders::below(home.path().string());
    std::string otherFileSystem;
    // The old places, as the table of them has them.
    const std::string dataFolder = old.pathOf(platform::oldDataFolder);
    const std::string settingsFile =
        old.pathOf(oldPlaceWhere([](const OldPlace& place) { return place.converted; }));
    const std::string smbConfiguration = oldPath("nsmb.conf");
    std::shared_ptr<platform::RecordingLogSink> sink =
        std::make_shared<platform::RecordingLogSink>();
};

TEST_F(OldPlacesMoveTest, TheOldPlacesAreBelowTheHome) {
    EXPECT_EQ(dataFolder, home / "Library/Application Support/Pondrix");
    EXPECT_EQ(settingsFile, home / "Library/Preferences/local.pondrix.Pondrix.plist");
    EXPECT_EQ(smbConfiguration, home / "Library/Preferences/nsmb.conf");
    EXPECT_EQ(OldPlaces::below("/").pathOf(platform::oldDataFolder),
              "/Library/Application Support/Pondrix");
    EXPECT_EQ(OldPlaces::below(home.path().string() + "//").pathOf(platform::oldDataFolder),
              dataFolder);
    // The settings become the settings file, the SMB client settings go beside it, and every
    // file of the old data folder keeps its name in the data folder.
    EXPECT_EQ(newPath("local.pondrix.Pondrix.plist"), folders.config + "/settings.json");
    EXPECT_EQ(newPath("nsmb.conf"), folders.config + "/nsmb.conf");
    int dataFiles = 0;
    for (const OldPlace& place : platform::oldPlaces) {
        if (place.folder != platform::oldDataFolder) continue;
        ++dataFiles;
        EXPECT_EQ(platform::newPathOf(place, folders),
                  folders.data + "/" + std::string(place.name));
        EXPECT_FALSE(place.converted) << place.name;
    }
    EXPECT_EQ(dataFiles, 8);
}

TEST_F(OldPlacesMoveTest, ALibraryOfSeveralSharesAndEverythingBesideItArriveIntact) {
    const std::map<std::string, std::string> dataFiles = {
        {"library.json", kLibrary},
        {"library.json.v2-backup", "{\"version\":2}"},
        {"connection-events.json", "{\"events\":[{\"kind\":\"mounted\"}]}"},
        {"reconnection.json", "{\"pausedShareIDs\":[\"6F1D2C3B-0000-4000-8000-000000000002\"]}"},
        {"nsmb.conf.previous", "{\"before\":{}}"},
    };
    for (const auto& [name, bytes] : dataFiles) putOldFile(oldPath(name), bytes);
    putOldFile(settingsFile, kSettings);
    putOldFile(smbConfiguration, "[default]\nmc_on=yes\n");
    const auto libraryTime = fs::last_write_time(oldPath("library.json"));

    const std::vector<std::string> notes = move();

    for (const auto& [name, bytes] : dataFiles) {
        EXPECT_EQ(oldPlacesBytes(newPath(name)), bytes) << name;
        EXPECT_EQ(modeOf(newPath(name)), 0600u) << name;
        EXPECT_TRUE(mentions(notes, "Moved " + oldPath(name) + " to " + newPath(name) + "."))
            << name;
    }
    EXPECT_EQ(fs::last_write_time(folders.data + "/library.json"), libraryTime);
    EXPECT_EQ(oldPlacesBytes(folders.config + "/nsmb.conf"), "[default]\nmc_on=yes\n");
    EXPECT_EQ(modeOf(folders.data), 0700u);
    EXPECT_EQ(modeOf(folders.config), 0700u);

    // The settings, as the JSON the settings store reads; what has no place there is named.
    const json::Json settings = json::parse(oldPlacesBytes(folders.config + "/settings.json"));
    EXPECT_EQ(settings, json::parse(R"({"appearance": "dark",
        "mountFolderHelperGuidanceDismissed": true, "shareRowDensity": "compact & tight",
        "windowWidth": 1180})"));
    EXPECT_EQ(modeOf(folders.config + "/settings.json"), 0600u);
    EXPECT_TRUE(
        mentions(notes, "Converted " + settingsFile + " to " + folders.config + "/settings.json."));
    EXPECT_TRUE(
        mentions(notes, "that are not a Boolean, a text or a number: columns, lastOpened."));

    // Nothing is left of the old folders.
    EXPECT_FALSE(fs::exists(home / "Library"));
    EXPECT_EQ(notes.size(), dataFiles.size() + 3);
    EXPECT_TRUE(mentions(logged(), "Moved library.json from the old place to <private>."));

    // Once moved, a second start finds nothing to do.
    EXPECT_EQ(move(), std::vector<std::string>{});
}

TEST_F(OldPlacesMoveTest, AFileAtTheNewPlaceAlwaysWinsAndTheOldOneStaysNamedBesideIt) {
    // The old files are newer than the new ones, and one is older: the new place wins either way.
    putOldFile(oldPath("library.json"), kLibrary);
    putOldFile(folders.data + "/library.json", "{\"version\":4,\"shares\":[],\"groups\":[]}");
    ageFile(folders.data + "/library.json", -3600);
    putOldFile(oldPath("reconnection.json"), "{\"pausedShareIDs\":[]}");
    putOldFile(folders.data + "/reconnection.json", "newer");
    ageFile(folders.data + "/reconnection.json", 60);
    putOldFile(settingsFile, kSettings);
    putOldFile(folders.config + "/settings.json", "{\"appearance\": \"light\"}\n");
    ageFile(folders.config + "/settings.json", -3600);
    putOldFile(smbConfiguration, "[default]\n");
    fs::create_directories(folders.config + "/nsmb.conf");  // not even a file

    const std::vector<std::string> notes = move();

    const struct {
        std::string oldPath, oldBytes, newPath, newBytes;
    } pairs[] = {
        {oldPath("library.json"), kLibrary, folders.data + "/library.json",
         "{\"version\":4,\"shares\":[],\"groups\":[]}"},
        {oldPath("reconnection.json"), "{\"pausedShareIDs\":[]}",
         folders.data + "/reconnection.json", "newer"},
        {settingsFile, kSettings, folders.config + "/settings.json",
         "{\"appearance\": \"light\"}\n"},
    };
    for (const auto& pair : pairs) {
        EXPECT_EQ(oldPlacesBytes(pair.oldPath), pair.oldBytes) << pair.oldPath;
        EXPECT_EQ(oldPlacesBytes(pair.newPath), pair.newBytes) << pair.newPath;
        EXPECT_TRUE(mentions(notes, "Left " + pair.oldPath + " where it is: " + pair.newPath +
                                        " already exists, and the file there is kept."))
            << pair.oldPath;
    }
    EXPECT_EQ(oldPlacesBytes(smbConfiguration), "[default]\n");
    EXPECT_TRUE(mentions(notes, "Left " + smbConfiguration + " where it is: " + folders.config +
                                    "/nsmb.conf already exists"));
    EXPECT_EQ(notes.size(), 4u);
    // The log names the file, never a path.
    EXPECT_TRUE(mentions(logged(),
                         "Left library.json in the old place <private>: <private> already exists, "
                         "and the file there is kept."));
    for (const auto& line : logged()) EXPECT_EQ(line.find(home.path().string()), std::string::npos);
    // The folders that still hold something stay.
    EXPECT_TRUE(fs::is_directory(dataFolder));
}

// The folders on the way to the old places are the user's: one goes only when a file was moved
// out of it (or a folder removed from it) and it is empty now.
TEST_F(OldPlacesMoveTest, OnlyAFolderThatTheMoveEmptiedIsRemoved) {
    const std::string library = home / "Library";
    const std::string support = home / "Library/Application Support";
    const std::string preferences = home / "Library/Preferences";
    const struct {
        std::string what;
        std::vector<std::string> files;    // put in the old places before the move
        std::vector<std::string> folders;  // made empty before the move
        std::set<std::string> stay;        // of the four folders, those there afterwards
    } cases[] = {
        {"nothing moved",
         {},
         {dataFolder, preferences},
         {library, support, dataFolder, preferences}},
        {"the SMB client settings moved, the user's other folder empty",
         {smbConfiguration},
         {support},
         {library, support}},
        {"the library moved, the user's settings folder empty",
         {oldPath("library.json")},
         {preferences},
         {library, preferences}},
        {"the library moved, another program's file beside it",
         {oldPath("library.json"), dataFolder + "/thesis.txt"},
         {},
         {library, support, dataFolder}},
        {"everything moved", {oldPath("library.json"), settingsFile, smbConfiguration}, {}, {}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        for (const std::string& folder : {library, folders.data, folders.config})
            fs::remove_all(folder);
        for (const std::string& file : each.files)
            putOldFile(file, file == settingsFile ? kSettings : "{}");
        for (const std::string& folder : each.folders) fs::create_directories(folder);

        move();

        for (const std::string& folder : {library, support, dataFolder, preferences})
            EXPECT_EQ(fs::is_directory(folder), each.stay.count(folder) == 1) << folder;
    }
}

TEST_F(OldPlacesMoveTest, OnlyTheUsersOwnFilesThatEarlierBuildsWroteAreTaken) {
    putOldFile(oldPath("library.json"), kLibrary);
    putOldFile(outside / "events.json", "{}");
    fs::create_symlink(outside / "events.json", oldPath("connection-events.json"));
    fs::create_directory(oldPath("library.json.v1-backup"));
    putOldFile(oldPath("reconnection.json"), "{\"pausedShareIDs\":[]}");
    const bool root = ::getuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((oldPath("reconnection.json")).c_str(), 65534, 65534), 0);
    }
    // What no earlier build wrote under these names: locks, sockets, anything of another program.
    const std::vector<std::string> others = {
        "running.lock", "library.json.lock", "thesis.txt",
        ".pondrix-library-0B0A7E1C-94E5-4C10-9F42-1D7E6B3C2A01.tmp"};
    for (const auto& name : others) putOldFile(dataFolder + "/" + name, name);
    const std::string socketPath = dataFolder + "/control.sock";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    putOldFile(settingsFile, "<plist><dict><key>appearance</key>");

    const std::vector<std::string> notes = move();

    EXPECT_EQ(oldPlacesBytes(folders.data + "/library.json"), kLibrary);
    const struct {
        std::string name, why;
    } left[] = {
        {"connection-events.json", "it is a symbolic link, which is not followed"},
        {"library.json.v1-backup", "it is not a regular file"},
        {"reconnection.json", root ? "it belongs to another user" : ""},
    };
    for (const auto& each : left) {
        if (each.why.empty()) continue;
        EXPECT_TRUE(fs::exists(fs::symlink_status(oldPath(each.name)))) << each.name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(newPath(each.name)))) << each.name;
        EXPECT_TRUE(
            mentions(notes, "Left " + oldPath(each.name) + " where it is: " + each.why + "."))
            << each.name;
    }
    EXPECT_EQ(oldPlacesBytes(outside / "events.json"), "{}");
    for (const auto& name : others) {
        EXPECT_EQ(oldPlacesBytes(dataFolder + "/" + name), name);
        EXPECT_FALSE(fs::exists(folders.data + "/" + name)) << name;
        EXPECT_FALSE(mentions(notes, name)) << name;
    }
    EXPECT_TRUE(fs::exists(fs::symlink_status(socketPath)));
    EXPECT_FALSE(mentions(notes, "control.sock"));
    EXPECT_TRUE(mentions(
        notes, "Left " + settingsFile + " where it is: it is not a property list of settings."));
    EXPECT_FALSE(fs::exists(folders.config + "/settings.json"));
    EXPECT_EQ(sink->lines().size(), notes.size());
}

TEST_F(OldPlacesMoveTest, ALinkOnTheWayIsNamedAndNothingBehindItIsTouched) {
    const auto below = [](const OldPlace& place) {
        return std::string(place.folder) + "/" + std::string(place.name);
    };
    const std::string dataFile = below(oldPlaceNamed("library.json"));
    const std::string settings =
        below(oldPlaceWhere([](const OldPlace& place) { return place.converted; }));
    // Every folder on the way to an old file.
    std::set<std::string> links;
    for (const OldPlace& place : platform::oldPlaces) {
        const std::string folder(place.folder);
        for (auto slash = folder.find('/'); slash != std::string::npos;
             slash = folder.find('/', slash + 1))
            links.insert(folder.substr(0, slash));
        links.insert(folder);
    }
    EXPECT_EQ(links.size(), 4u);
    for (const std::string& link : links) {
        SCOPED_TRACE(link);
        for (const std::string& folder : {home / "Library", home / ".local", home / ".config"})
            fs::remove_all(folder);
        fs::remove_all(outside / "target");
        // What lies below the link is planted behind it, in a folder outside the home.
        const auto plant = [&](const std::string& below, const std::string& bytes) {
            putOldFile(below.starts_with(link + "/")
                           ? (outside / "target") + below.substr(link.size())
                           : home / below,
                       bytes);
        };
        plant(dataFile, kLibrary);
        plant(std::string(platform::oldDataFolder) + "/thesis.txt", "mine");
        plant(settings, kSettings);
        fs::create_directories(fs::path(home / link).parent_path());
        fs::create_symlink(outside / "target", home / link);
        const std::string before = listing(outside.path());

        const std::vector<std::string> notes = move();

        EXPECT_EQ(listing(outside.path()), before);
        EXPECT_TRUE(fs::is_symlink(home / link));
        EXPECT_TRUE(mentions(notes, "Left " + (home / link) +
                                        " where it is: it is a symbolic link, which is not "
                                        "followed."));
        EXPECT_EQ(fs::exists(newPath("library.json")), !dataFile.starts_with(link + "/"));
        EXPECT_EQ(fs::exists(folders.config + "/settings.json"), !settings.starts_with(link + "/"));
    }
}

TEST_F(OldPlacesMoveTest,
       AcrossFileSystemsTheFileIsCopiedWithItsTimeTheOldOneGoesAndAKilledCopyIsSweptAway) {
    if (!newPlacesOnAnotherFileSystem())
        GTEST_SKIP() << "needs /dev/shm on another file system than the temporary folder";
    putOldFile(oldPath("library.json"), kLibrary);
    ageFile(oldPath("library.json"), -3600);
    const auto time = fs::last_write_time(oldPath("library.json"));
    // A copy that a start killed half-way through left; the next start removes it.
    const std::string partial = folders.data + "/.moved-0B0A7E1C-94E5-4C10-9F42-1D7E6B3C2A01.tmp";
    putOldFile(partial, kLibrary.substr(0, 100));
    backdate(partial);

    const std::vector<std::string> notes = move();
    const bool partialGone = !fs::exists(partial);
    const std::string moved = oldPlacesBytes(folders.data + "/library.json");
    const auto movedTime = fs::last_write_time(folders.data + "/library.json");
    const bool oldGone = !fs::exists(oldPath("library.json"));

    EXPECT_EQ(moved, kLibrary);
    EXPECT_EQ(movedTime, time);
    EXPECT_TRUE(oldGone);
    EXPECT_TRUE(partialGone);
    EXPECT_EQ(notes,
              std::vector<std::string>{"Moved " + dataFolder + "/library.json to " +
                                       otherFileSystem + "/.local/share/drivlet/library.json."});
}

// A file with a second name would take that name's mode along through a rename: it is copied,
// and the other name keeps its file as it was.
TEST_F(OldPlacesMoveTest, AFileWithASecondNameIsCopiedAndTheOtherNameKeepsItsFile) {
    putOldFile(oldPath("library.json"), kLibrary);
    ::chmod(oldPath("library.json").c_str(), 0644);
    ageFile(oldPath("library.json"), -3600);
    const auto time = fs::last_write_time(oldPath("library.json"));
    const std::string otherName = outside / "library-of-last-year.json";
    fs::create_hard_link(oldPath("library.json"), otherName);

    const std::vector<std::string> notes = move();

    EXPECT_EQ(notes, std::vector<std::string>{"Moved " + oldPath("library.json") + " to " +
                                              newPath("library.json") + "."});
    EXPECT_FALSE(fs::exists(oldPath("library.json")));
    EXPECT_EQ(oldPlacesBytes(newPath("library.json")), kLibrary);
    EXPECT_EQ(modeOf(newPath("library.json")), 0600u);
    EXPECT_EQ(fs::last_write_time(newPath("library.json")), time);
    EXPECT_EQ(oldPlacesBytes(otherName), kLibrary);
    EXPECT_EQ(modeOf(otherName), 0644u);
    EXPECT_EQ(fs::hard_link_count(otherName), 1u);
}

// The system calls of a move, with the test's doings at the moments it names.
class MoveSteps : public FileSyscalls {
  public:
    std::function<void()> beforeFirstWrite, beforeFirstSync, beforeFirstRename;
    std::function<void(const struct stat&)> atFolderSync;  // each sync of a folder
    int failedPutBack = 0;     // the errno of a failed rename of the file back, 0 for none
    int failedChmod = 0;       // the errno of a failed fchmod, 0 for none
    int failedFolderSync = 0;  // the errno of a failed sync of a folder, 0 for none

    ssize_t write(int fd, const void* bytes, std::size_t count) override {
        once(beforeFirstWrite);
        return FileSyscalls::write(fd, bytes, count);
    }
    int fsync(int fd) override {
        struct stat status {};
        if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
            if (atFolderSync) atFolderSync(status);
            if (failedFolderSync == 0) return FileSyscalls::fsync(fd);
            errno = failedFolderSync;
            return -1;
        }
        once(beforeFirstSync);
        return FileSyscalls::fsync(fd);
    }
    int renameAt(int fromFolder, const char* from, int toFolder, const char* to,
                 unsigned int flags) override {
        if (++renames == 2 && failedPutBack != 0) {
            errno = failedPutBack;
            return -1;
        }
        once(beforeFirstRename);
        return FileSyscalls::renameAt(fromFolder, from, toFolder, to, flags);
    }
    int fchmod(int fd, mode_t mode) override {
        if (failedChmod == 0) return FileSyscalls::fchmod(fd, mode);
        errno = failedChmod;
        return -1;
    }

  private:
    static void once(std::function<void()>& doing) {
        if (!doing) return;
        const auto now = std::move(doing);
        doing = nullptr;
        now();
    }
    int renames = 0;
};

// A copy reads at most 256 MiB, however much the file grows while it is read, and the old file
// goes only as it was copied: a file that grows or is written to during the copy stays, whole.
TEST_F(OldPlacesMoveTest, AFileThatChangesWhileItIsCopiedStaysWhereItIs) {
    if (!newPlacesOnAnotherFileSystem())
        GTEST_SKIP() << "needs /dev/shm on another file system than the temporary folder";
    const std::string added = "\n{\"written\": \"meanwhile\"}\n";
    const auto writeMeanwhile = [&] {
        std::ofstream(oldPath("library.json"), std::ios::app) << added;
    };
    const struct {
        std::string what;
        std::uint64_t size;  // of the old file; a larger one than the library is sparse
        std::function<void(MoveSteps&)> script;
        std::string why;
    } cases[] = {
        {"grows past the limit while it is copied", platform::copyByteLimit,
         [&](MoveSteps& steps) { steps.beforeFirstWrite = writeMeanwhile; },
         "it is larger than 256 MiB"},
        {"is written to once it was copied", kLibrary.size(),
         [&](MoveSteps& steps) { steps.beforeFirstSync = writeMeanwhile; },
         "it changed while it was being moved"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        fs::remove_all(folders.data);
        putOldFile(oldPath("library.json"), kLibrary);
        fs::resize_file(oldPath("library.json"), each.size);
        MoveSteps steps;
        each.script(steps);
        std::vector<std::string> notes;
        {
            ScopedFileSyscalls installed(steps);
            notes = move();
        }

        EXPECT_EQ(notes, std::vector<std::string>{"Left " + oldPath("library.json") +
                                                  " where it is: " + each.why + "."});
        std::error_code missing;
        EXPECT_EQ(fs::file_size(oldPath("library.json"), missing), each.size + added.size());
        EXPECT_TRUE(fs::is_empty(folders.data)) << "neither the copy nor a temporary file stays";
    }
}

// A copy's new name is synced to the disk while the old name still holds the file, so that a crash
// between the two leaves it under both names, never under none; where the sync fails, both stay.
TEST_F(OldPlacesMoveTest, TheNewNameOfACopyIsOnTheDiskBeforeTheOldNameGoes) {
    const std::string otherName = outside / "library-of-last-year.json";
    const struct {
        std::string what;
        std::string name;  // of the old place
        int failedSync;
    } cases[] = {
        {"a file with a second name", "library.json", 0},
        {"the converted settings", "local.pondrix.Pondrix.plist", 0},
        {"a sync that fails", "library.json", EIO},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        for (const std::string& folder : {home / "Library", folders.data, folders.config})
            fs::remove_all(folder);
        fs::remove(otherName);
        const std::string bytes = oldPlaceNamed(each.name).converted ? kSettings : kLibrary;
        putOldFile(oldPath(each.name), bytes);
        if (!oldPlaceNamed(each.name).converted)
            fs::create_hard_link(oldPath(each.name), otherName);
        const std::string newFolder = fs::path(newPath(each.name)).parent_path();
        int syncsWithBothNames = 0;
        MoveSteps steps;
        steps.failedFolderSync = each.failedSync;
        steps.atFolderSync = [&](const struct stat& folder) {
            struct stat expected {};
            if (::stat(newFolder.c_str(), &expected) == 0 && folder.st_dev == expected.st_dev &&
                folder.st_ino == expected.st_ino && fs::exists(newPath(each.name)) &&
                fs::exists(oldPath(each.name)))
                ++syncsWithBothNames;
        };
        std::vector<std::string> notes;
        {
            ScopedFileSyscalls installed(steps);
            notes = move();
        }

        EXPECT_EQ(syncsWithBothNames, 1);
        EXPECT_TRUE(fs::exists(newPath(each.name)));
        if (each.failedSync == 0) {
            EXPECT_FALSE(fs::exists(oldPath(each.name)));
            continue;
        }
        EXPECT_EQ(oldPlacesBytes(oldPath(each.name)), bytes);
        EXPECT_EQ(oldPlacesBytes(newPath(each.name)), bytes);
        EXPECT_EQ(notes,
                  std::vector<std::string>{"Left " + oldPath(each.name) +
                                           " where it is: it was copied to " + newPath(each.name) +
                                           " but its new name could not be written to disk (" +
                                           std::strerror(EIO) + ")."});
    }
}

// What the rename of a file could not check: a file put in its place meanwhile is moved back and
// the old file stays, and what could not be moved back or made private is said.
TEST_F(OldPlacesMoveTest, WhatARenameCouldNotCheckIsPutBackOrSaid) {
    const std::string original = outside / "original.json";
    const std::string impostor = "{\"version\": 4, \"shares\": [], \"groups\": []}";
    // Between the look at the old file and its rename, another file takes its name.
    const auto swap = [&] {
        fs::rename(oldPath("library.json"), original);
        putOldFile(oldPath("library.json"), impostor);
    };
    const struct {
        std::string what;
        std::function<void(MoveSteps&)> script;
        std::string said;
        std::string atTheOldPlace, atTheNewPlace;
    } cases[] = {
        {"put back", [&](MoveSteps& steps) { steps.beforeFirstRename = swap; },
         "Left " + oldPath("library.json") + " where it is: it changed while it was being moved.",
         impostor, ""},
        {"not put back",
         [&](MoveSteps& steps) {
             steps.beforeFirstRename = swap;
             steps.failedPutBack = EIO;
         },
         "Moved " + oldPath("library.json") + " to " + newPath("library.json") +
             ", but it changed while it was being moved and could not be put back (" +
             std::strerror(EIO) + ").",
         "", impostor},
        {"not made private", [&](MoveSteps& steps) { steps.failedChmod = EPERM; },
         "Moved " + oldPath("library.json") + " to " + newPath("library.json") +
             ", but it could not be made private (" + std::strerror(EPERM) + ").",
         "", kLibrary},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        for (const std::string& folder : {home / "Library", folders.data, original})
            fs::remove_all(folder);
        putOldFile(oldPath("library.json"), kLibrary);
        MoveSteps steps;
        each.script(steps);
        std::vector<std::string> notes;
        {
            ScopedFileSyscalls installed(steps);
            notes = move();
        }

        EXPECT_EQ(notes, std::vector<std::string>{each.said});
        EXPECT_EQ(oldPlacesBytes(oldPath("library.json")), each.atTheOldPlace);
        EXPECT_EQ(oldPlacesBytes(newPath("library.json")), each.atTheNewPlace);
    }
}

}  // namespace
}  // namespace drivlet::testing

namespace drivlet::testing {
namespace {

// Each kind of setting left out gets its own sentence; the log names the file, not its path,
// and keeps the settings' names private.
TEST(OldPlacesNotesTest, EachKindOfSettingLeftOutIsSaidApart) {
    auto sink = std::make_shared<platform::RecordingLogSink>();
    platform::UnifiedLog log("test", "files", sink);
    platform::OldPlacesNotes notes(log);
    notes.leftOut("/h/Library/Preferences/x.plist", {"blob", "when"}, {"width"}, 2);
    EXPECT_EQ(std::move(notes).sentences(),
              (std::vector<std::string>{
                  "Left out of /h/Library/Preferences/x.plist the settings that are not a "
                  "Boolean, a text or a number: blob, when.",
                  "Left out of /h/Library/Preferences/x.plist the settings given more than once: "
                  "width.",
                  "Left out of /h/Library/Preferences/x.plist 2 settings whose names hold a NUL "
                  "character."}));
    ASSERT_EQ(sink->lines().size(), 3u);
    EXPECT_EQ(sink->lines()[1].text,
              "Left out of x.plist the settings given more than once: <private>.");
}

}  // namespace
}  // namespace drivlet::testing
