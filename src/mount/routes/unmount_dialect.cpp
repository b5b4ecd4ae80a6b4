#include "mount/routes/unmount_dialect.hpp"

#include <utility>

#include "mount/process/tool_paths.hpp"
#include "platform/mounts/mountinfo_reader.hpp"

namespace drivlet {

namespace {

// The last row at the path is the volume that a path lookup reaches.
bool mountedInUserSpace(const std::string& path) {
    try {
        bool userSpace = false;
        for (const platform::MountedFileSystem& row : platform::MountInfoReader().read()) {
            if (row.path == path) userSpace = row.userSpace;
        }
        return userSpace;
    } catch (const platform::MountInfoError&) {
        // Ours are the user-space mounts; a kernel one would refuse the tool and stay, which
        // the caller reports.
        return true;
    }
}

}  // namespace

UnmountCommand UnmountDialect::command(const std::string& path, bool force) const {
    if (style == Style::diskutil) {
        std::vector<std::string> arguments{"unmount"};
        if (force) arguments.push_back("force");
        arguments.push_back(path);
        return {diskutilPath, std::move(arguments)};
    }
    if (userSpaceMount && !userSpaceMount(path)) {
        if (force) return {umountPath, {"-l", "--", path}};
        return {umountPath, {"--", path}};
    }
    // A lazy unmount detaches a volume that is still in use; its server process ends once the
    // last file on it is closed.
    if (force) return {fusermountPath, {"-u", "-z", path}};
    return {fusermountPath, {"-u", path}};
}

UnmountDialect UnmountDialect::bsd(const ToolPaths& paths) {
    UnmountDialect dialect;
    dialect.style = Style::diskutil;
    dialect.diskutilPath = paths.diskutil;
    return dialect;
}

UnmountDialect UnmountDialect::fuse(const ToolPaths& paths,
                                    std::function<bool(const std::string&)> userSpaceMount) {
    UnmountDialect dialect;
    dialect.style = Style::fuse;
    dialect.fusermountPath = paths.fusermount3;
    dialect.umountPath = paths.umount;
    dialect.userSpaceMount = userSpaceMount
                                 ? std::move(userSpaceMount)
                                 : std::function<bool(const std::string&)>(mountedInUserSpace);
    return dialect;
}

UnmountDialect UnmountDialect::live() {
    return fuse(ToolPaths::current());
}

}  // namespace drivlet
