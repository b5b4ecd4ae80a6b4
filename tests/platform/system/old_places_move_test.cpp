// The move from the folders earlier builds used: everything arrives byte for byte (the settings
// converted), nothing newer is ever replaced, and what cannot be moved stays and is said.

#include "platform/system/old_places_move.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/json.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet::testing {
namespace {

namespace fs = std::filesystem;
using platform::OldPlaces;

// Plants files at the old places below a temporary home, runs the move, and compares the bytes,
// modes, times, returned notes and log lines that result. The fixture derives the old and new
// places from the same home and records the log, so a test only plants files, calls move() and
// looks at both sides. Conflicts at the new place, entries of the wrong kind or owner, links in
// the path and a second file system each have a test. Notes carry full paths, while the log lines
// hide them, and the two are checked separately.
std::string oldPlacesBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), {});
}

// Also used for files at the new places and outside the home. The mode is set explicitly, so it
// does not depend on the umask of the test run.
void putOldFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

// Sets a file's modification time `seconds` from now.
void ageFile(const std::string& path, int seconds) {
    // A negative number lies in the past: -3600 makes the file an hour old.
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

// The texts, the Boolean and the integer can be carried over to JSON; the date and the array
// cannot and have to be named in a note. The &amp; checks that the XML escape is decoded, giving
// "compact & tight".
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

// GoogleTest builds a new fixture for each test, so every test starts with empty folders and an
// empty log.
class OldPlacesMoveTest : public ::testing::Test {
  protected:
    // Returns the notes of one run. The log object is new each time but writes to the same sink,
    // so the lines of repeated runs in one test add up.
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
    // Matches any part of a line, so a check can give just the piece of the message that matters.
    static bool mentions(const std::vector<std::string>& lines, const std::string& part) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        });
    }

    // Every entry below `root`: its path, kind and bytes.
    static std::string listing(const fs::path& root) {
        // Two listings are equal only if nothing was added, removed, renamed or rewritten. A link
        // is listed as a link and is not read through.
        std::vector<std::string> entries;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            std::string line = entry.path().string() + (entry.is_symlink() ? " link" : "");
            if (!entry.is_symlink() && entry.is_regular_file())
                line += " " + oldPlacesBytes(entry.path());
            entries.push_back(line);
        }
        // Directory iteration has no fixed order, so the entries are sorted to make two listings
        // comparable.
        std::sort(entries.begin(), entries.end());
        std::string all;
        for (const auto& line : entries) all += line + "\n";
        return all;
    }

    // Members are initialised in the order they are declared, so home has to stay before old and
    // folders, which are built from its path.
    TemporaryFolder home{"drivlet-old-places"};
    // Holds the targets of links, so that a test can see whether the move reached out of the home.
    TemporaryFolder outside{"drivlet-old-places-outside"};
    OldPlaces old = OldPlaces::below(home.path().string());
    app_paths::AppFolders folders = app_paths::AppFolders::below(home.path().string());
    std::shared_ptr<platform::RecordingLogSink> sink =
        std::make_shared<platform::RecordingLogSink>();
};

TEST_F(OldPlacesMoveTest, TheOldPlacesAreBelowTheHome) {
    EXPECT_EQ(old.dataFolder, home / "Library/Application Support/Pondrix");
    EXPECT_EQ(old.settingsFile, home / "Library/Preferences/local.pondrix.Pondrix.plist");
    EXPECT_EQ(old.smbConfiguration, home / "Library/Preferences/nsmb.conf");
    // A home of "/" must not lead to a doubled slash.
    EXPECT_EQ(OldPlaces::below("/").dataFolder, "/Library/Application Support/Pondrix");
}

