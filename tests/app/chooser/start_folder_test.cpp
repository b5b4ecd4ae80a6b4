// Where the chooser opens: the first start folder that is a folder (for saving, one the user may
// write into), else the home folder.

#include "app/chooser/start_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/reporting_child.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet::chooser {
namespace {

namespace fs = std::filesystem;
using Kind = ui::FileChooserRequest::Kind;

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
        EXPECT_EQ(startFolder(request, home), c.expected)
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
                const std::string chosen = startFolder(request, home);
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

}  // namespace
}  // namespace drivlet::chooser
