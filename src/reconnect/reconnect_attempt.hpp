#pragma once
// One automatic mount attempt as the state machine started it, and how it ended.

#include <cstdint>
#include <variant>

#include "base/uuid.hpp"
#include "library/mount_failure.hpp"
#include "library/mount_record.hpp"
#include "library/share.hpp"

namespace drivlet {

struct ReconnectAttempt {
    Uuid id;                     // fresh for every attempt
    Share share;                 // the share as it was when the attempt started
    std::uint64_t revision = 0;  // the share's entry revision at start

    friend bool operator==(const ReconnectAttempt&, const ReconnectAttempt&) = default;
};

class ReconnectAttemptResult {
  public:
    struct Mounted {
        MountRecord record;
        friend bool operator==(const Mounted&, const Mounted&) = default;
    };
    struct Failed {
        MountFailure failure;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    struct Cancelled {
        friend bool operator==(const Cancelled&, const Cancelled&) = default;
    };
    using Value = std::variant<Mounted, Failed, Cancelled>;

    static ReconnectAttemptResult mounted(MountRecord record) {
        return {Mounted{std::move(record)}};
    }
    static ReconnectAttemptResult failed(MountFailure failure) {
        return {Failed{std::move(failure)}};
    }
    static ReconnectAttemptResult cancelled() { return {Cancelled{}}; }

    const Value& value() const { return value_; }

    friend bool operator==(const ReconnectAttemptResult&, const ReconnectAttemptResult&) = default;

  private:
    ReconnectAttemptResult(Value value) : value_(std::move(value)) {}
    Value value_;
};

}  // namespace drivlet
