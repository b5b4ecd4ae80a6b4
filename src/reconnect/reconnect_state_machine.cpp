/*
 * Decides, one input at a time, which shares to mount, which attempts to cancel and when to look
 * again. handle() records the input in the entries, the paused set, the mount table or the network
 * flag, and then normally lets plan() walk the shares and turn that state into mount and schedule
 * effects. A started attempt stays in running_ until its end is reported, and its result counts
 * only while its revision equals that of the share's entry. statusAt() reads the same state, so a
 * change to what it reads has to be announced through statusesMayHaveChanged().
 */
#include "reconnect/reconnect_state_machine.hpp"

#include <algorithm>
#include <atomic>
#include <type_traits>
#include <unordered_set>

#include "base/text.hpp"
#include "library/library_validation.hpp"
#include "library/mount_identity.hpp"
#include "library/value_equality.hpp"

namespace drivlet {

namespace {

constexpr std::size_t maximumRunningAttempts = 2;

// These reasons earn another try after a growing delay; with any other reason finishAttempt()
// blocks the entry instead.
bool isTransient(ConnectionEventReason reason) {
    return reason == ConnectionEventReason::networkUnavailable ||
           reason == ConnectionEventReason::serverUnavailable ||
           reason == ConnectionEventReason::timedOut;
}

// Shares, mount records and running attempts all pass through this one key, so servers can be
// compared as plain strings.
std::string hostKey(std::string_view server) {
    return text::canonicalKey(MountIdentity::normalizedHost(server));
}

// One sequence for every machine, so that two machines never show one status version for
// different statuses.
std::atomic<std::uint64_t> lastStatusVersion{0};

}  // namespace

// Neither the network nor the mount table is known yet, so planning starts nothing until both have
// been reported.
ReconnectStateMachine::ReconnectStateMachine(LibraryDocument document, std::set<Uuid> paused)
    : paused_(std::move(paused)) {
    // Has to come before the document is moved away in the next statement.
    for (const Share& share : document.shares) entries_[share.id] = Entry::fresh(++revision_);
    adoptDocument(std::move(document));
    statusesMayHaveChanged();
}

void ReconnectStateMachine::statusesMayHaveChanged() {
    // fetch_add returns the number before the addition, hence the + 1. Relaxed order is enough
    // because the counter only has to give distinct numbers and guards no other data.
    statusVersion_ = lastStatusVersion.fetch_add(1, std::memory_order_relaxed) + 1;
    planStale_ = true;
}

// Runs in three steps whose order matters: apply the input, raise the status version if needed,
// then plan. Cancellations come from the first step and mounts and the schedule from the last,
// which gives the promised order of effects.
std::vector<ReconnectEffect> ReconnectStateMachine::handle(const ReconnectInput& input,
                                                           const ReconnectTime& now,
                                                           double jitter) {
    if (stopped_) {
        // A stopped machine only forgets the attempts whose end it is told.
        if (const auto* finished = std::get_if<ReconnectInput::AttemptFinished>(&input.value())) {
            // The whole attempt is compared, not just its identifier, so a report that differs
            // from the stored attempt removes nothing.
            const auto it = running_.find(finished->attempt.id);
            if (it != running_.end() && it->second == finished->attempt) {
                running_.erase(it);
                statusesMayHaveChanged();
            }
        }
        return {};
    }

    // Of the inputs, only a table read as it was, a wake, a deadline and a change of the
    // coordinator leave every status as it was by themselves (a changed table says so in
    // setMounts); planning afterwards says so for what it changes.
    const bool readsOnly = std::holds_alternative<ReconnectInput::Observed>(input.value()) ||
                           std::holds_alternative<ReconnectInput::Wake>(input.value()) ||
                           std::holds_alternative<ReconnectInput::Deadline>(input.value()) ||
                           std::holds_alternative<ReconnectInput::OperationsChanged>(input.value());

    std::vector<ReconnectEffect> effects;
    // Cleared by Stop, by a report that matches no running attempt, and by the result of an
    // outdated attempt.
    bool planAfterwards = true;
    std::visit(
        [&](const auto& value) {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, ReconnectInput::NetworkAvailable>) {
                network_ = value.available;
            } else if constexpr (std::is_same_v<Case, ReconnectInput::Observed>) {
                setMounts(value.records);
            } else if constexpr (std::is_same_v<Case, ReconnectInput::ManualPause>) {
                paused_.insert(value.shareIDs.begin(), value.shareIDs.end());
                // The fresh entry makes a running attempt outdated and cancels it; plan() then
                // passes over the share because it is in paused_.
                invalidate(value.shareIDs, effects);
            } else if constexpr (std::is_same_v<Case, ReconnectInput::ManualResume>) {
                for (const Uuid& id : value.shareIDs) paused_.erase(id);
                // A resumed share starts over: earlier failures, a block and an old deadline are
                // gone, so it waits the shortest delay first.
                invalidate(value.shareIDs, effects);
            } else if constexpr (std::is_same_v<Case, ReconnectInput::LibraryCommitted>) {
                reconcile(value.document, effects);
            } else if constexpr (std::is_same_v<Case, ReconnectInput::CredentialsChanged>) {
                // This is what lifts a block left by a refused password, since the fresh entry has
                // none.
                invalidate(value.shareIDs, effects);
            } else if constexpr (std::is_same_v<Case, ReconnectInput::AttemptFinished>) {
                finishAttempt(value.attempt, value.result, now, jitter, planAfterwards);
            } else if constexpr (std::is_same_v<Case, ReconnectInput::AttemptDeferred>) {
                const auto it = running_.find(value.attempt.id);
                if (it == running_.end() || !(it->second == value.attempt)) {
                    planAfterwards = false;
                    return;
                }
                // A deferral is not a failure: the failure count and the deadline stay. As that
                // deadline has already passed, the share is due at once when OperationsChanged
                // clears the flag.
                running_.erase(it);
                const auto entry = entries_.find(value.attempt.share.id);
                // An entry renewed since the attempt began must not inherit the flag.
                if (entry != entries_.end() && entry->second.revision == value.attempt.revision)
                    entry->second.deferred = true;
            } else if constexpr (std::is_same_v<Case, ReconnectInput::Wake>) {
                // Nothing to record: a wake only asks for a planning pass.
            } else if constexpr (std::is_same_v<Case, ReconnectInput::Deadline>) {
                // The timer is spent. If its time were kept, plan() would take an equal deadline
                // for one still armed and would not ask for a new timer.
                scheduledDeadline_.reset();
                planStale_ = true;  // the schedule is made again
            } else if constexpr (std::is_same_v<Case, ReconnectInput::MountStatusFailed>) {
                // An unknown table makes plan() skip every share, so nothing is mounted until a
                // table has been read again.
                setMounts(std::nullopt);
            } else if constexpr (std::is_same_v<Case, ReconnectInput::OperationsChanged>) {
                // statusAt() does not read the flag, so only the plan is marked stale and the
                // status version stays.
                for (auto& [id, entry] : entries_) entry.deferred = false;
                planStale_ = true;
            } else if constexpr (std::is_same_v<Case, ReconnectInput::AccountRefused>) {
                // Blocked as an attempt refused the same way would be, until the password, the
                // share or a person's mount clears the entry.
                if (const auto entry = entries_.find(value.shareID); entry != entries_.end()) {
                    // The revision is kept, so an attempt of this share that is under way is
                    // neither cancelled nor outdated.
                    entry->second.blocked = ConnectionEventReason::authentication;
                    entry->second.deadline.reset();
                    entry->second.retryAt.reset();
                }
            } else {
                // Reached by Stop alone; an input type added without a branch of its own fails to
                // compile here.
                static_assert(std::is_same_v<Case, ReconnectInput::Stop>);
                stopped_ = true;
                scheduledDeadline_.reset();
                // Every running attempt is cancelled whatever its revision, and stays in
                // `running` until its end is reported.
                for (const auto& [id, attempt] : running_)
                    effects.push_back(ReconnectEffect::cancel(id));
                planAfterwards = false;
            }
        },
        input.value());
    // Has to come before plan(), which may return early unless planStale_ is set.
    if (!readsOnly) statusesMayHaveChanged();

