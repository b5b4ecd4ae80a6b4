#pragma once
// A fresh folder below the system's temporary folder, removed with everything in it when the
// object goes away.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "support/scoped_environment.hpp"

namespace drivlet::testing {

// The permission bits of a path (links not followed); a failed lstat fails the test.
inline mode_t modeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Moves the modification time of a file `age` into the past (links followed), as a file left
// from an earlier run looks; a failure fails the test.
inline void backdate(const std::string& path, std::chrono::seconds age = std::chrono::minutes(1)) {
    std::error_code error;
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age,
                                     error);
    EXPECT_FALSE(error) << path << ": " << error.message();
}

// The mount points at or below `folder` in the calling thread's mount namespace, each after the
// ones it lies below, read from the mount table alone (nothing below the folder is looked at).
// `folder` is named as the table names it: without a link on the way.
inline std::vector<std::string> mountPointsBelow(const std::filesystem::path& folder) {
    const std::string top = folder.string();
    std::vector<std::string> found;
    std::ifstream table("/proc/thread-self/mountinfo");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string skipped, written;
        for (int field = 0; field < 4; ++field) fields >> skipped;
        fields >> written;
        // The table writes a space, a tab, a line feed and a backslash as a backslash and three
        // octal digits.
        std::string point;
        for (std::size_t i = 0; i < written.size(); ++i) {
            const bool escape = written[i] == '\\' && i + 3 < written.size() &&
                                written.find_first_not_of("01234567", i + 1) > i + 3;
            point += escape ? static_cast<char>(std::stoi(written.substr(i + 1, 3), nullptr, 8))
                            : written[i];
            if (escape) i += 3;
        }
        if (point == top || point.starts_with(top + "/")) found.push_back(point);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Removes `folder` with everything in it, whatever a test left mounted below it in its own mount
// namespace: each such volume is detached first, so that the removal never walks into one (a
// volume whose server does not answer would hold it for good). Detaching a volume detaches what
// is mounted inside it, whose path would lead through it. Where a volume stays mounted (one this
// process may not detach), the folder stays whole: a test run's own temporary folder is then
// detached and removed by the run.
inline void removeFolder(const std::filesystem::path& folder) {
    std::vector<std::string> detached;
    for (const std::string& point : mountPointsBelow(folder)) {
        if (std::any_of(detached.begin(), detached.end(),
                        [&](const std::string& above) { return point.starts_with(above + "/"); }))
            continue;
        // The point is the table's: a link put in its place since is not followed.
        if (::umount2(point.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) == 0) detached.push_back(point);
    }
    if (!mountPointsBelow(folder).empty()) return;
    // Removes links, never what they lead to.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

class TemporaryFolder {
  public:
    // `prefix` starts the folder's name, so that a folder left behind says which tests made it.
    explicit TemporaryFolder(const std::string& prefix = "drivlet-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX"));
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        // Named as the mount table names it (nothing is mounted in it yet to make the look wait).
        path_ = std::filesystem::canonical(pattern);
    }
    ~TemporaryFolder() { removeFolder(path_); }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// A temporary folder that is also this process's TMPDIR while it lasts, so that the temporary
// folders of its child processes lie inside it and go with it, however a child ends. A death
// test's child runs the test again from its start, and ends without running its destructors.
class TemporaryFolderForChildren : public TemporaryFolder {
  public:
    explicit TemporaryFolderForChildren(const std::string& prefix)
        : TemporaryFolder(prefix), temporaryFolder_("TMPDIR", path().string()) {}

  private:
    ScopedEnvironment temporaryFolder_;
};

// Sets the process umask for the lifetime of the object.
class ScopedUmask {
  public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

  private:
    mode_t previous_;
};

}  // namespace drivlet::testing
