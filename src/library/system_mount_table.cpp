#include "library/system_mount_table.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>

#include "library/mount_identity.hpp"
#include "library/pondrix_error.hpp"
#include "platform/mounts/kept_mount_table.hpp"

namespace drivlet {

namespace {

// Whether the kernel records the row as another account's. It records an owner for every SMB
// mount (a kernel mount's "uid=", a user-space one's "user_id="); an SMB row that names none
// cannot be shown to be this account's, and counts as another's.
bool isOtherAccounts(const platform::MountedFileSystem& row, uid_t account) {
    switch (platform::ownershipOf(row, account)) {
        case platform::MountOwnership::thisAccount:
            return false;
        case platform::MountOwnership::otherAccount:
            return true;
        case platform::MountOwnership::unrecorded:
            return row.type == "smbfs";
    }
    return true;
}

// The FUSE connection of a user-space volume from its identifier "ID:MINOR" (its device is
// anonymous: major 0).
std::uint32_t connectionOf(const std::string& identifier) {
    const auto colon = identifier.find(':');
    unsigned long minor = 0;
    if (colon != std::string::npos)
        std::from_chars(identifier.data() + colon + 1, identifier.data() + identifier.size(),
                        minor);
    return platform::fuseConnectionOf(0, minor);
}

// One read of the table by `read`, and one more when the table moved under the reader; its
// failures as the table's own sentences.
template <typename Read>
auto readTwiceAtMost(const Read& read) {
    using platform::MountInfoError;
    try {
        try {
            return read();
        } catch (const MountInfoError& error) {
            if (error.kind() != MountInfoError::Kind::changed) throw;
            return read();
        }
    } catch (const MountInfoError& error) {
        if (error.kind() == MountInfoError::Kind::changed)
            throw PondrixError::message("The system mount table changed; please try again.");
        throw PondrixError::message("Unable to read the system mount table.");
    }
}

}  // namespace

SystemMountTable::SystemMountTable()
    : SystemMountTable(std::string(platform::MountInfoReader::defaultPath)) {}

SystemMountTable::SystemMountTable(std::string tablePath)
    : SystemMountTable(std::move(tablePath), ::getuid(), platform::VolumeWatch::live()) {}

SystemMountTable::SystemMountTable(std::string tablePath, uid_t account,
                                   std::shared_ptr<platform::VolumeWatch> watch)
    : tablePath_(std::move(tablePath)), account_(account), watch_(std::move(watch)) {}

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
        parsed.entry.otherAccount = isOtherAccounts(row, account_);
        parsed.key = platform::volumeKey(row);
        parsed.userSpace = row.userSpace;
        if (parsed.entry.type == "smbfs")
            parsed.smbMount = MountIdentity::parseMountRecord(parsed.entry);
        if (row.userSpace && row.type == "smbfs" && !parsed.entry.otherAccount) {
            // The volume is asked and matched at its folder as the kernel wrote it, bytes and
            // all, not at the text that shows it.
            parsed.watchKey = parsed.key;
            parsed.volume = {row.path, connectionOf(row.identifier)};
        }
        snapshot->rows.push_back(std::move(parsed));
    }
    // A question to a watched volume walks to its folder through the volumes it lies in: found
    // for all of them at once, so that a mount on the way of many is judged once.
    std::vector<std::string> folders;
    for (const Row& row : snapshot->rows)
        if (!row.watchKey.empty()) folders.push_back(row.volume.path);
    std::vector<platform::AskedVolume> ways = platform::volumesOf(read, folders);
    auto way = ways.begin();
    for (Row& row : snapshot->rows) {
        if (row.watchKey.empty()) continue;
        std::erase(way->onTheWay, row.key);
        row.onTheWay = std::move(way->onTheWay);
        ++way;
    }
    snapshot->text = std::move(text);
    std::shared_ptr<const Snapshot> result = std::move(snapshot);
    std::lock_guard lock(cache_->mutex);
    cache_->last = result;
    return result;
}

bool SystemMountTable::tableChangedSinceLastLook() {
    const std::lock_guard lock(cache_->mutex);
    if (!cache_->watching) {
        cache_->watching = true;
        cache_->changes.reset(::open(tablePath_.c_str(), O_RDONLY | O_CLOEXEC));
        return true;
    }
    // Without the file held open every read may follow a change.
    if (!cache_->changes.valid()) return true;
    pollfd changes{cache_->changes.get(), POLLPRI, 0};
    return ::poll(&changes, 1, 0) > 0 && (changes.revents & (POLLPRI | POLLERR)) != 0;
}

