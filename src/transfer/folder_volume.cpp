/*
 * Matches device numbers and folders against rows of the mount table. A device is turned into text
 * and compared with each row's device text; a row becomes a FolderVolume, whose equality over
 * place, source and type decides whether it is the volume asked about.
 */
#include "transfer/folder_volume.hpp"

#include <sys/sysmacros.h>

namespace drivlet {

namespace {

// The device as mountinfo writes it: "MAJOR:MINOR".
std::string deviceText(dev_t device) {
    return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// Whether `mountPoint` is `folder` or one of the folders it lies in.
bool holds(std::string_view mountPoint, std::string_view folder) {
    if (mountPoint == "/") return folder.starts_with('/');
    // The character after the prefix must be a slash, so /mnt/a holds /mnt/a/b but not /mnt/ab.
    return folder.starts_with(mountPoint) &&
           (folder.size() == mountPoint.size() || folder[mountPoint.size()] == '/');
}

FolderVolume volumeOf(const platform::MountedFileSystem& row) {
    return FolderVolume{row.path, row.source, row.type};
}

}  // namespace

std::optional<FolderVolume> volumeOfDevice(const std::vector<platform::MountedFileSystem>& rows,
                                           dev_t device, std::string_view folder) {
    const std::string text = deviceText(device);
    const platform::MountedFileSystem* found = nullptr;
    for (const platform::MountedFileSystem& row : rows) {
        if (row.device != text) continue;
        // A later row wins only if it holds the folder and the one found does not, or has a
        // shorter path: for /mnt/a/b, the rows /srv, /mnt, /mnt/a end at /mnt/a.
        const bool deeper =
            holds(row.path, folder) && (found == nullptr || !holds(found->path, folder) ||
                                        row.path.size() > found->path.size());
        if (found == nullptr || deeper) found = &row;
    }
    if (found == nullptr) return std::nullopt;
    return volumeOf(*found);
}

bool isOnVolume(const std::vector<platform::MountedFileSystem>& rows, dev_t device,
                const FolderVolume& volume) {
    const std::string text = deviceText(device);
    for (const platform::MountedFileSystem& row : rows) {
        if (row.device == text && volumeOf(row) == volume) return true;
    }
    return false;
}

bool isMounted(const std::vector<platform::MountedFileSystem>& rows, const FolderVolume& volume) {
    for (const platform::MountedFileSystem& row : rows) {
        if (volumeOf(row) == volume) return true;
    }
    return false;
}

}  // namespace drivlet
