#pragma once
// One entry of the connection activity log: what happened to which share, when and why. Events
// are identified by `id` alone, so the type deliberately has no equality.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/uuid.hpp"
#include "library/connection_event_reason.hpp"

namespace drivlet {

struct ConnectionEvent {
    // Who caused the event.
    enum class Source { manual, automatic, system, diagnostic };

    // What happened.
    enum class Kind {
        mounting,
        mounted,
        mountFailed,
        unmounting,
        unmounted,
        unmountFailed,
        disappeared,
        retryScheduled,
        reconnectionPaused,
        reconnectionResumed,
        diagnosticFailed,
    };

    Uuid id;
    Uuid shareID;
    double date = 0;  // seconds since 2001-01-01T00:00:00Z
    Source source = Source::manual;
    Kind kind = Kind::mounting;
    std::optional<ConnectionEventReason> reason;
    std::optional<double> retryAt;   // seconds since 2001-01-01T00:00:00Z
    std::optional<double> duration;  // seconds
    std::optional<std::uint32_t> status;
    // The failure's errno ("errno" in the file; the C library owns that name).
    std::optional<std::int32_t> posixErrno;
    std::optional<std::string> commandOutput;

    // The object of the activity file. Keys in the writer's fixed order, absent fields left
    // out. The number rules of json::dump apply when it is written, so a duration that is not
    // finite fails there.
    json::OrderedJson toJson() const;

    // Reads an object in any key order, ignoring unknown keys; null reads as absent. A missing
    // required key, a wrong type, a number out of its field's range or an unknown case text
    // fails with json::JsonError naming `where`.
    static ConnectionEvent fromJson(const json::Json& object, std::string_view where = "");
};

inline constexpr std::array<ConnectionEvent::Source, 4> allConnectionEventSources = {
    ConnectionEvent::Source::manual,
    ConnectionEvent::Source::automatic,
    ConnectionEvent::Source::system,
    ConnectionEvent::Source::diagnostic,
};

inline constexpr std::array<ConnectionEvent::Kind, 11> allConnectionEventKinds = {
    ConnectionEvent::Kind::mounting,           ConnectionEvent::Kind::mounted,
    ConnectionEvent::Kind::mountFailed,        ConnectionEvent::Kind::unmounting,
    ConnectionEvent::Kind::unmounted,          ConnectionEvent::Kind::unmountFailed,
    ConnectionEvent::Kind::disappeared,        ConnectionEvent::Kind::retryScheduled,
    ConnectionEvent::Kind::reconnectionPaused, ConnectionEvent::Kind::reconnectionResumed,
    ConnectionEvent::Kind::diagnosticFailed,
};

// The text of a case is its name; the reverse lookups take exactly those texts and nothing
// else (case-sensitive, no trimming).
std::string_view toString(ConnectionEvent::Source source);
std::string_view toString(ConnectionEvent::Kind kind);
std::optional<ConnectionEvent::Source> connectionEventSourceFromString(std::string_view text);
std::optional<ConnectionEvent::Kind> connectionEventKindFromString(std::string_view text);

}  // namespace drivlet
