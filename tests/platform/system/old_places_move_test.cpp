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

class OldPlacesMoveTest : public ::testing::Test {
  protected:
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

    TemporaryFolder home{"drivlet-old-places"};
    OldPlaces old = OldPlaces::below(home.path().string());
    app_paths::AppFolders folders = app_paths::AppFolders::below(home.path().string());
    std::shared_ptr<platform::RecordingLogSink> sink =
        std::make_shared<platform::RecordingLogSink>();
};

TEST_F(OldPlacesMoveTest, TheOldPlacesAreBelowTheHome) {
    EXPECT_EQ(old.dataFolder, home / "Library/Application Support/Pondrix");
    EXPECT_EQ(old.settingsFile, home / "Library/Preferences/local.pondrix.Pondrix.plist");
    EXPECT_EQ(old.smbConfiguration, home / "Library/Preferences/nsmb.conf");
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
    const auto libraryTime = fs::last_write_time(old.dataFolder + "/library.json");

    const std::vector<std::string> notes = move();

    for (const auto& [name, bytes] : dataFiles) {
        EXPECT_EQ(oldPlacesBytes(folders.data + "/" + name), bytes) << name;
        EXPECT_EQ(modeOf(folders.data + "/" + name), 0600u) << name;
        EXPECT_TRUE(mentions(notes, "Moved " + old.dataFolder + "/" + name + " to " + folders.data +
                                        "/" + name + "."))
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
    EXPECT_TRUE(mentions(
        notes, "Converted " + old.settingsFile + " to " + folders.config + "/settings.json."));
    EXPECT_TRUE(
        mentions(notes, "that are not a Boolean, a text or a number: columns, lastOpened."));

    // Nothing is left of the old folders.
    EXPECT_FALSE(fs::exists(home / "Library"));
    EXPECT_EQ(notes.size(), dataFiles.size() + 3);
    EXPECT_TRUE(mentions(logged(), "Moved library.json from the old place to <private>."));

    // Once moved, a second start finds nothing to do.
    EXPECT_EQ(move(), std::vector<std::string>{});
}

TEST_F(OldPlacesMoveTest, AFileIsNeverMovedOverANewerOneButReplacesAnOlderOne) {
    putOldFile(old.dataFolder + "/library.json", kLibrary);
    putOldFile(folders.data + "/library.json", "{\"version\":4,\"shares\":[],\"groups\":[]}");
    ageFile(folders.data + "/library.json", 60);
    putOldFile(old.dataFolder + "/reconnection.json", "{\"pausedShareIDs\":[]}");
    putOldFile(folders.data + "/reconnection.json", "older");
    ageFile(folders.data + "/reconnection.json", -60);
    putOldFile(old.settingsFile, kSettings);
    putOldFile(folders.config + "/settings.json", "{\"appearance\": \"light\"}\n");
    ageFile(folders.config + "/settings.json", 60);
    putOldFile(old.smbConfiguration, "[default]\n");
    putOldFile(folders.config + "/nsmb.conf", "[default]\nmc_on=no\n");
    ageFile(old.smbConfiguration, -60);
    ageFile(folders.config + "/nsmb.conf", -60);  // as new as the old one

    const std::vector<std::string> notes = move();

    EXPECT_EQ(oldPlacesBytes(folders.data + "/library.json"),
              "{\"version\":4,\"shares\":[],\"groups\":[]}");
    EXPECT_EQ(oldPlacesBytes(old.dataFolder + "/library.json"), kLibrary);
    EXPECT_TRUE(mentions(notes, "Left " + old.dataFolder +
                                    "/library.json where it is: the new place holds a file as "
                                    "new or newer."));
    EXPECT_EQ(oldPlacesBytes(folders.data + "/reconnection.json"), "{\"pausedShareIDs\":[]}");
    EXPECT_FALSE(fs::exists(old.dataFolder + "/reconnection.json"));
    EXPECT_EQ(oldPlacesBytes(folders.config + "/settings.json"), "{\"appearance\": \"light\"}\n");
    EXPECT_EQ(oldPlacesBytes(old.settingsFile), kSettings);
    EXPECT_EQ(oldPlacesBytes(folders.config + "/nsmb.conf"), "[default]\nmc_on=no\n");
    EXPECT_EQ(oldPlacesBytes(old.smbConfiguration), "[default]\n");
    EXPECT_EQ(notes.size(), 4u);
    EXPECT_TRUE(mentions(logged(),
                         "Left library.json in the old place <private>: the new place "
                         "holds a file as new or newer."));
    // The folders that still hold something stay.
    EXPECT_TRUE(fs::is_directory(old.dataFolder));
}

TEST_F(OldPlacesMoveTest, WhatCannotBeMovedStaysAndIsSaid) {
    putOldFile(old.dataFolder + "/library.json", kLibrary);
    fs::create_symlink("/etc/passwd", old.dataFolder + "/connection-events.json");
    fs::create_directory(old.dataFolder + "/folder");
    const std::string socketPath = old.dataFolder + "/control.sock";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    putOldFile(old.settingsFile, "<plist><dict><key>appearance</key>");
    // Something other than a file where the SMB client settings would go.
    putOldFile(old.smbConfiguration, "[default]\n");
    fs::create_directories(folders.config + "/nsmb.conf");

    const std::vector<std::string> notes = move();

    EXPECT_EQ(oldPlacesBytes(folders.data + "/library.json"), kLibrary);
    for (const std::string name : {"connection-events.json", "folder", "control.sock"}) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(old.dataFolder + "/" + name))) << name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(folders.data + "/" + name))) << name;
        EXPECT_TRUE(mentions(notes, "Left " + old.dataFolder + "/" + name +
                                        " where it is: it is not a regular file."))
            << name;
    }
    EXPECT_TRUE(mentions(notes, "Left " + old.settingsFile +
                                    " where it is: it is not a property list of settings."));
    EXPECT_FALSE(fs::exists(folders.config + "/settings.json"));
    EXPECT_TRUE(mentions(notes, "Left " + old.smbConfiguration +
                                    " where it is: something other than a file is at the new "
                                    "place."));
    EXPECT_EQ(oldPlacesBytes(old.smbConfiguration), "[default]\n");
    EXPECT_EQ(sink->lines().size(), notes.size());
}

