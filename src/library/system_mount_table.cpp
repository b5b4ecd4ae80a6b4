#include "library/system_mount_table.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <system_error>
#include <thread>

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

SystemMountTable::SystemMountTable(std::string tablePath, uid_t account, Ask ask, double recheck,
                                   Launch launch)
    : tablePath_(std::move(tablePath)),
      account_(account),
      ask_(std::move(ask)),
      recheck_(recheck),
      launch_(std::move(launch)) {}

SystemMountTable::Ask SystemMountTable::liveAsk() {
    return [](const std::string& path) -> std::shared_ptr<platform::PendingVolumeAnswer> {
        return platform::VolumeQuestion::ask(path, platform::VolumeQuestionKind::attributes);
    };
}

SystemMountTable::Launch SystemMountTable::liveLaunch() {
    return [](std::function<void()> work) {
        try {
            std::thread(work).detach();
        } catch (const std::system_error&) {
            work();
        }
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

void SystemMountTable::collectAnswer(Watch& watch) {
    if (!watch.pending) return;
    const auto answer = watch.pending->answerBy(AnswerClock::time_point());
    if (!answer) return;
    watch.state = *answer == ENOTCONN ? Watch::State::dead : Watch::State::answering;
    watch.pending.reset();
    watch.asking = false;
}

void SystemMountTable::put(const std::shared_ptr<Cache>& cache, const Ask& ask,
                           const std::vector<Due>& due) {
    for (const Due& question : due) {
        std::shared_ptr<platform::PendingVolumeAnswer> pending = ask(question.path);
        const std::lock_guard lock(cache->mutex);
        const auto found = cache->watches.find(question.key);
        // A volume that left the table meanwhile lets its question go.
        if (found == cache->watches.end() || found->second.question != question.question) continue;
        found->second.pending = std::move(pending);
        // One that could not be asked is asked again when the next question is due.
        if (!found->second.pending) found->second.asking = false;
    }
}

std::vector<const SystemMountTable::Row*> SystemMountTable::presentRows(const Snapshot& snapshot) {
    const auto recheck =
        std::chrono::duration_cast<AnswerClock::duration>(std::chrono::duration<double>(recheck_));
    std::vector<Due> due;
    std::vector<const Row*> rows;
    rows.reserve(snapshot.rows.size());
    {
        const std::lock_guard lock(cache_->mutex);
        const AnswerClock::time_point now = AnswerClock::now();
        std::set<std::string> listed;
        for (const Row& row : snapshot.rows) {
            if (!row.watchKey.empty() && ask_) {
                listed.insert(row.watchKey);
                Watch& watch = cache_->watches[row.watchKey];
                collectAnswer(watch);
                if (watch.state == Watch::State::dead) continue;
                if (!watch.asking && (!watch.askedAt || now >= *watch.askedAt + recheck)) {
                    watch.asking = true;
                    watch.question = ++cache_->questions;
                    watch.askedAt = now;
                    due.push_back({row.watchKey, row.entry.path, watch.question});
                }
            }
            rows.push_back(&row);
        }
        // What is known of a volume that left the table goes with it; a question still
        // outstanding is let go.
        std::erase_if(cache_->watches,
                      [&](const auto& watch) { return !listed.contains(watch.first); });
    }
    if (!due.empty())
        launch_([cache = cache_, ask = ask_, due = std::move(due)] { put(cache, ask, due); });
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