    if (planAfterwards) plan(now, jitter, effects);
    return effects;
}

// Takes the end of an attempt and updates the share's entry. The attempt leaves running_ before
// its result is looked at, so even a failed or outdated one frees its slot and its server. Only a
// result whose revision is current changes the entry: a verified mount clears the failures, a
// transient failure sets a new deadline, and the rest blocks the entry.
void ReconnectStateMachine::finishAttempt(const ReconnectAttempt& attempt,
                                          const ReconnectAttemptResult& result,
                                          const ReconnectTime& now, double jitter,
                                          bool& planAfterwards) {
    const auto stored = running_.find(attempt.id);
    if (stored == running_.end() || !(stored->second == attempt)) {
        planAfterwards = false;  // stale: not an attempt this machine is waiting for
        return;
    }
    running_.erase(stored);

    const auto found = entries_.find(attempt.share.id);
    if (found == entries_.end() || found->second.revision != attempt.revision) {
        // The share changed while the attempt ran; the next observation decides.
        setMounts(std::nullopt);
        // With the table unknown a pass would skip every share anyway.
        planAfterwards = false;
        return;
    }
    Entry& entry = found->second;

    if (const auto* mounted = std::get_if<ReconnectAttemptResult::Mounted>(&result.value())) {
        const MountRecord& record = mounted->record;
        // Without a user name the record cannot show whose account made the mount, so a reported
        // success alone is not enough.
        const bool verified = record.username && !record.username->empty() &&
                              MountIdentity::matchesAtExpectedPath(record, attempt.share);
        if (!verified) {
            entry.blocked = ConnectionEventReason::ambiguousMount;
            return;
        }
        entry.failures = 0;
        entry.deadline.reset();
        entry.retryAt.reset();
        // The new record goes into the last table so that the planning pass right after this sees
        // the share as mounted and does not set a new deadline for it. A record already at that
        // path is replaced, as two at one path would count as ambiguous. An unknown table stays
        // unknown, because this one record would pass for a complete table.
        if (mounts_) {
            std::vector<MountRecord> records;
            records.reserve(mounts_->size() + 1);
            for (const MountRecord& existing : *mounts_)
                if (!text::canonicallyEqual(existing.path, record.path))
                    records.push_back(existing);
            records.push_back(record);
            setMounts(std::move(records));
        }
    } else if (const auto* failed = std::get_if<ReconnectAttemptResult::Failed>(&result.value())) {
        const ConnectionEventReason reason = failed->failure.reason();
        if (isTransient(reason)) {
            // The first failure with jitter 0.5 gives failures 1 and a delay of 4 * 1.0 = 4 s.
            // From the eighth on the count stays at 8.
            entry.failures = std::min(entry.failures + 1, 8);
            const double delay = policy_.delay(entry.failures, jitter);
            // The monotonic time decides when the share is due, so setting the clock does not move
            // it; the wall time is only for showing.
            entry.deadline = now.monotonic + delay;
            entry.retryAt = now.wall + delay;
        } else {
            // No deadline is set: the share stays blocked until invalidate() renews the entry or
            // plan() finds it mounted.
            entry.blocked = reason;
        }
    } else {
        // Attempts cancelled by invalidate() carry an old revision and have returned above, so
        // this is a cancellation the machine did not ask for. Blocking keeps plan() from starting
        // the share again by itself.
        entry.blocked = ConnectionEventReason::cancelled;
    }
}

