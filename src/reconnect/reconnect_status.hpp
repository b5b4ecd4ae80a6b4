/*
 * Holds one of seven cases in a variant, two of them with a payload: a date or a reason. Values
 * are made through the static functions, since the constructor is private, and are read through
 * value() or description(). There is no setter; a new status replaces the old one whole.
 */
#pragma once
// Where automatic reconnection of one share stands, as the windows, the menu and the control
// interface show it.

#include <string>
#include <variant>

#include "library/connection_event_reason.hpp"

namespace drivlet {

class ReconnectStatus {
  public:
    // The cases without data are types of their own too, so std::get_if and std::visit can tell
    // them apart.
    struct Waiting {
        double retryAt = 0;  // wall date of the next attempt
        friend bool operator==(const Waiting&, const Waiting&) = default;
    };
    struct NeedsAttention {
        ConnectionEventReason reason = ConnectionEventReason::unknown;
        friend bool operator==(const NeedsAttention&, const NeedsAttention&) = default;
    };
    struct Off {
        friend bool operator==(const Off&, const Off&) = default;
    };
    struct WaitingForNetwork {
        friend bool operator==(const WaitingForNetwork&, const WaitingForNetwork&) = default;
    };
    struct Reconnecting {
        friend bool operator==(const Reconnecting&, const Reconnecting&) = default;
    };
    struct Paused {
        friend bool operator==(const Paused&, const Paused&) = default;
    };
    struct Mounted {
        friend bool operator==(const Mounted&, const Mounted&) = default;
    };
    using Value = std::variant<Waiting, NeedsAttention, Off, WaitingForNetwork, Reconnecting,
                               Paused, Mounted>;

    // The braces convert through the private constructor, which therefore cannot be made explicit
    // without changing these functions.
    static ReconnectStatus waiting(double retryAt) { return {Waiting{retryAt}}; }
    static ReconnectStatus needsAttention(ConnectionEventReason reason) {
        return {NeedsAttention{reason}};
    }
    static ReconnectStatus off() { return {Off{}}; }
    static ReconnectStatus waitingForNetwork() { return {WaitingForNetwork{}}; }
    static ReconnectStatus reconnecting() { return {Reconnecting{}}; }
    static ReconnectStatus paused() { return {Paused{}}; }
    static ReconnectStatus mounted() { return {Mounted{}}; }

    const Value& value() const { return value_; }

    // The case name with its payload, e.g. "needsAttention(authentication)"; for logs and tests.
    std::string description() const;

    // Equal means the same case and an equal payload, so two waiting statuses with different dates
    // differ.
    friend bool operator==(const ReconnectStatus&, const ReconnectStatus&) = default;

  private:
    ReconnectStatus(Value value) : value_(std::move(value)) {}
    Value value_;
};

}  // namespace drivlet
