// Unmount of the SMB mount service. It acts only on the volume that was selected, and only the
// mount table afterwards says whether it went: the tool's exit status is not trusted.

#include <array>
#include <string_view>

#include "base/text.hpp"
#include "library/pondrix_error.hpp"
#include "mount/process/tool_paths.hpp"
#include "mount/smb_mount_service.hpp"

namespace drivlet {

namespace {

// Words of the unmount tool's output that mean the volume is held open.
constexpr std::array<std::string_view, 5> busyWords = {
    "busy", "in use", "dissented", "couldn't unmount", "could not be unmounted"};

bool stillMounted(const std::vector<MountTableEntry>& entries, const MountRecord& record) {
    for (const MountTableEntry& entry : entries) {
        if (entry.path == record.path && entry.identifier == record.identifier) return true;
    }
    return false;
}

}  // namespace

void SMBMountService::unmount(const MountRecord& record, bool force, std::stop_token stop) {
    MountTableReading& table = *c_.table;
    const std::vector<MountRecord> mounts = table.smbMounts();
    const MountRecord* current = nullptr;
    for (const MountRecord& mount : mounts) {
        if (mount.path == record.path) {
            current = &mount;
            break;
        }
    }
    if (current != nullptr && !(*current == record))
        throw PondrixError::message(
            "This mount changed since it was selected. Refresh mount status before unmounting.");
    if (current == nullptr) {
        for (const MountTableEntry& entry : table.entries()) {
            if (entry.path == record.path)
                throw PondrixError::message(
                    "A different volume now occupies this path. Refresh mount status.");
        }
        // The volume is gone; one whose server process died is still detached from the folder.
        table.releaseVolume(record.path);
        mountCommand().clearDeadMount(record.path, std::move(stop));
        return;
    }

    // Every question of this process about the volume goes first (the mount table's whether it
    // lives, a look at a folder in it). A child its server keeps waiting asks through a clone of
    // the volume of its own, which never keeps the volume busy: only another program's use does.
    table.releaseVolume(record.path);
    const UnmountCommand command = unmountDialect().command(record.path, force);

    SecureProcessResult result;
    try {
        result = c_.runner->run(command.executable, command.arguments, std::nullopt, unmountTimeout,
                                std::move(stop));
    } catch (...) {
        // A tool that timed out or was stopped may still have unmounted the volume.
        if (stillMounted(table.entries(), record)) throw;
        return;
    }

    if (!stillMounted(table.entries(), record)) return;
    const std::string lowered = text::lowercased(result.output);
    for (const std::string_view word : busyWords) {
        if (lowered.find(word) != std::string::npos) throw PondrixError::busy(record.path);
    }
    if (!result.output.empty()) throw PondrixError::message(result.output);
    throw PondrixError::message("The volume remains mounted at " + record.path + ".");
}

}  // namespace drivlet