// Makes shares start over by giving each a fresh entry, which drops failures, deadline, block and
// deferral together. The new revision also outdates a running attempt, so a second call does not
// cancel it again: an attempt with revision 3 is cancelled while the entry has 3, but not once the
// entry has moved on to 9. Identifiers without an entry are ignored.
void ReconnectStateMachine::invalidate(const std::set<Uuid>& shareIDs,
                                       std::vector<ReconnectEffect>& effects) {
    for (const Uuid& shareID : shareIDs) {
        const auto entry = entries_.find(shareID);
        // Outdated attempts stay in `running`: they still count towards the limit and keep
        // their server busy until their end is reported.
        for (const auto& [attemptID, attempt] : running_) {
            if (attempt.share.id == shareID && entry != entries_.end() &&
                entry->second.revision == attempt.revision)
                effects.push_back(ReconnectEffect::cancel(attemptID));
        }
        // Revisions come from one counter, so a share that leaves and returns never meets a
        // revision that one of its old attempts still carries.
        if (entry != entries_.end()) entry->second = Entry::fresh(++revision_);
    }
}

// Compares the new document with the old one, renews what changed and then replaces the old one.
// The comparison and the cancellations need document_, shareKeys_ and the entries as they were, so
// adopting and erasing come afterwards. Shares whose connection settings are unchanged keep their
// entry, with its failures and any running attempt.
void ReconnectStateMachine::reconcile(LibraryDocument document,
                                      std::vector<ReconnectEffect>& effects) {
    std::vector<ShareKeys> keys;
    keys.reserve(document.shares.size());
    std::unordered_set<Uuid> newIDs;
    for (const Share& share : document.shares) {
        keys.push_back(keysOf(share));
        newIDs.insert(share.id);
    }

    // Holds removed, added and edited shares alike. An added one has no entry yet, so invalidate()
    // passes over it and the last loop creates its entry.
    std::set<Uuid> changed;
    for (const auto& [id, entry] : entries_)
        if (!newIDs.contains(id)) changed.insert(id);
    for (std::size_t i = 0; i < document.shares.size(); ++i) {
        const Share& share = document.shares[i];
        const auto old = firstPosition_.find(share.id);
        if (old == firstPosition_.end() ||
            !sameConnectionSettings(document_.shares[old->second], shareKeys_[old->second], share,
                                    keys[i]))
            changed.insert(share.id);
    }
    // A removed share still needs its entry here, or its running attempt would not be cancelled.
    invalidate(changed, effects);

    adoptDocument(std::move(document), std::move(keys));
    std::erase_if(entries_, [&](const auto& item) { return !newIDs.contains(item.first); });
    // A share that is removed and later comes back is therefore no longer paused.
    std::erase_if(paused_, [&](const Uuid& id) { return !newIDs.contains(id); });
    for (const Share& share : document_.shares)
        if (!entries_.contains(share.id)) entries_[share.id] = Entry::fresh(++revision_);
}

