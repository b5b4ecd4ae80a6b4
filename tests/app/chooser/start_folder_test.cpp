// Where the chooser opens: the first start folder that is a folder (for saving, one the user may
// write into), else the home folder.

#include "app/chooser/start_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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
    fs::create_directories(root / "readonly");
    std::ofstream(root / "file.json") << "{}";
    fs::create_symlink(root / "exports", root / "link");
    ::chmod((root / "readonly").c_str(), 0555);
    // A folder this account cannot write into: as root only a folder on a read-only or
    // unwritable place is, so the case is judged by what access(2) says here.
    const bool readOnlyRefused = ::access((root / "readonly").c_str(), W_OK) != 0;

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
        {Kind::saveFile,
         {(root / "readonly").string()},
         readOnlyRefused ? home : (root / "readonly").string()},
        {Kind::openFile, {(root / "readonly").string()}, (root / "readonly").string()},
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

}  // namespace
}  // namespace drivlet::chooser
