#pragma once
// Everything that can happen to automatic reconnection, as one input of the state machine. The
// cases keep their declared order: it is also the case index.

#include <set>
#include <variant>
#include <vector>

#include "base/uuid.hpp"
#include "library/library_document.hpp"
#include "library/mount_record.hpp"
#include "reconnect/reconnect_attempt.hpp"

namespace drivlet {

class ReconnectInput {
  public:
    struct NetworkAvailable {
        bool available = false;
    };
    struct Observed {
        std::vector<MountRecord> records;
    };
    struct ManualPause {
        std::set<Uuid> shareIDs;
    };
    struct ManualResume {
        std::set<Uuid> shareIDs;
    };
    struct LibraryCommitted {
        LibraryDocument document;
    };
    struct CredentialsChanged {
        std::set<Uuid> shareIDs;
    };
    struct AttemptFinished {
        ReconnectAttempt attempt;
        ReconnectAttemptResult result;
    };
    struct AttemptDeferred {
        ReconnectAttempt attempt;
    };
    struct Wake {};
    struct Deadline {};
    struct MountStatusFailed {};
    struct OperationsChanged {};
    struct Stop {};
    // The server refused the share's saved account in a mount a person or a program asked for:
    // automatic attempts would only be refused again (and could get the account locked out).
    struct AccountRefused {
        Uuid shareID;
    };

    using Value =
        std::variant<NetworkAvailable, Observed, ManualPause, ManualResume, LibraryCommitted,
                     CredentialsChanged, AttemptFinished, AttemptDeferred, Wake, Deadline,
                     MountStatusFailed, OperationsChanged, Stop, AccountRefused>;

    static ReconnectInput networkAvailable(bool available) { return {NetworkAvailable{available}}; }
    static ReconnectInput observed(std::vector<MountRecord> records) {
        return {Observed{std::move(records)}};
    }
    static ReconnectInput manualPause(std::set<Uuid> ids) { return {ManualPause{std::move(ids)}}; }
    static ReconnectInput manualResume(std::set<Uuid> ids) {
        return {ManualResume{std::move(ids)}};
    }
    static ReconnectInput libraryCommitted(LibraryDocument document) {
        return {LibraryCommitted{std::move(document)}};
    }
    static ReconnectInput credentialsChanged(std::set<Uuid> ids) {
        return {CredentialsChanged{std::move(ids)}};
    }
    static ReconnectInput attemptFinished(ReconnectAttempt attempt, ReconnectAttemptResult result) {
        return {AttemptFinished{std::move(attempt), std::move(result)}};
    }
    static ReconnectInput attemptDeferred(ReconnectAttempt attempt) {
        return {AttemptDeferred{std::move(attempt)}};
    }
    static ReconnectInput wake() { return {Wake{}}; }
    static ReconnectInput deadline() { return {Deadline{}}; }
    static ReconnectInput mountStatusFailed() { return {MountStatusFailed{}}; }
    static ReconnectInput operationsChanged() { return {OperationsChanged{}}; }
    static ReconnectInput stop() { return {Stop{}}; }
    static ReconnectInput accountRefused(Uuid shareID) { return {AccountRefused{shareID}}; }

    const Value& value() const { return value_; }
    std::size_t caseIndex() const { return value_.index(); }

  private:
    ReconnectInput(Value value) : value_(std::move(value)) {}
    Value value_;
};

}  // namespace drivlet