// Walks the shares in planning order and starts those that are due, while the limits allow it. A
// share has to pass every gate: automatic reconnection on, not paused, known to be not mounted,
// network available, not blocked or deferred, no attempt running, deadline reached. The earliest
// deadline still ahead becomes the one timer asked for.
void ReconnectStateMachine::plan(const ReconnectTime& now, double jitter,
                                 std::vector<ReconnectEffect>& effects) {
    // Nothing changed since the last pass and nothing came due: this pass would change nothing
    // and return no effect (the usual mount-table poll).
    if (!planStale_ && !planLeftDue_ && (!planEarliest_ || now.monotonic < *planEarliest_)) return;
    bool leftDue = false;
    std::unordered_set<std::string> runningHosts;
    std::unordered_set<Uuid> runningShareIDs;
    // Attempts that have been cancelled but not reported are still in here, so they hold their
    // server and share as well.
    for (const auto& [id, attempt] : running_) {
        runningHosts.insert(hostKey(attempt.share.server));
        runningShareIDs.insert(attempt.share.id);
    }

    std::optional<double> earliest;
    for (const std::size_t position : planningOrder_) {
        const Share& share = document_.shares[position];
        // The entry of a skipped share is left as it is.
        if (!share.autoReconnect || paused_.contains(share.id)) continue;
        const auto found = entries_.find(share.id);
        if (found == entries_.end()) continue;
        Entry& entry = found->second;

        switch (mountState(position)) {
            case MountState::ambiguous:
            case MountState::unknown:
                // Mounting now could duplicate or cover a mount that is already there. A deadline
                // already set is kept.
                continue;
            case MountState::mounted:
                // Of the fields cleared here, statusAt() reads only these two; without either of
                // them the status version can stay.
                if (entry.retryAt || entry.blocked) statusesMayHaveChanged();
                entry.failures = 0;
                entry.deadline.reset();
                entry.retryAt.reset();
                entry.blocked.reset();
                entry.deferred = false;
                continue;
            case MountState::notMounted:
                break;
        }
        // A network not yet reported counts as unavailable. A share renewed during its attempt
        // also waits here until the old attempt's end is reported.
        if (!network_.value_or(false) || entry.blocked || entry.deferred ||
            runningShareIDs.contains(share.id))
            continue;

        // A share just found unmounted is not mounted at once: with no failures it waits 2 s times
        // the spread, that is 1.6 to 2.4 s.
        if (!entry.deadline) {
            const double delay = policy_.delay(entry.failures, jitter);
            entry.deadline = now.monotonic + delay;
            entry.retryAt = now.wall + delay;
            statusesMayHaveChanged();
        }
        if (now.monotonic < *entry.deadline) {
            earliest = earliest ? std::min(*earliest, *entry.deadline) : *entry.deadline;
            continue;
        }

        // Due. One that cannot start now keeps its past deadline and is looked at again on
        // the next input.
        const std::string& host = shareKeys_[position].host;
        // With two attempts running, a third due share waits even if its server is idle. leftDue
        // keeps the next pass from returning early, so the share is tried again without a timer.
        if (running_.size() >= maximumRunningAttempts || runningHosts.contains(host)) {
            leftDue = true;
            continue;
        }
        // The revision lets finishAttempt() tell later whether the share was renewed in the
        // meantime.
        ReconnectAttempt attempt{Uuid::random(), share, entry.revision};
        running_.emplace(attempt.id, attempt);
        statusesMayHaveChanged();
        // Shares further down in this same pass must see the server as busy too.
        runningHosts.insert(host);
        runningShareIDs.insert(share.id);
        // The attempt was stored in running_ above, before it is moved from here. The entry's
        // deadline stays in the past while the attempt runs.
        effects.push_back(ReconnectEffect::mount(std::move(attempt)));
    }

    // An armed timer is never withdrawn; one that fires with nothing due only plans again.
    if (earliest && (!scheduledDeadline_ || *scheduledDeadline_ != *earliest))
        effects.push_back(ReconnectEffect::schedule(*earliest));
    scheduledDeadline_ = earliest;
    // Cleared only at the end, because statusesMayHaveChanged() may have set it again during this
    // pass.
    planStale_ = false;
    planLeftDue_ = leftDue;
    planEarliest_ = earliest;
}