TEST_F(OldPlacesMoveTest, AcrossFileSystemsTheFileIsCopiedWithItsTimeAndTheOldOneGoes) {
    struct stat tmp {
    }, shm{};
    if (::stat(home.path().c_str(), &tmp) != 0 || ::stat("/dev/shm", &shm) != 0 ||
        tmp.st_dev == shm.st_dev)
        GTEST_SKIP() << "needs /dev/shm on another file system than the temporary folder";
    char pattern[] = "/dev/shm/drivlet-old-places-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string other = pattern;
    folders = app_paths::AppFolders::below(other);
    putOldFile(old.dataFolder + "/library.json", kLibrary);
    ageFile(old.dataFolder + "/library.json", -3600);
    const auto time = fs::last_write_time(old.dataFolder + "/library.json");

    const std::vector<std::string> notes = move();
    const std::string moved = oldPlacesBytes(folders.data + "/library.json");
    const auto movedTime = fs::last_write_time(folders.data + "/library.json");
    const bool oldGone = !fs::exists(old.dataFolder + "/library.json");
    fs::remove_all(other);

    EXPECT_EQ(moved, kLibrary);
    EXPECT_EQ(movedTime, time);
    EXPECT_TRUE(oldGone);
    EXPECT_EQ(notes, std::vector<std::string>{"Moved " + old.dataFolder + "/library.json to " +
                                              other + "/.local/share/drivlet/library.json."});
}

}  // namespace
}  // namespace drivlet::testing
