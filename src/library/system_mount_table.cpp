#include "library/system_mount_table.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>

#include "library/mount_identity.hpp"
#include "library/pondrix_error.hpp"

namespace drivlet {

namespace {

using AnswerClock = platform::PendingVolumeAnswer::Clock;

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

}  // namespace

SystemMountTable::SystemMountTable()
    : SystemMountTable(std::string(platform::MountInfoReader::defaultPath)) {}

SystemMountTable::SystemMountTable(std::string tablePath)
    : SystemMountTable(std::move(tablePath), ::getuid(), liveAsk()) {}

SystemMountTable::SystemMountTable(std::string tablePath, uid_t account, Ask ask, double patience)
    : tablePath_(std::move(tablePath)),
      account_(account),
      ask_(std::move(ask)),
      patience_(patience) {}

SystemMountTable::Ask SystemMountTable::liveAsk() {
    return [](const std::string& path) -> std::shared_ptr<platform::PendingVolumeAnswer> {
        return platform::VolumeQuestion::ask(path, platform::VolumeQuestionKind::attributes);
    };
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
        parsed.entry.otherAccount = isOtherAccounts(row, account_);
        if (parsed.entry.type == "smbfs")
            parsed.smbMount = MountIdentity::parseMountRecord(parsed.entry);
        // The mount ID is not used again while the volume is mounted; with the path it names
        // this one volume.
        if (row.userSpace && row.type == "smbfs" && !parsed.entry.otherAccount)
            parsed.watchKey = row.identifier + '\n' + row.path;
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

bool SystemMountTable::collectAnswer(Watch& watch) {
    if (!watch.pending) return false;
    const auto answer = watch.pending->answerBy(AnswerClock::time_point());
    if (!answer) return false;
    watch.state = *answer == ENOTCONN ? Watch::State::dead : Watch::State::answering;
    watch.pending.reset();
    return true;
}

std::vector<const SystemMountTable::Row*> SystemMountTable::presentRows(const Snapshot& snapshot) {
    using State = Watch::State;
    const auto patience =
        std::chrono::duration_cast<AnswerClock::duration>(std::chrono::duration<double>(patience_));
    struct Awaited {
        std::shared_ptr<platform::PendingVolumeAnswer> answer;
        AnswerClock::time_point deadline;
    };
    std::vector<Awaited> awaited;
    {
        const std::lock_guard lock(cache_->mutex);
        std::set<std::string> listed;
        for (const Row& row : snapshot.rows) {
            if (row.watchKey.empty()) continue;
            listed.insert(row.watchKey);
            Watch& watch = cache_->watches[row.watchKey];
            // An answer to an earlier question says what the volume was; a volume that answered
            // is asked again, now.
            collectAnswer(watch);
            if (watch.state == State::dead) continue;
            if (!watch.pending) {
                watch.pending = ask_(row.entry.path);
                watch.askedAt = AnswerClock::now();
            }
            if (watch.pending && watch.state == State::answering)
                awaited.push_back({watch.pending, watch.askedAt + patience});
        }
        // What is known of a volume that left the table goes with it; a question still
        // outstanding is let go.
        std::erase_if(cache_->watches,
                      [&](const auto& watch) { return !listed.contains(watch.first); });
    }
    // No lock is held while waiting: another read may look meanwhile.
    for (const Awaited& answer : awaited) answer.answer->answerBy(answer.deadline);

    std::vector<const Row*> rows;
    rows.reserve(snapshot.rows.size());
    const std::lock_guard lock(cache_->mutex);
    const AnswerClock::time_point now = AnswerClock::now();
    for (const Row& row : snapshot.rows) {
        if (!row.watchKey.empty()) {
            const auto found = cache_->watches.find(row.watchKey);
            if (found != cache_->watches.end()) {
                Watch& watch = found->second;
                // Not waited for again until it has answered.
                if (!collectAnswer(watch) && watch.pending && now >= watch.askedAt + patience)
                    watch.state = State::unknown;
                if (watch.state == State::dead) continue;
            }
        }
        rows.push_back(&row);
    }
    return rows;
}

std::vector<SystemMountTable::Entry> SystemMountTable::entries() {
    const std::shared_ptr<const Snapshot> snapshot = read();
    std::vector<Entry> entries;
    entries.reserve(snapshot->rows.size());
    for (const Row* row : presentRows(*snapshot)) entries.push_back(row->entry);
    return entries;
}

std::vector<MountRecord> SystemMountTable::smbMounts() {
    const std::shared_ptr<const Snapshot> snapshot = read();
    std::vector<MountRecord> records;
    records.reserve(snapshot->rows.size());
    for (const Row* row : presentRows(*snapshot))
        if (row->smbMount && !row->entry.otherAccount) records.push_back(*row->smbMount);
    return records;
}

}  // namespace drivlet