std::optional<ReconnectStatus> ReconnectStateMachine::status(const Uuid& shareID) const {
    const auto position = firstPosition_.find(shareID);
    if (position == firstPosition_.end()) return std::nullopt;
    const auto found = entries_.find(shareID);
    if (found == entries_.end()) return std::nullopt;
    return statusAt(position->second, found->second);
}

std::vector<std::pair<Uuid, ReconnectStatus>> ReconnectStateMachine::statuses() const {
    std::vector<std::pair<Uuid, ReconnectStatus>> result;
    result.reserve(entries_.size());
    for (const auto& [id, entry] : entries_) {
        const auto position = firstPosition_.find(id);
        if (position != firstPosition_.end())
            result.emplace_back(id, statusAt(position->second, entry));
    }
    return result;
}

// The order of the checks is the order of precedence: off, paused, what the mount table shows, a
// block, a running attempt, and last the wait. A blocked share that turns out to be mounted
// therefore shows as mounted.
ReconnectStatus ReconnectStateMachine::statusAt(std::size_t sharePosition,
                                                const Entry& entry) const {
    const Share& share = document_.shares[sharePosition];
    const Uuid& shareID = share.id;
    if (stopped_ || !share.autoReconnect) return ReconnectStatus::off();
    if (paused_.contains(shareID)) return ReconnectStatus::paused();
    switch (mountState(sharePosition)) {
        case MountState::ambiguous:
            return ReconnectStatus::needsAttention(ConnectionEventReason::ambiguousMount);
        case MountState::unknown:
            return ReconnectStatus::needsAttention(ConnectionEventReason::mountStatusUnavailable);
        case MountState::mounted:
            return ReconnectStatus::mounted();
        case MountState::notMounted:
            break;
    }
    if (entry.blocked) return ReconnectStatus::needsAttention(*entry.blocked);
    // A cancelled attempt that has yet to report carries an old revision and does not count as
    // reconnecting.
    for (const auto& [id, attempt] : running_)
        if (attempt.share.id == shareID && attempt.revision == entry.revision)
            return ReconnectStatus::reconnecting();
    // The date is kept while the network is away but not shown.
    if (network_.value_or(false) && entry.retryAt) return ReconnectStatus::waiting(*entry.retryAt);
    return ReconnectStatus::waitingForNetwork();
}

