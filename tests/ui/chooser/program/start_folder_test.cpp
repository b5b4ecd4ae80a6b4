// Where the chooser opens: the first start folder that is a folder (for saving, one the user may
// write into), else the home folder; and while a look has not answered, nowhere yet, then the
// nearest folder above it that answered.

#include "ui/chooser/program/start_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/reporting_child.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet::chooser {
namespace {

namespace fs = std::filesystem;
using Kind = ui::FileChooserRequest::Kind;

// Where the chooser opens once every look has answered.
std::string startFolderLookingAtAll(const ui::FileChooserRequest& request,
                                    const std::string& home) {
    std::map<std::string, FolderLook> answered;
    for (const std::string& path : foldersToLookAt(request)) answered[path] = lookAtFolder(path);
    return startFolder(request, answered, false, home).value_or("(undecided)");
}

TEST(ChooserStartFolderTest, TheFirstUsableFolderElseHome) {
    testing::TemporaryFolder folder("chooser-start");
    const fs::path root = folder.path();
    const std::string home = (root / "home").string();
    fs::create_directories(root / "exports");
    std::ofstream(root / "file.json") << "{}";
    fs::create_symlink(root / "exports", root / "link");

    const struct {
        Kind kind;
        std::vector<std::string> starts;
        std::string expected;
    } cases[] = {
        {Kind::folder, {(root / "exports").string()}, (root / "exports").string()},
        {Kind::openFile, {"", (root / "gone").string(), (root / "file.json").string()}, home},
        {Kind::openFile, {(root / "link").string()}, (root / "link").string()},
        {Kind::saveFile,
         {(root / "gone").string(), (root / "exports").string()},
         (root / "exports").string()},
        {Kind::folder, {}, home},
    };
    for (const auto& c : cases) {
        ui::FileChooserRequest request;
        request.kind = c.kind;
        request.startFolders = c.starts;
        EXPECT_EQ(startFolderLookingAtAll(request, home), c.expected)
            << static_cast<int>(c.kind) << " " << (c.starts.empty() ? "" : c.starts.back());
    }
}

// A save never starts in a folder the user cannot write into; opening may. Root writes
// everywhere, so as root the rule runs in a child that has become an ordinary account (nobody).
TEST(ChooserStartFolderTest, ASaveNeverStartsInAFolderTheUserCannotWriteInto) {
    testing::TemporaryFolder folder("chooser-start");
    const fs::path root = folder.path();
    const std::string home = (root / "home").string();
    const std::string readOnly = (root / "readonly").string();
    const std::string writable = (root / "writable").string();
    fs::create_directories(readOnly);
    fs::create_directories(writable);
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(readOnly.c_str(), 0555), 0);
    ASSERT_EQ(::chmod(writable.c_str(), 0777), 0);
    constexpr uid_t nobody = 65534;

    // Where a chooser of `kind` over `start` opens, as the ordinary account sees it: 'r' the
    // read-only folder, 'w' the writable one, 'h' the home folder.
    const auto opensIn = [&](Kind kind, const std::string& start) {
        ui::FileChooserRequest request;
        request.kind = kind;
        request.startFolders = {start};
        testing::ReportingChild child(
            [&]() -> char {
                if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0))
                    return 'x';
                const std::string chosen = startFolderLookingAtAll(request, home);
                if (chosen == readOnly) return 'r';
                if (chosen == writable) return 'w';
                return chosen == home ? 'h' : '?';
            },
            false);
        return child.reported;
    };
    EXPECT_EQ(opensIn(Kind::saveFile, readOnly), 'h');
    EXPECT_EQ(opensIn(Kind::saveFile, writable), 'w');
    EXPECT_EQ(opensIn(Kind::openFile, readOnly), 'r');
    EXPECT_EQ(opensIn(Kind::folder, readOnly), 'r');
}

// Each start folder is looked at, and every folder above it, nearest first, each once.
TEST(ChooserStartFolderTest, TheLooksAreAtEachStartFolderThenTheFoldersAboveIt) {
    const struct {
        std::vector<std::string> starts;
        std::vector<std::string> looked;
    } cases[] = {
        {{"/m/share/sub", "/home/a/Documents"},
         {"/m/share/sub", "/home/a/Documents", "/m/share", "/m", "/", "/home/a", "/home"}},
        {{"", "/x/", "/x"}, {"/x/", "/x", "/"}},
        {{"relative/folder"}, {"relative/folder"}},
        {{"/"}, {"/"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        ui::FileChooserRequest request;
        request.startFolders = c.starts;
        EXPECT_EQ(foldersToLookAt(request), c.looked) << (c.starts.empty() ? "" : c.starts[0]);
    }
}

// A start folder whose look has not answered (its volume is silent): nothing is decided while the
// looks may still be waited for; past that, the nearest folder above it that answered and will
// do, else the next start folder, else home.
TEST(ChooserStartFolderTest, AFolderThatDoesNotAnswerGivesWayToTheNearestOneAboveItThatDoes) {
    const FolderLook writable{true, true};
    const FolderLook readOnly{true, false};
    const FolderLook missing{false, false};
    const std::string home = "/home/a";
    const struct {
        const char* what;
        Kind kind;
        std::vector<std::string> starts;
        std::map<std::string, FolderLook> answered;
        bool stillWaiting;
        std::optional<std::string> expected;
    } cases[] = {
        {"waiting for the first",
         Kind::folder,
         {"/m/share/sub"},
         {{"/m", writable}},
         true,
         std::nullopt},
        {"the nearest above that answered",
         Kind::folder,
         {"/m/share/sub"},
         {{"/m", writable}, {"/", readOnly}},
         false,
         "/m"},
        {"above the first before the next start folder",
         Kind::saveFile,
         {"/m/share", "/home/a/Documents"},
         {{"/m", writable}, {"/home/a/Documents", writable}},
         false,
         "/m"},
        {"for saving, only a folder the user may write into",
         Kind::saveFile,
         {"/m/share", "/home/a/Documents"},
         {{"/m", readOnly}, {"/", readOnly}, {"/home/a/Documents", writable}},
         false,
         "/home/a/Documents"},
        {"an answer decides at once",
         Kind::openFile,
         {"/m/share", "/docs"},
         {{"/m/share", readOnly}},
         true,
         "/m/share"},
        {"a missing first, the second still to answer",
         Kind::openFile,
         {"/gone", "/m/share"},
         {{"/gone", missing}},
         true,
         std::nullopt},
        {"a missing first, the second past waiting",
         Kind::openFile,
         {"/gone", "/m/share/"},
         {{"/gone", missing}, {"/m", readOnly}},
         false,
         "/m"},
        {"nothing above answered", Kind::folder, {"/m/share"}, {}, false, home},
        {"a relative folder has nothing above it", Kind::folder, {"share"}, {}, false, home},
    };
    for (const auto& c : cases) {
        ui::FileChooserRequest request;
        request.kind = c.kind;
        request.startFolders = c.starts;
        EXPECT_EQ(startFolder(request, c.answered, c.stillWaiting, home), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace drivlet::chooser
