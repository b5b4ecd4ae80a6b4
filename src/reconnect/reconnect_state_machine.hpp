#pragma once
// The decision core of automatic reconnection. It holds no threads, timers, files or handles:
// the controller feeds it one input at a time with the current time and a jitter drawn for that
// input, carries out the effects it returns, and reads every share's status afterwards. Which
// shares reconnect, in which order, when to retry, and how many attempts run at once (two, never
// two to one server) are decided here.
//
// A plain value: copies are independent. Not synchronised; the controller's thread owns it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/uuid.hpp"
#include "library/connection_event_reason.hpp"
#include "library/library_document.hpp"
#include "library/mount_record.hpp"
#include "reconnect/reconnect_attempt.hpp"
#include "reconnect/reconnect_effect.hpp"
#include "reconnect/reconnect_input.hpp"
#include "reconnect/reconnect_retry_policy.hpp"
#include "reconnect/reconnect_status.hpp"
#include "reconnect/reconnect_time.hpp"

namespace drivlet {

class ReconnectStateMachine {
  public:
    // A machine for the committed library and the paused shares read from storage. The k-th
    // share (from 1) gets revision k; of two shares with one identifier the later one's entry
    // stays.
    ReconnectStateMachine(LibraryDocument document, std::set<Uuid> paused);

    // Applies one input; `jitter` (in [0, 1], drawn once for this input) spreads every delay
    // computed while handling it. Returns the effects in the order they must be carried out:
    // cancellations, then mounts in planning order, then at most one schedule.
    std::vector<ReconnectEffect> handle(const ReconnectInput& input, const ReconnectTime& now,
                                        double jitter);

    // The status of the first share with this identifier; absent when there is none.
    std::optional<ReconnectStatus> status(const Uuid& shareID) const;
    // status() of every identifier that has one, in identifier order: one pass over the
    // entries, where asking each share's in turn would search them once per share.
    std::vector<std::pair<Uuid, ReconnectStatus>> statuses() const;
    // Changes whenever something that status() reads may have changed, and only then; two
    // machines (a copy among them) that show one number show the same statuses. Inputs that
    // change no status, such as the usual mount-table poll, leave it as it was, so that the
    // caller need not work every share's status out again to learn that nothing changed.
    std::uint64_t statusVersion() const { return statusVersion_; }

    const LibraryDocument& document() const { return document_; }
    const std::set<Uuid>& paused() const { return paused_; }
    // Attempts started and not yet reported finished or deferred, by attempt identifier.
    const std::map<Uuid, ReconnectAttempt>& running() const { return running_; }
    // The last mount table observed; absent while it is unknown.
    const std::optional<std::vector<MountRecord>>& mounts() const { return mounts_; }
    std::optional<bool> network() const { return network_; }
    bool stopped() const { return stopped_; }
    // The last revision handed out to an entry.
    std::uint64_t revision() const { return revision_; }
    std::optional<double> scheduledDeadline() const { return scheduledDeadline_; }

  private:
    struct Entry {
        std::uint64_t revision = 0;
        int failures = 0;  // consecutive transient failures, 0 to 8
        std::optional<double> deadline;
        std::optional<double> retryAt;
        std::optional<ConnectionEventReason> blocked;
        bool deferred = false;

        static Entry fresh(std::uint64_t revision) {
            Entry entry;
            entry.revision = revision;
            return entry;
        }
    };

    enum class MountState { notMounted, mounted, ambiguous, unknown };

    // A share's comparison keys, derived once per library commit. Byte equality of two keys is
    // the comparison the rules call for (canonical, or ignoring case for share names).
    struct ShareKeys {
        std::string host;
        std::string shareName;
        std::string account;
        std::string expectedPath;
        bool defaultNaming = false;  // no Mount At path and the folder is named after the share
    };

    // A mount record's keys, derived once per mount-table change, with the records grouped by
    // server and share and by path so that each share looks only at its own.
    struct RecordKeys {
        std::string host;
        std::string shareName;
        std::optional<std::string> account;  // absent for no or an empty user name
        std::string path;
    };
    struct MountIndex {
        std::vector<RecordKeys> records;
        std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> byShare;
        std::unordered_map<std::string, std::vector<std::size_t>> byPath;
    };

    static ShareKeys keysOf(const Share& share);
    static bool sameConnectionSettings(const Share& a, const ShareKeys& aKeys, const Share& b,
                                       const ShareKeys& bKeys);

    void adoptDocument(LibraryDocument document);
    void adoptDocument(LibraryDocument document, std::vector<ShareKeys> keys);
    void setMounts(std::optional<std::vector<MountRecord>> mounts);
    // Called on every change of what statusAt() reads; it makes the next planning pass look at
    // every share too.
    void statusesMayHaveChanged();

    void finishAttempt(const ReconnectAttempt& attempt, const ReconnectAttemptResult& result,
                       const ReconnectTime& now, double jitter, bool& planAfterwards);
    void invalidate(const std::set<Uuid>& shareIDs, std::vector<ReconnectEffect>& effects);
    void reconcile(LibraryDocument document, std::vector<ReconnectEffect>& effects);
    void plan(const ReconnectTime& now, double jitter, std::vector<ReconnectEffect>& effects);

    ReconnectStatus statusAt(std::size_t sharePosition, const Entry& entry) const;
    MountState mountState(std::size_t sharePosition) const;
    MountState workOutMountState(std::size_t sharePosition) const;

    LibraryDocument document_;
    std::set<Uuid> paused_;
    ReconnectRetryPolicy policy_;
    // Ordered maps: where identifiers must be ordered, their upper-case text order is byte
    // order, which is the order of Uuid.
    std::map<Uuid, Entry> entries_;
    std::map<Uuid, ReconnectAttempt> running_;
    std::optional<std::vector<MountRecord>> mounts_;
    std::optional<bool> network_;
    bool stopped_ = false;
    std::uint64_t revision_ = 0;
    std::optional<double> scheduledDeadline_;
    std::uint64_t statusVersion_ = 0;
    // What the last planning pass left: planning again finds nothing to do while nothing it
    // reads has changed since (planStale_ false), none of the deadlines it saw has come
    // (earliest: planEarliest_) and it left no due share waiting for a free slot.
    bool planStale_ = true;
    bool planLeftDue_ = false;
    std::optional<double> planEarliest_;

    // Derived from document_: keys by share position, the first position of each identifier,
    // and the planning order (group members first, in mount order, then the library order).
    std::vector<ShareKeys> shareKeys_;
    std::unordered_map<Uuid, std::size_t> firstPosition_;
    std::vector<std::size_t> planningOrder_;
    // Derived from mounts_.
    MountIndex mountIndex_;
    // mountState of each share position, worked out on first use after the document or the
    // mounts changed: publishing and planning ask it of every share on every input.
    mutable std::vector<std::optional<MountState>> mountStates_;
};

}  // namespace drivlet
