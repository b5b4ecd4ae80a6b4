#pragma once
// Whether a folder may receive a mount: an existing, empty folder reached without symbolic
// links, owned by the caller, below folders that only root or the caller can change, and not
// itself a mount point. The gate asks before arming and again just before the system mounts.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace drivlet {

// The shared temporary folder (owned by root, sticky, writable by all). Test fixtures may mount
// directly below it.
inline constexpr std::string_view kFixtureFolder = "/tmp";

// What the check learns from the running system, replaceable so that a test can play another
// user or a mount point.
struct MountTargetProbes {
    std::function<uid_t()> realUserId;
    // Whether a folder is the root of a mount; none when the system cannot tell.
    std::function<std::optional<bool>(const char* path)> isMountRoot;

    static const MountTargetProbes& live();
};

// The live mount-root probe: statx without following links.
std::optional<bool> folderIsMountRoot(const char* path);

// 1 when `path` is a safe mount folder, else 0. `fixture` non-zero admits the fixture folder as
// an ancestor.
int label_gate_target_is_safe(const char* path, std::int32_t fixture,
                              const MountTargetProbes& probes = MountTargetProbes::live());

}  // namespace drivlet
