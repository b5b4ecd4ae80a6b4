#include "library/system_mount_table.hpp"

#include "library/mount_identity.hpp"
#include "library/pondrix_error.hpp"
#include "platform/system/mountinfo_reader.hpp"

namespace drivlet {

SystemMountTable::SystemMountTable()
    : tablePath_(std::string(platform::MountInfoReader::defaultPath)) {}

SystemMountTable::SystemMountTable(std::string tablePath) : tablePath_(std::move(tablePath)) {}

std::vector<SystemMountTable::Entry> SystemMountTable::entries() {
    std::vector<platform::MountedFileSystem> rows;
    try {
        rows = platform::MountInfoReader(tablePath_).read();
    } catch (const platform::MountInfoError& error) {
        if (error.kind() == platform::MountInfoError::Kind::changed)
            throw PondrixError::message("The system mount table changed; please try again.");
        throw PondrixError::message("Unable to read the system mount table.");
    }
    std::vector<Entry> entries;
    entries.reserve(rows.size());
    for (const auto& row : rows) {
        entries.push_back({MountIdentity::decodedUTF8(row.path),
                           MountIdentity::decodedUTF8(row.source),
                           MountIdentity::decodedUTF8(row.type), row.identifier});
    }
    return entries;
}

std::vector<MountRecord> SystemMountTable::smbMounts() {
    return MountIdentity::smbMounts(entries());
}

}  // namespace drivlet
