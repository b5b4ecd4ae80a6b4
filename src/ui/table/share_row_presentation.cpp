/*
 * Turns a share and its row facts into the texts, colours and enabled flags of one table row.
 * presentShareRow fills the fields in stages: status and hints first, then the joined summary,
 * then the detail lines, which reuse both, and last the ping, open and primary controls. The
 * density changes only the issue symbol and the detail lines, so the summary carries the same text
 * in each density. The status words are shared constants, which lets statusCellWords list the very
 * texts that the rows show.
 */
#include "ui/table/share_row_presentation.hpp"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>
#include <variant>

#include "base/clock.hpp"
#include "reconnect/reconnect_presentation.hpp"

namespace drivlet {
namespace {

bool isMountedStatus(const ReconnectStatus& status) {
    return std::holds_alternative<ReconnectStatus::Mounted>(status.value());
}

// The status cell's words.
const std::string statusUnknownText = "Status unknown";
const std::string mountedElsewhereText = "Mounted elsewhere";
const std::string mountedText = "Mounted";
const std::string needsPasswordText = "Needs password";
const std::string notMountedText = "Not mounted";
const std::string locationHintText = "Selected path not mounted";
const std::string connectionIssueText = "Connection issue";

// The separator is added once the text has content, so {"Mounted", "Working"} with ", " gives
// "Mounted, Working". An empty part at the front adds nothing, but an empty part further on would
// still bring its separator.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

}  // namespace

std::string formatShortTime(double wallDate) {
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, icu::Locale::getDefault()));
    // ICU returns null when it cannot create a formatter for the locale; the time is then given in
    // ISO 8601 form instead of being dropped.
    if (!format) return formatIso8601(wallDate);
    icu::UnicodeString formatted;
    // ICU dates count milliseconds since the Unix epoch, hence the conversion from wall date and
    // the factor of 1000. The floor drops any fraction of a millisecond.
    format->format(std::floor(unixFromWallDate(wallDate) * 1000.0), formatted);
    std::string text;
    formatted.toUTF8String(text);
    return text;
}

// Being mounted decides first. For an unmounted share, all three conditions must hold to offer
// Unmount: with autoReconnect off, or with another kind of operation owning the share, the button
// stays Mount.
PrimaryRowAction primaryRowAction(const Share& share, const ShareRowFacts& facts) {
    if (facts.mounted()) return PrimaryRowAction::unmount;
    if (share.autoReconnect && facts.busy && facts.ownerKind == MountOperationKind::automaticMount)
        return PrimaryRowAction::unmount;
    return PrimaryRowAction::mount;
}

// An idle row has its menu enabled whatever ownerKind says, because the owner counts only while
// busy. The pause item in shareRowMenu uses the same condition, so it can be reached during an
// automatic mount.
bool actionsMenuEnabled(const ShareRowFacts& facts) {
    return !(facts.busy && facts.ownerKind != MountOperationKind::automaticMount);
}

// Must be kept in step with presentShareRow: a new fixed status text or detail line there has to
// be added here too, or the column may be too narrow for it.
StatusCellWords statusCellWords() {
    StatusCellWords words;
    words.statusTexts = {statusUnknownText, mountedElsewhereText, mountedText, needsPasswordText,
                         notMountedText};
    // The volume line varies with the number of matches, so a sample with a two-digit count
    // represents it.
    words.detailLines = {locationHintText, connectionIssueText, "99 matching volumes"};
    // Only the titles are taken, since the reconnection detail appears as help and in the summary
    // but not as a line's text. Mounted is not in the list because presentShareRow gives no
    // reconnection title for it.
    for (const ReconnectStatus& status :
         {ReconnectStatus::waiting(0),
          ReconnectStatus::needsAttention(ConnectionEventReason::unknown), ReconnectStatus::off(),
          ReconnectStatus::waitingForNetwork(), ReconnectStatus::reconnecting(),
          ReconnectStatus::paused()})
        words.detailLines.push_back(ReconnectPresentation(status).title);
    return words;
}

