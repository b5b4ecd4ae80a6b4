#include "library/system_mount_table.hpp"

#include <unistd.h>

#include "library/mount_identity.hpp"
#include "library/pondrix_error.hpp"
#include "platform/system/fuse_mount_probe.hpp"

namespace drivlet {

namespace {

// How long a mount point of unrecorded ownership may take to answer this account.
constexpr double reachSeconds = 1;

}  // namespace

SystemMountTable::SystemMountTable()
    : SystemMountTable(std::string(platform::MountInfoReader::defaultPath)) {}

SystemMountTable::SystemMountTable(std::string tablePath)
    : SystemMountTable(std::move(tablePath), ::getuid(), &SystemMountTable::reachesLive) {}

SystemMountTable::SystemMountTable(std::string tablePath, uid_t account, Reach reach)
    : tablePath_(std::move(tablePath)), account_(account), reach_(std::move(reach)) {}

bool SystemMountTable::reachesLive(const std::string& path) {
    return platform::attributesWithin(path, reachSeconds) == 0;
}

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
        parsed.ownership = platform::ownershipOf(row, account_);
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

std::vector<std::pair<const SystemMountTable::Row*, bool>> SystemMountTable::presentRows(
    const Snapshot& snapshot) const {
    std::vector<std::pair<const Row*, bool>> rows;
    rows.reserve(snapshot.rows.size());
    for (const Row& row : snapshot.rows) {
        bool other = false;
        switch (row.ownership) {
            case platform::MountOwnership::thisAccount:
                break;
            case platform::MountOwnership::otherAccount:
                other = true;
                break;
            case platform::MountOwnership::unrecorded:
                // Only an SMB mount could be taken for this account's volume: one whose owner
                // the kernel does not say is this account's only where this account reaches it.
                other = row.entry.type == "smbfs" && !reach_(row.entry.path);
                break;
        }
        // Whether another account's volume still lives cannot be asked as this account (its
        // mount point refuses every question); it occupies its folder either way.
        if (!other && isGone(row)) continue;
        rows.emplace_back(&row, other);
    }
    return rows;
}

std::vector<SystemMountTable::Entry> SystemMountTable::entries() {
    const std::shared_ptr<const Snapshot> snapshot = read();
    std::vector<Entry> entries;
    entries.reserve(snapshot->rows.size());
    for (const auto& [row, other] : presentRows(*snapshot)) {
        entries.push_back(row->entry);
        entries.back().otherAccount = other;
    }
    return entries;
}

std::vector<MountRecord> SystemMountTable::smbMounts() {
    const std::shared_ptr<const Snapshot> snapshot = read();
    std::vector<MountRecord> records;
    records.reserve(snapshot->rows.size());
    for (const auto& [row, other] : presentRows(*snapshot))
        if (row->smbMount && !other) records.push_back(*row->smbMount);
    return records;
}

}  // namespace drivlet
