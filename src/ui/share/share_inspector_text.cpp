/*
 * Turns a share, its connection details and its events into the strings and label/value rows an
 * inspector displays. Each function builds its result from its arguments and changes none of them,
 * so no order of calls is needed. The row and line builders lean on the small word functions:
 * detailRows on onOff and observedChannelsText, channelCaption and interfaceLine on linkRateText,
 * eventCaption on reasonWords. In the value rows a missing optional becomes a fixed word, so no
 * row drops out.
 */
#include "ui/share/share_inspector_text.hpp"

#include <cctype>
#include <charconv>

#include "base/date_format.hpp"
#include "base/text.hpp"
#include "library/library_validation.hpp"

namespace drivlet::ShareInspectorText {

// Hands back a copy, so the result stays usable after the vector changes. The first match wins.
std::optional<Share> libraryShare(const std::vector<Share>& shares, const Uuid& shareID) {
    for (const Share& share : shares)
        if (share.id == shareID) return share;
    return std::nullopt;
}

// Copies only the name, not the whole share as libraryShare does. A share that is found but has an
// empty name gives an empty title, not the fallback.
std::string title(const std::vector<Share>& shares, const Uuid& shareID) {
    for (const Share& share : shares)
        if (share.id == shareID) return share.name;
    return "Removed share";
}

std::string onOff(std::optional<bool> value) {
    if (!value) return "Unknown";
    return *value ? "On" : "Off";
}

std::string observedChannelsText(const ConnectionDetails& details) {
    // An absent policy is not equal to false, so it falls through to the checks below; only an
    // explicit false reads as disabled. This test comes first, so a disabled policy wins over
    // whatever the channel list holds.
    if (details.multichannelEnabled == false) return "Disabled";
    if (details.multichannelUnavailable) return "Unavailable";
    int active = 0;
    // A channel of unknown activity does not count: one active channel and one unknown give 1, and
    // so the "No additional" text.
    for (const SMBChannel& channel : details.channels)
        if (channel.isActive == true) ++active;
    // The first active channel is the connection itself, so "additional" starts at two.
    return active >= 2 ? "Additional active channels observed"
                       : "No additional active channel observed";
}

// 2'500'000'000 gives "2.5 Gbit/s" and 100'000'000 gives "0.1 Gbit/s". One decimal is all that is
// kept, so 10'000'000 shows as "0.0 Gbit/s", just as a present zero does; only an absent rate is
// unknown.
std::string linkRateText(std::optional<std::uint64_t> bitsPerSecond) {
    if (!bitsPerSecond) return "Unknown speed";
    // "%.1f Gbit/s", but never localised: printf would follow the C locale, which the toolkit
    // sets from the user's environment.
    const double gigabits = static_cast<double>(*bitsPerSecond) / 1'000'000'000.0;
    // The largest 64-bit rate prints as 18446744073.7, 13 characters, so the buffer cannot run out
    // and the error code needs no check. to_chars writes no terminator, which is why the string is
    // built from the two pointers.
    char digits[64];
    const auto written =
        std::to_chars(digits, digits + sizeof digits, gigabits, std::chars_format::fixed, 1);
    return std::string(digits, written.ptr) + " Gbit/s";
}

std::string eventTitle(ConnectionEvent::Kind kind) {
    using Kind = ConnectionEvent::Kind;
    // Without a default label the compiler can warn when a new kind has no title here. The return
    // after the switch covers a value outside the enumerators.
    switch (kind) {
        case Kind::mounting:
            return "Mount started";
        case Kind::mounted:
            return "Mounted";
        case Kind::mountFailed:
            return "Mount failed";
        case Kind::unmounting:
            return "Unmount started";
        case Kind::unmounted:
            return "Unmounted";
        case Kind::unmountFailed:
            return "Unmount failed";
        case Kind::disappeared:
            return "Connection disappeared";
        case Kind::retryScheduled:
            return "Retry scheduled";
        case Kind::reconnectionPaused:
            return "Reconnection paused";
        case Kind::reconnectionResumed:
            return "Reconnection resumed";
        case Kind::diagnosticFailed:
            return "Diagnostic unavailable";
    }
    return "Diagnostic unavailable";
}

std::string reasonWords(ConnectionEventReason reason) {
    using Reason = ConnectionEventReason;
    switch (reason) {
        case Reason::authentication:
            return "Account refused";
        case Reason::credentialsUnavailable:
            return "Password unavailable";
        case Reason::authorizationRequired:
            return "Permission needed";
        case Reason::keychainLocked:
            return "Keyring locked";
        case Reason::networkUnavailable:
            return "No network";
        case Reason::serverUnavailable:
            return "Server not answering";
        case Reason::timedOut:
            return "Timed out";
        case Reason::cancelled:
            return "Cancelled";
        case Reason::busy:
            return "In use";
        case Reason::mountStatusUnavailable:
            return "Mount status unavailable";
        case Reason::ambiguousMount:
            return "Volume account not verified";
        case Reason::configuration:
            return "Share settings";
        // Leaves the switch to share the fallback below with values outside the enumerators.
        case Reason::unknown:
            break;
    }
    return "Unknown cause";
}

// Date and source are always present; the reason brings its own separator, so an event without one
// ends cleanly after the source.
std::string eventCaption(const ConnectionEvent& event) {
    std::string source(toString(event.source));
    if (!source.empty()) source[0] = static_cast<char>(std::toupper(source[0]));
    std::string text = formatDateAndTime(event.date) + " · " + source;
    if (event.reason) text += " · " + reasonWords(*event.reason);
    return text;
}

// Keeps the source as toString spells it, where eventCaption capitalises it, and adds the event
// title. Without a reason the line ends at the closing parenthesis.
std::string copiedLine(const ConnectionEvent& event) {
    std::string text = formatDateAndTime(event.date) + " — " + eventTitle(event.kind) + " (" +
                       std::string(toString(event.source)) + ")";
    if (event.reason) text += " — " + std::string(toString(*event.reason));
    return text;
}

// value_or looks only at presence: an absent finderName reads "Standard", while an empty one would
// show as an empty value.
std::vector<ValueRow> shareRows(const Share& share) {
    return {
        {"SMB share", share.server + "/" + share.shareName},
        {"Mount location", LibraryValidation::requestedPath(share)},
        {"Requested volume name", share.finderName.value_or("Standard")},
    };
}

// The policy row shows the setting and the observed row what the channel list tells. Both read
// multichannelEnabled, so false gives "Off" in one and "Disabled" in the other.
std::vector<ValueRow> detailRows(const ConnectionDetails& details) {
    return {
        {"Mount path", details.record.path},
        {"Current volume name", details.actualFinderName.value_or("Unavailable")},
        {"SMB version", details.smbVersion.value_or("Unknown")},
        {"Signing", onOff(details.signingOn)},
        {"Signing required", onOff(details.signingRequired)},
        {"Encryption", details.encryptionAlgorithm.value_or("Unknown")},
        {"Encryption required", onOff(details.encryptionRequired)},
        {"Multichannel policy", onOff(details.multichannelEnabled)},
        {"Observed channels", observedChannelsText(details)},
        {"Last updated", formatDateAndTime(details.capturedAt)},
    };
}

// Both names must be known before they are compared, so a missing one raises no note.
// canonicallyEqual decides instead of ==, so names it treats as equal raise none either.
bool showsFinderNameNote(const std::optional<Share>& share, const ConnectionDetails& details) {
    return share && share->finderName && details.actualFinderName &&
           !text::canonicallyEqual(*share->finderName, *details.actualFinderName);
}

std::string channelLine(const SMBChannel& channel) {
    return channel.clientInterface.value_or("Unknown interface") + " · " + channel.state;
}

// With both values absent this reads "Unknown server address · Unknown speed advertised link
// rate".
std::string channelCaption(const SMBChannel& channel) {
    return channel.serverAddress.value_or("Unknown server address") + " · " +
           linkRateText(channel.linkSpeedBitsPerSecond) + " advertised link rate";
}

std::string interfaceLine(const SMBInterface& interface) {
    return interface.name.value_or(interface.id) + " · " +
           interface.medium.value_or("Unknown medium") + " · " +
           linkRateText(interface.linkSpeedBitsPerSecond);
}

std::optional<std::string> interfaceAddresses(const SMBInterface& interface) {
    if (interface.addresses.empty()) return std::nullopt;
    std::string text;
    for (const std::string& address : interface.addresses) {
        // Tests the text built so far, not the position, so an empty first address leaves no
        // leading comma: "a" and "b" give "a, b", while "" and "b" give "b".
        if (!text.empty()) text += ", ";
        text += address;
    }
    return text;
}

std::string processTitle(const BusyProcess& process) {
    return process.command + " (PID " + std::to_string(process.pid) + ")";
}

}  // namespace drivlet::ShareInspectorText
