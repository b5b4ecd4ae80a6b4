#include "library/system_mount_table.hpp"

#include "library/mount_identity.hpp"
#include "library/pondrix_error.hpp"

namespace drivlet {

SystemMountTable::SystemMountTable()
    : tablePath_(std::string(platform::MountInfoReader::defaultPath)) {}

SystemMountTable::SystemMountTable(std::string tablePath) : tablePath_(std::move(tablePath)) {}

std::shared_ptr<const SystemMountTable::Snapshot> SystemMountTable::snapshotOf(std::string text) {
    {
        std::lock_guard lock(cache_->mutex);
        if (cache_->last && cache_->last->text == text) return cache_->last;
    }
    auto snapshot = std::make_shared<Snapshot>();
    const std::vector<platform::MountedFileSystem> read = platform::MountInfoReader::parse(text);
    snapshot->rows.reserve(read.size());
    for (const auto& row : read) {
        Row parsed;
        parsed.entry = {MountIdentity::decodedUTF8(row.path),
                        MountIdentity::decodedUTF8(row.source),
                        MountIdentity::decodedUTF8(row.type), row.identifier};
        if (parsed.entry.type == "smbfs")
            parsed.smbMount = MountIdentity::parseMountRecord(parsed.entry);
        if (row.userSpace && row.type == "smbfs") parsed.userSpaceSMB = row;
        snapshot->rows.push_back(std::move(parsed));
    }
    snapshot->text = std::move(text);
    std::shared_ptr<const Snapshot> result = std::move(snapshot);
    std::lock_guard lock(cache_->mutex);
    cache_->last = result;
    return result;
}

std::shared_ptr<const SystemMountTable::Snapshot> SystemMountTable::read() {
    using platform::MountInfoError;
    using platform::MountInfoReader;
    try {
        try {
            return snapshotOf(MountInfoReader::readText(tablePath_));
        } catch (const MountInfoError& error) {
            // The table moved under the reader: one more read.
            if (error.kind() != MountInfoError::Kind::changed) throw;
            return snapshotOf(MountInfoReader::readText(tablePath_));
        }
    } catch (const MountInfoError& error) {
        if (error.kind() == MountInfoError::Kind::changed)
            throw PondrixError::message("The system mount table changed; please try again.");
        throw PondrixError::message("Unable to read the system mount table.");
    }
}

bool SystemMountTable::isGone(const Row& row) {
    return row.userSpaceSMB && platform::MountInfoReader::isDeadSMBVolume(*row.userSpaceSMB);
}

std::vector<SystemMountTable::Entry> SystemMountTable::entries() {
    const std::shared_ptr<const Snapshot> snapshot = read();
    std::vector<Entry> entries;
    entries.reserve(snapshot->rows.size());
    for (const Row& row : snapshot->rows)
        if (!isGone(row)) entries.push_back(row.entry);
    return entries;
}

std::vector<MountRecord> SystemMountTable::smbMounts() {
    const std::shared_ptr<const Snapshot> snapshot = read();
    std::vector<MountRecord> records;
    records.reserve(snapshot->rows.size());
    for (const Row& row : snapshot->rows)
        if (row.smbMount && !isGone(row)) records.push_back(*row.smbMount);
    return records;
}

}  // namespace drivlet
