/*
 * Maps tools to executable paths and back, using one process-wide table guarded by a mutex.
 * Readers take a whole copy under the lock and look paths up in it without locking. A replacement
 * scope swaps in another table and puts the saved one back when it ends; copies taken earlier keep
 * their old paths.
 */
#include "mount/process/tool_paths.hpp"

#include <array>
#include <mutex>
#include <utility>

namespace drivlet {

namespace {

std::mutex tableLock;

ToolPaths& table() {
    static ToolPaths paths;
    return paths;
}

// The search order of identify: if two tools share a path, the earlier one wins, and a tool left
// out here is never identified.
constexpr std::array<Tool, 10> allTools = {
    Tool::mountSmbfs, Tool::smbutil,   Tool::diskutil, Tool::lsof,        Tool::ping,
    Tool::ping6,      Tool::smbclient, Tool::rclone,   Tool::fusermount3, Tool::umount};

}  // namespace

const std::string& ToolPaths::path(Tool tool) const {
    switch (tool) {
        case Tool::mountSmbfs:
            return mountSmbfs;
        case Tool::smbutil:
            return smbutil;
        case Tool::diskutil:
            return diskutil;
        case Tool::lsof:
            return lsof;
        case Tool::ping:
            return ping;
        case Tool::ping6:
            return ping6;
        case Tool::smbclient:
            return smbclient;
        case Tool::rclone:
            return rclone;
        case Tool::fusermount3:
            return fusermount3;
        case Tool::umount:
            return umount;
    }
    return mountSmbfs;  // unreachable: every case returns above
}

std::optional<Tool> ToolPaths::identify(std::string_view executable) const {
    for (Tool tool : allTools) {
        if (path(tool) == executable) return tool;
    }
    return std::nullopt;
}

ToolPaths ToolPaths::current() {
    std::lock_guard lock(tableLock);
    return table();
}

ToolPaths::Replacement::Replacement(ToolPaths paths) {
    std::lock_guard lock(tableLock);
    // Saving the old table and installing the new one is a single locked step, so current() cannot
    // copy a half-changed table.
    previous_ = std::exchange(table(), std::move(paths));
}

ToolPaths::Replacement::~Replacement() {
    std::lock_guard lock(tableLock);
    table() = std::move(previous_);
}

bool toolNeedsHome(Tool tool) {
    return tool == Tool::mountSmbfs || tool == Tool::smbutil || tool == Tool::smbclient;
}

}  // namespace drivlet