SystemMountTable::Reading SystemMountTable::read() {
    using platform::MountInfoReader;
    // The kernel's report is taken before the text is read: a change after it shows at the next
    // read.
    const bool reported = tableChangedSinceLastLook();
    std::shared_ptr<const Snapshot> previous;
    {
        const std::lock_guard lock(cache_->mutex);
        previous = cache_->last;
    }
    Reading reading;
    reading.snapshot =
        readTwiceAtMost([&] { return snapshotOf(MountInfoReader::readText(tablePath_)); });
    reading.changed = reported || reading.snapshot != previous;
    return reading;
}

std::set<std::string> SystemMountTable::goneVolumes(const Reading& reading) {
    if (!watch_) return {};
    std::vector<platform::WatchedVolume> volumes;
    for (const Row& row : reading.snapshot->rows)
        if (!row.watchKey.empty()) volumes.push_back({row.watchKey, row.volume, row.onTheWay});
    if (volumes.empty() && !reading.changed) return {};
    return watch_->gone(volumes, reading.changed);
}

std::vector<SystemMountTable::Entry> SystemMountTable::entries() {
    const Reading reading = read();
    const std::set<std::string> gone = goneVolumes(reading);
    std::vector<Entry> entries;
    entries.reserve(reading.snapshot->rows.size());
    for (const Row& row : reading.snapshot->rows)
        if (row.watchKey.empty() || !gone.contains(row.watchKey)) entries.push_back(row.entry);
    return entries;
}

std::vector<MountRecord> SystemMountTable::smbMounts() {
    const Reading reading = read();
    const std::set<std::string> gone = goneVolumes(reading);
    std::vector<MountRecord> records;
    records.reserve(reading.snapshot->rows.size());
    for (const Row& row : reading.snapshot->rows) {
        if (!row.smbMount || row.entry.otherAccount) continue;
        if (!row.watchKey.empty() && gone.contains(row.watchKey)) continue;
        records.push_back(*row.smbMount);
    }
    return records;
}

std::vector<std::string> SystemMountTable::deadVolumes() {
    const Reading reading = read();
    const std::set<std::string> gone = goneVolumes(reading);
    std::vector<std::string> paths;
    for (const Row& row : reading.snapshot->rows)
        if (!row.watchKey.empty() && gone.contains(row.watchKey)) paths.push_back(row.entry.path);
    return paths;
}

void SystemMountTable::releaseVolume(const std::string& path) {
    std::shared_ptr<const Snapshot> last;
    {
        const std::lock_guard lock(cache_->mutex);
        last = cache_->last;
    }
    if (!last) return;
    for (const Row& row : last->rows) {
        if (row.entry.path != path) continue;
        if (watch_ && !row.watchKey.empty()) watch_->release(row.watchKey);
        platform::DiskQuestion::withdrawVolume(row.key);
    }
}

}  // namespace drivlet

namespace drivlet {

std::vector<platform::MountedFileSystem> SystemMountTable::rowsApart() const {
    using platform::MountInfoReader;
    return readTwiceAtMost(
        [&] { return MountInfoReader::parse(MountInfoReader::readText(tablePath_)); });
}

namespace {

// The mounts the rows list at `path`, in their order.
std::vector<SystemMountTable::FolderMount> folderMountsIn(
    const std::vector<platform::MountedFileSystem>& rows, const std::string& path) {
    std::vector<SystemMountTable::FolderMount> mounts;
    for (const platform::MountedFileSystem& row : rows)
        if (MountIdentity::decodedUTF8(row.path) == path)
            mounts.push_back({row.identifier,
                              MountIdentity::decodedUTF8(row.source),
                              row.userSpace,
                              {platform::volumeKey(row), row.path}});
    return mounts;
}

}  // namespace

std::vector<SystemMountTable::FolderMount> SystemMountTable::mountsAt(const std::string& path) {
    return folderMountsIn(rowsApart(), path);
}

std::optional<SystemMountTable::FolderMount> SystemMountTable::awaitMountAt(
    const std::string& path, const std::function<bool(const FolderMount&)>& isNew,
    const std::function<bool()>& ended, double seconds) {
    using platform::KeptMountTable;
    const auto newIn = [&](const KeptMountTable::Rows& rows) -> std::optional<FolderMount> {
        if (rows)
            for (const FolderMount& mount : folderMountsIn(*rows, path))
                if (isNew(mount)) return mount;
        return std::nullopt;
    };
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    KeptMountTable::Rows rows = KeptMountTable::freshRows();
    bool changed = true;
    for (;;) {
        if (changed)
            if (auto mount = newIn(rows)) return mount;
        if (ended()) return newIn(KeptMountTable::freshRows());
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        KeptMountTable::Rows next =
            KeptMountTable::nextRows(rows, std::min(left, std::chrono::milliseconds(20)));
        changed = next != rows;
        rows = std::move(next);
    }
}

}  // namespace drivlet
