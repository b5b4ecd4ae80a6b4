#pragma once
// What the reconnection controller must do after the state machine handled an input.

#include <variant>

#include "base/uuid.hpp"
#include "reconnect/reconnect_attempt.hpp"

namespace drivlet {

class ReconnectEffect {
  public:
    // Start this automatic attempt.
    struct Mount {
        ReconnectAttempt attempt;
        friend bool operator==(const Mount&, const Mount&) = default;
    };
    // The attempt is outdated: its result is to be ignored.
    struct Cancel {
        Uuid attemptID;
        friend bool operator==(const Cancel&, const Cancel&) = default;
    };
    // Deliver a deadline input at this continuous-clock time, replacing any earlier timer.
    struct Schedule {
        double monotonicDeadline = 0;
        friend bool operator==(const Schedule&, const Schedule&) = default;
    };
    using Value = std::variant<Mount, Cancel, Schedule>;

    static ReconnectEffect mount(ReconnectAttempt attempt) { return {Mount{std::move(attempt)}}; }
    static ReconnectEffect cancel(Uuid attemptID) { return {Cancel{attemptID}}; }
    static ReconnectEffect schedule(double monotonicDeadline) {
        return {Schedule{monotonicDeadline}};
    }

    const Value& value() const { return value_; }

    friend bool operator==(const ReconnectEffect&, const ReconnectEffect&) = default;

  private:
    ReconnectEffect(Value value) : value_(std::move(value)) {}
    Value value_;
};

}  // namespace drivlet