TEST_F(OldPlacesMoveTest, ALibraryOfSeveralSharesAndEverythingBesideItArriveIntact) {
    const std::map<std::string, std::string> dataFiles = {
        {"library.json", kLibrary},
        {"library.json.v2-backup", "{\"version\":2}"},
        {"connection-events.json", "{\"events\":[{\"kind\":\"mounted\"}]}"},
        {"reconnection.json", "{\"pausedShareIDs\":[\"6F1D2C3B-0000-4000-8000-000000000002\"]}"},
        {"nsmb.conf.previous", "{\"before\":{}}"},
    };
    for (const auto& [name, bytes] : dataFiles) putOldFile(old.dataFolder + "/" + name, bytes);
    putOldFile(old.settingsFile, kSettings);
    putOldFile(old.smbConfiguration, "[default]\nmc_on=yes\n");
    // Read before the move, because the old file is gone afterwards.
    const auto libraryTime = fs::last_write_time(old.dataFolder + "/library.json");

    const std::vector<std::string> notes = move();

    for (const auto& [name, bytes] : dataFiles) {
        EXPECT_EQ(oldPlacesBytes(folders.data + "/" + name), bytes) << name;
        // The files were planted with this mode, and they have to be as private at the new place.
        EXPECT_EQ(modeOf(folders.data + "/" + name), 0600u) << name;
        EXPECT_TRUE(mentions(notes, "Moved " + old.dataFolder + "/" + name + " to " + folders.data +
                                        "/" + name + "."))
            << name;
    }
    // The library keeps its modification time and does not get the time of the move.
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
    EXPECT_TRUE(mentions(
        notes, "Converted " + old.settingsFile + " to " + folders.config + "/settings.json."));
    // The names are listed in sorted order: lastOpened comes before columns in the planted file.
    EXPECT_TRUE(
        mentions(notes, "that are not a Boolean, a text or a number: columns, lastOpened."));

    // Nothing is left of the old folders.
    EXPECT_FALSE(fs::exists(home / "Library"));
    // Eight notes in all: one for each of the five data files, and three for nsmb.conf and the
    // settings.
    EXPECT_EQ(notes.size(), dataFiles.size() + 3);
    // The log gives the file's name, but the new place appears only as <private>.
    EXPECT_TRUE(mentions(logged(), "Moved library.json from the old place to <private>."));

    // Once moved, a second start finds nothing to do.
    EXPECT_EQ(move(), std::vector<std::string>{});
}

TEST_F(OldPlacesMoveTest, AFileAtTheNewPlaceAlwaysWinsAndTheOldOneStaysNamedBesideIt) {
    // The old files are newer than the new ones, and one is older: the new place wins either way.
    putOldFile(old.dataFolder + "/library.json", kLibrary);
    putOldFile(folders.data + "/library.json", "{\"version\":4,\"shares\":[],\"groups\":[]}");
    // This makes the new library an hour old, older than the one just planted at the old place,
    // and it still has to win.
    ageFile(folders.data + "/library.json", -3600);
    putOldFile(old.dataFolder + "/reconnection.json", "{\"pausedShareIDs\":[]}");
    // This is not even JSON and is kept all the same: being there is enough, whatever the content.
    putOldFile(folders.data + "/reconnection.json", "newer");
    ageFile(folders.data + "/reconnection.json", 60);
    putOldFile(old.settingsFile, kSettings);
    putOldFile(folders.config + "/settings.json", "{\"appearance\": \"light\"}\n");
    ageFile(folders.config + "/settings.json", -3600);
    putOldFile(old.smbConfiguration, "[default]\n");
    // A folder of that name blocks the move just as a file would.
    fs::create_directories(folders.config + "/nsmb.conf");  // not even a file

    const std::vector<std::string> notes = move();

    // Both sides of each conflict are compared, since neither the old file nor the new one may
    // change.
    const struct {
        std::string oldPath, oldBytes, newPath, newBytes;
    } pairs[] = {
        {old.dataFolder + "/library.json", kLibrary, folders.data + "/library.json",
         "{\"version\":4,\"shares\":[],\"groups\":[]}"},
        {old.dataFolder + "/reconnection.json", "{\"pausedShareIDs\":[]}",
         folders.data + "/reconnection.json", "newer"},
        {old.settingsFile, kSettings, folders.config + "/settings.json",
         "{\"appearance\": \"light\"}\n"},
    };
    for (const auto& pair : pairs) {
        EXPECT_EQ(oldPlacesBytes(pair.oldPath), pair.oldBytes) << pair.oldPath;
        EXPECT_EQ(oldPlacesBytes(pair.newPath), pair.newBytes) << pair.newPath;
        EXPECT_TRUE(mentions(notes, "Left " + pair.oldPath + " where it is: " + pair.newPath +
                                        " already exists, and the file there is kept."))
            << pair.oldPath;
    }
    EXPECT_EQ(oldPlacesBytes(old.smbConfiguration), "[default]\n");
    // The check ends at "already exists", as what follows in the message may differ for a folder.
    EXPECT_TRUE(mentions(notes, "Left " + old.smbConfiguration + " where it is: " + folders.config +
                                    "/nsmb.conf already exists"));
    // One note for each conflict: the library, the reconnection file, the settings and nsmb.conf.
    EXPECT_EQ(notes.size(), 4u);
    // The log names the file, never a path.
    EXPECT_TRUE(mentions(logged(),
                         "Left library.json in the old place <private>: <private> already exists, "
                         "and the file there is kept."));
    for (const auto& line : logged()) EXPECT_EQ(line.find(home.path().string()), std::string::npos);
    // The folders that still hold something stay.
    EXPECT_TRUE(fs::is_directory(old.dataFolder));
}