ShareRowPresentation presentShareRow(const Share& share, const ShareRowFacts& facts,
                                     ShareRowDensity density, const TimeFormatter& formatTime) {
    const bool compact = density != ShareRowDensity::comfortable;
    ShareRowPresentation row;

    row.driveSymbol = facts.mounted() ? "externaldrive.fill" : "externaldrive";
    row.subtitle = share.server + "/" + share.shareName;
    if (facts.groupPosition) {
        const std::string number = std::to_string(*facts.groupPosition);
        row.positionBadge = number;
        row.positionHelp = "Mounts number " + number + " in this group";
        row.positionAccessibleName = "Mount position " + number;
    }

    // The first rule that applies gives the status.
    if (facts.statusUnknown) {
        row.statusText = statusUnknownText;
        row.dot = StatusDotColour::orange;
    } else if (facts.mounted() && !facts.mountedHere) {
        row.statusText = mountedElsewhereText;
        row.dot = StatusDotColour::orange;
    } else if (facts.mounted()) {
        row.statusText = mountedText;
        row.dot = StatusDotColour::green;
    } else if (facts.elsewhere > 0) {
        row.statusText = mountedElsewhereText;
        // The text speaks of the mount elsewhere, so the missing password shows only in the colour
        // of the dot here.
        row.dot = facts.needsPassword ? StatusDotColour::orange : StatusDotColour::secondary;
    } else if (facts.needsPassword) {
        row.statusText = needsPasswordText;
        row.dot = StatusDotColour::orange;
    } else {
        row.statusText = notMountedText;
        row.dot = StatusDotColour::secondary;
    }
    row.showsProgress = facts.busy;
    // A compact row puts the symbol on the row itself, and its detail line leaves issueSymbol
    // false. A comfortable row does the reverse.
    row.showsIssueSymbol = compact && facts.operationError.has_value();

    if ((facts.mounted() && !facts.mountedHere) || (!facts.mounted() && facts.elsewhere > 0))
        row.locationHint = locationHintText;
    // Stays empty for a share without a reconnect status, so the title, detail and retry time
    // below are then absent as well.
    std::optional<ReconnectPresentation> presentation;
    if (facts.reconnectStatus) presentation.emplace(*facts.reconnectStatus);
    if (presentation && !isMountedStatus(*facts.reconnectStatus)) {
        row.reconnectionTitle = presentation->title;
        row.reconnectionDetail = presentation->detail;
    }
    if (presentation && presentation->retryAt) row.retryTime = formatTime(*presentation->retryAt);
    std::string volumeCount;
    // While the status is unknown the matches are not summarised, even if some are present.
    // Otherwise one match gives its path, three give "3 matching volumes", and none leaves the
    // summary empty.
    if (!facts.statusUnknown) {
        if (facts.matches.size() == 1) {
            row.volumeSummary = facts.matches.front().path;
        } else if (facts.matches.size() > 1) {
            volumeCount = std::to_string(facts.matches.size()) + " matching volumes";
            row.volumeSummary = volumeCount;
        }
    }
    row.issue = facts.operationError;

    // The status text comes first and is set on every branch above, so the summary is never empty.
    // A busy, mounted share with one match at /mnt/a and nothing else to report reads "Mounted,
    // Working, /mnt/a". The detail lines below use this text as help, so it has to be complete
    // before them.
    std::vector<std::string> parts{row.statusText};
    if (facts.busy) parts.push_back("Working");
    if (row.reconnectionTitle) parts.push_back(*row.reconnectionTitle);
    if (row.reconnectionDetail) parts.push_back(*row.reconnectionDetail);
    if (row.retryTime) parts.push_back("Retry at " + *row.retryTime);
    if (row.volumeSummary) parts.push_back(*row.volumeSummary);
    if (facts.conflictMessage) parts.push_back(*facts.conflictMessage);
    if (facts.operationError) parts.push_back("Connection issue: " + *facts.operationError);
    row.summary = joined(parts, ", ");

    if (compact) {
        // A compact row has at most one detail line, chosen by priority: issue, location hint,
        // reconnection title, then volumes. The full summary is its help, so whatever loses the
        // choice can still be read there.
        std::optional<std::string> line;
        if (facts.operationError)
            line = connectionIssueText;
        else if (row.locationHint)
            line = row.locationHint;
        else if (row.reconnectionTitle)
            line = row.reconnectionTitle;
        else if (row.volumeSummary)
            line = row.volumeSummary;
        if (line)
            row.detailLines.push_back(
                {*line, row.summary,
                 facts.operationError ? StatusLineTone::red : StatusLineTone::secondary, false});
    } else {
        // The order in which lines are added matters: when there are too many, the earlier ones
        // are kept. The hint's help is the conflict message if there is one, otherwise the hint
        // repeats itself.
        if (row.locationHint)
            row.detailLines.push_back({*row.locationHint,
                                       facts.conflictMessage.value_or(*row.locationHint),
                                       StatusLineTone::secondary, false});
        if (row.reconnectionTitle) {
            row.detailLines.push_back({*row.reconnectionTitle,
                                       row.reconnectionDetail.value_or(*row.reconnectionTitle),
                                       StatusLineTone::secondary, false});
            // The retry time gets a line only beneath a reconnection title, while the summary
            // mentions it whenever it is set.
            if (row.retryTime)
                row.detailLines.push_back(
                    {"Retry at " + *row.retryTime, row.summary, StatusLineTone::secondary, false});
        }
        // A single path is its own help, so that a shortened path can be read in full; a count has
        // the summary as help, as it names no volume.
        if (facts.matches.size() == 1 && row.volumeSummary)
            row.detailLines.push_back(
                {*row.volumeSummary, *row.volumeSummary, StatusLineTone::secondary, false});
        else if (row.volumeSummary)
            row.detailLines.push_back(
                {*row.volumeSummary, row.summary, StatusLineTone::secondary, false});
        if (facts.operationError)
            row.detailLines.push_back(
                {connectionIssueText, *facts.operationError, StatusLineTone::red, true});
        // A comfortable row has room for two lines under the status; a third would run past
        // its edges. The issue stays, since it asks for action, and the others keep their
        // order; what is left out is still in the summary over the rest of the cell.
        constexpr std::size_t kComfortableLines = 2;
        if (row.detailLines.size() > kComfortableLines) {
            std::vector<StatusDetailLine> shown;
            // With a hint, a title, a path and an issue there are four lines: others is 1, so the
            // hint and the issue remain. Without the issue others is 2, and the hint and the title
            // remain.
            const std::size_t others = kComfortableLines - (facts.operationError ? 1 : 0);
            for (const StatusDetailLine& line : row.detailLines)
                if (!line.issueSymbol && shown.size() < others) shown.push_back(line);
            // The issue was added last, so back() is that line whenever an operation error is set.
            if (facts.operationError) shown.push_back(row.detailLines.back());
            row.detailLines = std::move(shown);
        }
    }

    if (facts.ping) {
        row.pingTitle = facts.ping->title();
        row.pingDetail = facts.ping->detail();
        row.pingRunning = facts.ping->isRunning;
        // Without a result this stays false, so a first ping that is still running is not shown as
        // replied.
        row.pingReplied =
            facts.ping->result && facts.ping->result->outcome == ServerPingResult::Outcome::reply;
    }
    row.pingHelp =
        "Ping " + share.server + ". Checks for an ICMP reply without mounting or using a password.";
    row.pingAccessibleName = "Ping server for " + share.name;

    // Only a single match names one folder to open. With none or several the path stays empty and
    // openInFinderEnabled keeps its default of false.
    if (facts.matches.size() == 1) {
        row.openInFinderPath = facts.matches.front().path;
        row.openInFinderEnabled = !facts.controlsBusy();
        row.openInFinderHelp = "Open " + facts.matches.front().path + " in the file manager";
        row.openInFinderAccessibleName = "Open " + share.name + " in the file manager";
    }
    row.primary = primaryRowAction(share, facts);
    if (row.primary == PrimaryRowAction::unmount) {
        row.primaryTitle = "Unmount";
        // Unmount relies on canUnmount alone and not on controlsBusy, since this button is also
        // offered while an automatic attempt keeps the row busy.
        row.primaryEnabled = facts.canUnmount;
        row.primaryAccessibleName = "Unmount " + share.name;
    } else {
        row.primaryTitle = "Mount";
        row.primaryEnabled = !facts.controlsBusy();
        row.primaryAccessibleName = "Mount " + share.name;
    }
    row.menuEnabled = actionsMenuEnabled(facts);
    row.menuHelp = "Actions for " + share.name;
    row.draggable = !facts.busy;
    return row;
}

}  // namespace drivlet
