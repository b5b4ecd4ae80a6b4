#include "mount/routes/unmount_dialect.hpp"

#include <utility>

#include "library/pondrix_error.hpp"
#include "library/system_mount_table.hpp"
#include "mount/process/tool_paths.hpp"

namespace drivlet {

namespace {

// The last mount at the path is the volume that a path lookup reaches.
bool mountedInUserSpace(SystemMountTable& table, const std::string& path) {
    try {
        const std::vector<SystemMountTable::FolderMount> mounts = table.mountsAt(path);
        return !mounts.empty() && mounts.back().userSpace;
    } catch (const PondrixError&) {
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
    if (!userSpaceMount) {
        auto table = std::make_shared<SystemMountTable>();
        userSpaceMount = [table](const std::string& path) {
            return mountedInUserSpace(*table, path);
        };
    }
    dialect.userSpaceMount = std::move(userSpaceMount);
    return dialect;
}

UnmountDialect UnmountDialect::fuse(const ToolPaths& paths,
                                    std::shared_ptr<SystemMountTable> table) {
    return fuse(paths, [table = std::move(table)](const std::string& path) {
        return mountedInUserSpace(*table, path);
    });
}

UnmountDialect UnmountDialect::live() {
    return fuse(ToolPaths::current());
}

}  // namespace drivlet