TEST_F(OldPlacesMoveTest, OnlyTheUsersOwnFilesThatEarlierBuildsWroteAreTaken) {
    putOldFile(old.dataFolder + "/library.json", kLibrary);
    putOldFile(outside / "events.json", "{}");
    // The name is one the move looks for, but the entry is a link to a file outside the home.
    fs::create_symlink(outside / "events.json", old.dataFolder + "/connection-events.json");
    // A folder under the name of a backup: the right name does not make up for the wrong kind.
    fs::create_directory(old.dataFolder + "/library.json.v1-backup");
    putOldFile(old.dataFolder + "/reconnection.json", "{\"pausedShareIDs\":[]}");
    // Only root can give a file to another user. In other runs the file stays the user's own, and
    // its check below is skipped.
    const bool root = ::getuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((old.dataFolder + "/reconnection.json").c_str(), 65534, 65534), 0);
    }
    // What no earlier build wrote under these names: locks, sockets, anything of another program.
    const std::vector<std::string> others = {
        "running.lock", "library.json.lock", "thesis.txt",
        ".pondrix-library-0B0A7E1C-94E5-4C10-9F42-1D7E6B3C2A01.tmp"};
    // Each file holds its own name as content, which makes the comparison after the move simple.
    for (const auto& name : others) putOldFile(old.dataFolder + "/" + name, name);
    const std::string socketPath = old.dataFolder + "/control.sock";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address has a fixed-size field for the path. Being strictly shorter leaves room for the
    // closing zero byte, which is already there because the structure starts out zeroed; the copy
    // below does not add one.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    // Binding creates the socket's entry in the folder, and closing the descriptor does not remove
    // it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    // Cut off in the middle, so it cannot be parsed: it has to stay, and no settings.json may
    // appear.
    putOldFile(old.settingsFile, "<plist><dict><key>appearance</key>");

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
        // An empty reason marks the ownership case that could not be set up without root.
        if (each.why.empty()) continue;
        // symlink_status looks at the entry itself. A plain exists would follow the link and
        // report on its target instead.
        EXPECT_TRUE(fs::exists(fs::symlink_status(old.dataFolder + "/" + each.name))) << each.name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(folders.data + "/" + each.name))) << each.name;
        EXPECT_TRUE(mentions(
            notes, "Left " + old.dataFolder + "/" + each.name + " where it is: " + each.why + "."))
            << each.name;
    }
    EXPECT_EQ(oldPlacesBytes(outside / "events.json"), "{}");
    // Unknown names are left without a word: they keep their bytes, do not show up at the new
    // place and are not mentioned in the notes.
    for (const auto& name : others) {
        EXPECT_EQ(oldPlacesBytes(old.dataFolder + "/" + name), name);
        EXPECT_FALSE(fs::exists(folders.data + "/" + name)) << name;
        EXPECT_FALSE(mentions(notes, name)) << name;
    }
    EXPECT_TRUE(fs::exists(fs::symlink_status(socketPath)));
    EXPECT_FALSE(mentions(notes, "control.sock"));
    EXPECT_TRUE(mentions(notes, "Left " + old.settingsFile +
                                    " where it is: it is not a property list of settings."));
    EXPECT_FALSE(fs::exists(folders.config + "/settings.json"));
    // Each note has its line in the log, so the two counts have to agree.
    EXPECT_EQ(sink->lines().size(), notes.size());
}

