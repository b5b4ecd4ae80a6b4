/*
 * Works out from mount table rows which mount points to cover, then tracks what is said of each.
 * The outermost waiting volumes become masks, and those nested in them are recorded as their
 * inside. The gate takes that list, collects answers one volume at a time and names a mask once
 * all its volumes have said yes; a single no settles it the other way. Nothing here touches a
 * mount: the caller makes the masks and lifts them.
 */
#include "ui/chooser/program/volume_masks.hpp"

#include <algorithm>
#include <map>
#include <string_view>

#include "platform/mounts/disk_questions.hpp"

namespace drivlet::chooser {

namespace {

// The kernel's own file systems, which it answers from its own memory: no server holds them, and
// the chooser's toolkit reads some of them (its process's records, the devices of its display).
bool ofTheKernel(const platform::MountedFileSystem& row) {
    static constexpr std::string_view kinds[] = {
        "proc",       "sysfs",       "devtmpfs", "devpts",    "mqueue", "cgroup",    "cgroup2",
        "securityfs", "debugfs",     "tracefs",  "pstore",    "bpf",    "configfs",  "fusectl",
        "hugetlbfs",  "binfmt_misc", "efivarfs", "selinuxfs", "nsfs",   "rpc_pipefs"};
    // A file system served from user space is not exempt, even under one of these type names.
    return !row.userSpace &&
           std::find(std::begin(kinds), std::end(kinds), row.type) != std::end(kinds);
}

}  // namespace

bool liesIn(const std::string& folder, const std::string& path) {
    if (folder == "/") return path.starts_with('/');
    // The character after the prefix must be a slash: "/mnt/nas2" starts with "/mnt/nas" but does
    // not lie in it. The root is handled apart because its own slash is already that character.
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

std::vector<MaskedVolume> volumesToMask(const std::vector<platform::MountedFileSystem>& rows,
                                        const std::vector<std::string>& keep) {
    // The mount that shows at each folder: the one listed there last.
    std::map<std::string, const platform::MountedFileSystem*> shown;
    // Later rows overwrite earlier ones. The map also sorts by path, which puts a folder before
    // whatever lies in it; the loop over the waiting volumes depends on that.
    for (const platform::MountedFileSystem& row : rows) shown[row.path] = &row;
    std::vector<std::string> waiting;
    for (const auto& [path, row] : shown)
        if (path != "/" && !ofTheKernel(*row) && platform::mayWaitForAServer(*row))
            waiting.push_back(path);
    std::vector<MaskedVolume> masks;
    for (const std::string& path : waiting) {
        // Asks whether the volume holds a folder to keep, not whether it lies in one.
        const bool kept = std::any_of(keep.begin(), keep.end(), [&](const std::string& folder) {
            return liesIn(path, folder);
        });
        const bool covered = std::any_of(masks.begin(), masks.end(), [&](const MaskedVolume& mask) {
            return liesIn(mask.mountPoint, path);
        });
        if (covered) {
            // Sorted by path, so a mask that covers it came first.
            for (MaskedVolume& mask : masks)
                if (liesIn(mask.mountPoint, path)) mask.inside.push_back(path);
            continue;
        }
        // A kept volume gets no mask, but those inside it are still judged on their own: with
        // "/opt/bin" to keep, "/opt" stays in view while a waiting "/opt/data" is covered.
        if (!kept) masks.push_back({path, {}});
    }
    return masks;
}

VolumeGate::VolumeGate(std::vector<MaskedVolume> masks) {
    for (MaskedVolume& volume : masks) masks_.push_back({std::move(volume), {}, false, false});
}

std::vector<std::string> VolumeGate::questions() const {
    std::vector<std::string> asked;
    for (const Mask& mask : masks_) {
        asked.push_back(mask.volume.mountPoint);
        asked.insert(asked.end(), mask.volume.inside.begin(), mask.volume.inside.end());
    }
    return asked;
}

std::optional<std::string> VolumeGate::answer(const std::string& mountPoint, bool answers) {
    for (Mask& mask : masks_) {
        const auto& inside = mask.volume.inside;
        if (mask.volume.mountPoint != mountPoint &&
            std::find(inside.begin(), inside.end(), mountPoint) == inside.end())
            continue;
        // A settled mask stays settled: a yes after a no does not bring the volume back.
        if (mask.off || mask.silent) return std::nullopt;
        if (!answers) {
            mask.silent = true;
            return std::nullopt;
        }
        mask.answered.insert(mountPoint);
        // Answers form a set, so a repeated one counts once. For a mask at "/mnt/a" with
        // "/mnt/a/b" inside, a yes for "/mnt/a/b" makes one of two and returns none; the yes for
        // "/mnt/a" then completes it.
        if (mask.answered.size() < inside.size() + 1 ||
            !mask.answered.contains(mask.volume.mountPoint))
            return std::nullopt;
        // From here on paths under the mask count as clear, so the caller must lift it before
        // anyone looks there.
        mask.off = true;
        return mask.volume.mountPoint;
    }
    return std::nullopt;
}

void VolumeGate::noMoreAnswers() {
    for (Mask& mask : masks_)
        if (!mask.off) mask.silent = true;
}

void VolumeGate::couldNotCover(const std::string& mountPoint) {
    // Only a mask's own mount point is matched, as covers are made nowhere else; the volumes
    // inside turn silent with it.
    for (Mask& mask : masks_)
        if (mask.volume.mountPoint == mountPoint) mask.silent = true;
}

VolumeGate::State VolumeGate::stateOf(const std::string& path) const {
    for (const Mask& mask : masks_) {
        // Masks from volumesToMask never nest, so the first one still on above the path decides.
        if (mask.off || !liesIn(mask.volume.mountPoint, path)) continue;
        return mask.silent ? State::silent : State::pending;
    }
    return State::clear;
}

std::set<std::string> VolumeGate::silentMasks() const {
    std::set<std::string> silent;
    for (const Mask& mask : masks_)
        if (mask.silent) silent.insert(mask.volume.mountPoint);
    return silent;
}

}  // namespace drivlet::chooser