ReconnectStateMachine::MountState ReconnectStateMachine::mountState(
    std::size_t sharePosition) const {
    // adoptDocument() and setMounts() empty the list; the first question after that gives each
    // share an unset slot again, so no old answer outlives its data.
    if (mountStates_.size() != shareKeys_.size()) mountStates_.assign(shareKeys_.size(), {});
    std::optional<MountState>& known = mountStates_[sharePosition];
    if (!known) known = workOutMountState(sharePosition);
    return *known;
}

// Looks first at mounts of the same share anywhere, then at what occupies the expected path. Only
// an empty path with no conflicting mount gives notMounted, the one state in which plan() may
// start an attempt.
ReconnectStateMachine::MountState ReconnectStateMachine::workOutMountState(
    std::size_t sharePosition) const {
    if (!mounts_) return MountState::unknown;
    const ShareKeys& share = shareKeys_[sharePosition];
    const auto& records = mountIndex_.records;

    // Another account's mount of the share anywhere, or, for a share whose folder is named
    // after it, its mount at another path, leaves the mount unverifiable.
    if (const auto same = mountIndex_.byShare.find({share.host, share.shareName});
        same != mountIndex_.byShare.end()) {
        // A record without an account counts as another account's, since it cannot be shown to be
        // this one's.
        for (const std::size_t i : same->second)
            if (!records[i].account || *records[i].account != share.account)
                return MountState::ambiguous;
        if (share.defaultNaming) {
            for (const std::size_t i : same->second)
                if (records[i].path != share.expectedPath) return MountState::ambiguous;
        }
    }

    const auto atPath = mountIndex_.byPath.find(share.expectedPath);
    if (atPath == mountIndex_.byPath.end()) return MountState::notMounted;
    // Which of several records at one path is in effect cannot be told from the table.
    if (atPath->second.size() > 1) return MountState::ambiguous;
    const RecordKeys& record = records[atPath->second.front()];
    // The record was found by path alone, so it may belong to another server or share. An occupied
    // path is then ambiguous rather than free, which keeps plan() from mounting there.
    const bool ours = record.host == share.host && record.shareName == share.shareName &&
                      record.account && *record.account == share.account;
    return ours ? MountState::mounted : MountState::ambiguous;
}

// Has to fold server, share name, account and path exactly as setMounts() does for records;
// otherwise a mounted share would not be recognised.
ReconnectStateMachine::ShareKeys ReconnectStateMachine::keysOf(const Share& share) {
    ShareKeys keys;
    keys.host = hostKey(share.server);
    keys.shareName = text::caselessKey(share.shareName);
    keys.account = text::canonicalKey(MountIdentity::foldedAccount(share.username));
    keys.expectedPath = text::canonicalKey(LibraryValidation::requestedPath(share));
    keys.defaultNaming =
        !share.mountAtPath && text::canonicallyEqual(share.mountFolderName, share.shareName);
    return keys;
}