TEST_F(OldPlacesMoveTest, ALinkOnTheWayIsNamedAndNothingBehindItIsTouched) {
    const std::string dataFile = "Library/Application Support/Pondrix/library.json";
    const std::string settingsFile = "Library/Preferences/local.pondrix.Pondrix.plist";
    // Each folder on the way to the old files becomes the link in turn, from the top one down to
    // those that hold the files.
    for (const std::string link : {"Library", "Library/Application Support",
                                   "Library/Application Support/Pondrix", "Library/Preferences"}) {
        SCOPED_TRACE(link);
        // Clears the round before. Library or a folder in it may be a link by now, and removing it
        // takes away the link but not its target, so the target is removed separately.
        for (const std::string& folder : {home / "Library", home / ".local", home / ".config"})
            fs::remove_all(folder);
        fs::remove_all(outside / "target");
        // What lies below the link is planted behind it, in a folder outside the home.
        const auto plant = [&](const std::string& below, const std::string& bytes) {
            // The slash makes the comparison go by whole folder names. With Library/Preferences as
            // the link, the settings file goes to target/local.pondrix.Pondrix.plist outside,
            // while the library is planted below the home as usual.
            putOldFile(below.starts_with(link + "/")
                           ? (outside / "target") + below.substr(link.size())
                           : home / below,
                       bytes);
        };
        plant(dataFile, kLibrary);
        plant("Library/Application Support/Pondrix/thesis.txt", "mine");
        plant(settingsFile, kSettings);
        // The folder above the link may not exist yet: when Pondrix is the link, its files were
        // planted outside, so nothing has created Application Support.
        fs::create_directories(fs::path(home / link).parent_path());
        fs::create_symlink(outside / "target", home / link);
        // Taken once everything is planted and just before the move, so any difference later is
        // the move's doing.
        const std::string before = listing(outside.path());

        const std::vector<std::string> notes = move();

        EXPECT_EQ(listing(outside.path()), before);
        EXPECT_TRUE(fs::is_symlink(home / link));
        EXPECT_TRUE(mentions(notes, "Left " + (home / link) +
                                        " where it is: it is a symbolic link, which is not "
                                        "followed."));
        // A link stops only what lies behind it. With Library/Preferences as the link, the library
        // still arrives and the settings do not; with Library as the link, neither does.
        EXPECT_EQ(fs::exists(folders.data + "/library.json"), !dataFile.starts_with(link + "/"));
        EXPECT_EQ(fs::exists(folders.config + "/settings.json"),
                  !settingsFile.starts_with(link + "/"));
    }
}

TEST_F(OldPlacesMoveTest,
       AcrossFileSystemsTheFileIsCopiedWithItsTimeTheOldOneGoesAndAKilledCopyIsSweptAway) {
    struct stat tmp {
    }, shm{};
    // The copy is only needed when the two folders are on different devices, as a rename cannot
    // cross file systems. On one device the test would pass without trying it, so it is skipped.
    if (::stat(home.path().c_str(), &tmp) != 0 || ::stat("/dev/shm", &shm) != 0 ||
        tmp.st_dev == shm.st_dev)
        GTEST_SKIP() << "needs /dev/shm on another file system than the temporary folder";
    // mkdtemp replaces the X characters in place, so this has to be a writable array; the folder's
    // real name is read from it afterwards.
    char pattern[] = "/dev/shm/drivlet-old-places-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string other = pattern;
    // Only the new places change file system; the old ones stay below the temporary home.
    folders = app_paths::AppFolders::below(other);
    putOldFile(old.dataFolder + "/library.json", kLibrary);
    ageFile(old.dataFolder + "/library.json", -3600);
    const auto time = fs::last_write_time(old.dataFolder + "/library.json");
    // A copy that a start killed half-way through left; the next start removes it.
    const std::string partial = folders.data + "/.moved-0B0A7E1C-94E5-4C10-9F42-1D7E6B3C2A01.tmp";
    // Just the first 100 bytes of the library, as an interrupted copy would leave them.
    putOldFile(partial, kLibrary.substr(0, 100));
    backdate(partial);

    const std::vector<std::string> notes = move();
    // The results are collected before the folder is deleted and checked after. It is not a
    // TemporaryFolder, so the test has to remove it itself, and this way a failed check cannot
    // leave it behind.
    const bool partialGone = !fs::exists(partial);
    const std::string moved = oldPlacesBytes(folders.data + "/library.json");
    const auto movedTime = fs::last_write_time(folders.data + "/library.json");
    const bool oldGone = !fs::exists(old.dataFolder + "/library.json");
    fs::remove_all(other);

    EXPECT_EQ(moved, kLibrary);
    EXPECT_EQ(movedTime, time);
    EXPECT_TRUE(oldGone);
    EXPECT_TRUE(partialGone);
    // The whole list is compared, so sweeping away the partial copy must not add a note of its
    // own.
    EXPECT_EQ(notes, std::vector<std::string>{"Moved " + old.dataFolder + "/library.json to " +
                                              other + "/.local/share/drivlet/library.json."});
}

}  // namespace
}  // namespace drivlet::testing
