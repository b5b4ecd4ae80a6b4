#pragma once
// Every text the share inspector sheet shows, decided apart from the widgets: yes-or-no words,
// the observed-channel summary, link rates, event titles and lines, the rows of the value grids.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "library/share.hpp"
#include "mount/inspect/busy_process_report.hpp"
#include "mount/inspect/connection_details.hpp"
#include "reconnect/connection_event.hpp"

namespace drivlet::ShareInspectorText {

// One row of a value grid: a label and its selectable value.
struct ValueRow {
    std::string label;
    std::string value;

    friend bool operator==(const ValueRow&, const ValueRow&) = default;
};

// The share's name in the library, else "Removed share".
std::string title(const std::vector<Share>& shares, const Uuid& shareID);
// The library's share with the identifier, when it holds one.
std::optional<Share> libraryShare(const std::vector<Share>& shares, const Uuid& shareID);

// "On", "Off", or "Unknown" when absent.
std::string onOff(std::optional<bool> value);

// "Disabled", "Unavailable", or whether two or more channels are active.
std::string observedChannelsText(const ConnectionDetails& details);

// "Unknown speed", or gigabits per second with one decimal and always a decimal point.
std::string linkRateText(std::optional<std::uint64_t> bitsPerSecond);

std::string eventTitle(ConnectionEvent::Kind kind);
// A failure's reason in a person's words ("No network", "Account refused").
std::string reasonWords(ConnectionEventReason reason);
// The second line of an event row: date, capitalised source and the reason in words.
std::string eventCaption(const ConnectionEvent& event);
// The line "Copy selected" puts on the clipboard; it keeps the reason's own name, which is what
// the activity file and the diagnostic report hold.
std::string copiedLine(const ConnectionEvent& event);

// SMB share, mount location and requested Finder name.
std::vector<ValueRow> shareRows(const Share& share);
// The ten rows of the details block.
std::vector<ValueRow> detailRows(const ConnectionDetails& details);
// Whether the requested Finder name differs from the volume's current one.
bool showsFinderNameNote(const std::optional<Share>& share, const ConnectionDetails& details);

std::string channelLine(const SMBChannel& channel);
std::string channelCaption(const SMBChannel& channel);
std::string interfaceLine(const SMBInterface& interface);
// The addresses joined by ", "; none without addresses.
std::optional<std::string> interfaceAddresses(const SMBInterface& interface);

std::string processTitle(const BusyProcess& process);

}  // namespace drivlet::ShareInspectorText
