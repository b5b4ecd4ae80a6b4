/*
 * Checks that lstatPath describes a symbolic link itself instead of its target, and that a path
 * with a NUL inside is refused with EINVAL.
 */
#include "base/lstat_path.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "support/temporary_folder.hpp"

namespace drivlet {
namespace {

TEST(LstatPathTest, SeesLinksAsLinksAndRefusesEmbeddedNul) {
    testing::TemporaryFolder folder;
    std::ofstream(folder / "a") << "x";
    std::filesystem::create_symlink(folder / "a", folder / "link");
    struct stat status {};

    ASSERT_EQ(lstatPath(folder / "a", &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    ASSERT_EQ(lstatPath(folder / "link", &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));

    // A successful call need not reset errno, so it is cleared first; the ENOENT expected below
    // then comes from this call and not an earlier one.
    errno = 0;
    EXPECT_EQ(lstatPath(folder / "missing", &status), -1);
    EXPECT_EQ(errno, ENOENT);

    // Cut at the NUL, the path would name the existing file "a".
    const std::string withNul = (folder / "a") + std::string("\0/other", 7);
    errno = 0;
    EXPECT_EQ(lstatPath(withNul, &status), -1);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace
}  // namespace drivlet