// The display name is deliberately not compared: renaming a share changes nothing about how
// it connects.
bool ReconnectStateMachine::sameConnectionSettings(const Share& a, const ShareKeys& aKeys,
                                                   const Share& b, const ShareKeys& bKeys) {
    // Going by keys, a share name that differs only in letter case is no change and leaves a
    // running attempt alone.
    return aKeys.host == bKeys.host && aKeys.shareName == bKeys.shareName &&
           aKeys.account == bKeys.account &&
           text::canonicallyEqual(a.mountFolderName, b.mountFolderName) &&
           canonicallyEqualOptional(a.mountAtPath, b.mountAtPath) &&
           canonicallyEqualOptional(a.finderName, b.finderName) && a.connectAs == b.connectAs &&
           a.autoReconnect == b.autoReconnect;
}

void ReconnectStateMachine::adoptDocument(LibraryDocument document) {
    std::vector<ShareKeys> keys;
    keys.reserve(document.shares.size());
    for (const Share& share : document.shares) keys.push_back(keysOf(share));
    adoptDocument(std::move(document), std::move(keys));
}

// Replaces the document and everything derived from it together. The keys must be in the order of
// the document's shares, because one position indexes both lists and mountStates_.
void ReconnectStateMachine::adoptDocument(LibraryDocument document, std::vector<ShareKeys> keys) {
    document_ = std::move(document);
    shareKeys_ = std::move(keys);
    mountStates_.clear();
    firstPosition_.clear();
    // try_emplace keeps the first position when an identifier occurs twice.
    for (std::size_t i = 0; i < document_.shares.size(); ++i)
        firstPosition_.try_emplace(document_.shares[i].id, i);

    planningOrder_.clear();
    std::unordered_set<Uuid> seen;
    // Takes an identifier once and ignores a group member that has no share. With shares A, B, C
    // and one group holding C, the order becomes positions 2, 0, 1.
    const auto take = [&](const Uuid& id) {
        if (!seen.insert(id).second) return;
        if (const auto found = firstPosition_.find(id); found != firstPosition_.end())
            planningOrder_.push_back(found->second);
    };
    for (const ShareGroup& group : document_.groups)
        for (const Uuid& id : group.memberIDs) take(id);
    for (const Share& share : document_.shares) take(share.id);
}

// Stores a new mount table, or none when it is unknown, and rebuilds the index that
// workOutMountState() searches. The index refers to records by position, so the two must be
// replaced together.
void ReconnectStateMachine::setMounts(std::optional<std::vector<MountRecord>> mounts) {
    // The usual observation repeats the last one: equal records fold to equal keys, so the
    // prepared index stays as it is.
    if (mounts && mounts_ && *mounts == *mounts_) {
        mounts_ = std::move(mounts);
        return;
    }
    mounts_ = std::move(mounts);
    // Emptied before the return below, so that an unknown table leaves no old records to be found.
    mountIndex_ = MountIndex{};
    mountStates_.clear();
    statusesMayHaveChanged();
    if (!mounts_) return;
    mountIndex_.records.reserve(mounts_->size());
    for (std::size_t i = 0; i < mounts_->size(); ++i) {
        const MountRecord& record = (*mounts_)[i];
        RecordKeys keys;
        keys.host = hostKey(record.server);
        keys.shareName = text::caselessKey(record.shareName);
        if (record.username && !record.username->empty())
            keys.account = text::canonicalKey(MountIdentity::foldedAccount(*record.username));
        keys.path = text::canonicalKey(record.path);
        // The groups read the keys, so they are filled before the keys are moved into the list; i
        // is the position they get there.
        mountIndex_.byShare[{keys.host, keys.shareName}].push_back(i);
        mountIndex_.byPath[keys.path].push_back(i);
        mountIndex_.records.push_back(std::move(keys));
    }
}

}  // namespace drivlet
