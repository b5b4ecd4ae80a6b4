/*
 * Converts connection events to and from JSON. Each enum case has one fixed text, written by
 * toString() and read back by searching a list of cases for the one whose text matches, so both
 * directions rely on the same strings. toJson() and fromJson() use the same member names and must
 * change together.
 */
#include "reconnect/connection_event.hpp"

#include <limits>

#include "library/json_uuid.hpp"

namespace drivlet {

namespace {

// Never returns, so caseNamed() can read its optional right after the check.
[[noreturn]] void unknownCase(std::string_view where) {
    throw json::JsonError("The data couldn't be read because the value at " + std::string(where) +
                          " is not one of the known values.");
}

// The case whose text is `text`; any other text fails, naming `where`.
template <class Enum, class Lookup>
Enum caseNamed(const std::string& text, std::string_view where, Lookup lookup) {
    const std::optional<Enum> value = lookup(text);
    if (!value) unknownCase(where);
    return *value;
}

// Linear search by exact, case-sensitive text: "mounted" is found, "Mounted" is not. A case left
// out of the list could still be written but not read back.
template <class Enum, std::size_t N>
std::optional<Enum> lookupCase(const std::array<Enum, N>& cases, std::string_view text) {
    for (Enum value : cases)
        if (toString(value) == text) return value;
    return std::nullopt;
}

}  // namespace

std::string_view toString(ConnectionEvent::Source source) {
    using enum ConnectionEvent::Source;
    // There is no default label, so a compiler that checks switches over enums can point out a new
    // case without a text. The return after the switch serves only a value outside the named
    // cases.
    switch (source) {
        case manual:
            return "manual";
        case automatic:
            return "automatic";
        case system:
            return "system";
        case diagnostic:
            return "diagnostic";
    }
    return "manual";
}

// Changing a text here makes JSON written with the old one fail in fromJson().
std::string_view toString(ConnectionEvent::Kind kind) {
    using enum ConnectionEvent::Kind;
    switch (kind) {
        case mounting:
            return "mounting";
        case mounted:
            return "mounted";
        case mountFailed:
            return "mountFailed";
        case unmounting:
            return "unmounting";
        case unmounted:
            return "unmounted";
        case unmountFailed:
            return "unmountFailed";
        case disappeared:
            return "disappeared";
        case retryScheduled:
            return "retryScheduled";
        case reconnectionPaused:
            return "reconnectionPaused";
        case reconnectionResumed:
            return "reconnectionResumed";
        case diagnosticFailed:
            return "diagnosticFailed";
    }
    return "mounting";
}

std::optional<ConnectionEvent::Source> connectionEventSourceFromString(std::string_view text) {
    return lookupCase(allConnectionEventSources, text);
}

std::optional<ConnectionEvent::Kind> connectionEventKindFromString(std::string_view text) {
    return lookupCase(allConnectionEventKinds, text);
}

json::OrderedJson ConnectionEvent::toJson() const {
    json::OrderedJson object = json::OrderedJson::object();
    object["id"] = id.text();
    object["shareID"] = shareID.text();
    object["date"] = date;
    object["source"] = toString(source);
    object["kind"] = toString(kind);
    // An unset optional is left out rather than written as null. A duration of 0 is still written,
    // because the test is for presence, not for value.
    if (reason) object["reason"] = toString(*reason);
    if (retryAt) object["retryAt"] = *retryAt;
    if (duration) object["duration"] = *duration;
    if (status) object["status"] = *status;
    // errno is a macro in C and C++, so the field carries a different name than its JSON member.
    if (posixErrno) object["errno"] = *posixErrno;
    if (commandOutput) object["commandOutput"] = *commandOutput;
    return object;
}

// Each enum and id is read with its own path, built from where, so an error can name the exact
// member. A throw discards the partly filled event; the caller gets a whole one or none.
ConnectionEvent ConnectionEvent::fromJson(const json::Json& object, std::string_view where) {
    ConnectionEvent event;
    event.id = uuidFromJson(json::requireMember(object, "id", where), json::path(where, "id"));
    event.shareID =
        uuidFromJson(json::requireMember(object, "shareID", where), json::path(where, "shareID"));
    event.date = json::requireNumber(object, "date", where);
    event.source = caseNamed<Source>(json::requireString(object, "source", where),
                                     json::path(where, "source"), connectionEventSourceFromString);
    event.kind = caseNamed<Kind>(json::requireString(object, "kind", where),
                                 json::path(where, "kind"), connectionEventKindFromString);
    // An absent reason stays empty, but a present one with an unknown text fails the whole event.
    if (auto text = json::optionalString(object, "reason", where)) {
        event.reason = caseNamed<ConnectionEventReason>(*text, json::path(where, "reason"),
                                                        connectionEventReasonFromString);
    }
    event.retryAt = json::optionalNumber(object, "retryAt", where);
    event.duration = json::optionalNumber(object, "duration", where);
    // The bounds are those of the target type, 0 to 4294967295, so a number within them survives
    // the narrowing cast unchanged.
    if (auto status = json::optionalInteger(object, "status", 0,
                                            std::numeric_limits<std::uint32_t>::max(), where)) {
        event.status = static_cast<std::uint32_t>(*status);
    }
    if (auto number =
            json::optionalInteger(object, "errno", std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max(), where)) {
        event.posixErrno = static_cast<std::int32_t>(*number);
    }
    event.commandOutput = json::optionalString(object, "commandOutput", where);
    return event;
}

}  // namespace drivlet
