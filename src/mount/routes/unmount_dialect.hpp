#pragma once
// What differs between unmount tools: which tool removes a volume, and its arguments for a
// normal and a forced unmount. The unmount algorithm is the same for every dialect: the tool's
// output is searched for busy words, and only the mount table afterwards decides success.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace drivlet {

struct ToolPaths;
class SystemMountTable;

struct UnmountCommand {
    std::string executable;
    std::vector<std::string> arguments;

    friend bool operator==(const UnmountCommand&, const UnmountCommand&) = default;
};

struct UnmountDialect {
    enum class Style {
        diskutil,  // "diskutil unmount [force] PATH"
        fuse,      // "fusermount3 -u [-z] PATH" for user-space mounts, "umount [-l] PATH" else
    };

    Style style = Style::diskutil;
    std::string diskutilPath;
    std::string fusermountPath;
    std::string umountPath;
    // Whether the volume mounted at a path is served in user space; asked only by the fuse
    // style.
    std::function<bool(const std::string& path)> userSpaceMount;

    UnmountCommand command(const std::string& path, bool force) const;

    static UnmountDialect bsd(const ToolPaths& paths);
    // `userSpaceMount` defaults to the kernel mount table's answer.
    static UnmountDialect fuse(const ToolPaths& paths,
                               std::function<bool(const std::string&)> userSpaceMount = {});
    // The answer of `table`, which reads the kernel mount table.
    static UnmountDialect fuse(const ToolPaths& paths, std::shared_ptr<SystemMountTable> table);
    static UnmountDialect live();
};

}  // namespace drivlet
