#pragma once
// What one row of the share table says and offers, decided from the share and its row facts:
// the status with its dot, the detail lines of the row's density, the spoken summary, the
// primary button and the enabling of the row's controls. Pure; the views only draw it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library/share.hpp"
#include "library/share_scope.hpp"
#include "ui/table/share_row_facts.hpp"

namespace drivlet {

enum class StatusDotColour { orange, green, secondary };
enum class StatusLineTone { secondary, red };
enum class PrimaryRowAction { mount, unmount };

// One inner line of the Status cell below the status, with the text shown over its own area.
struct StatusDetailLine {
    std::string text;
    std::string help;
    StatusLineTone tone = StatusLineTone::secondary;
    bool issueSymbol = false;  // drawn with the warning symbol ("Connection issue")

    friend bool operator==(const StatusDetailLine&, const StatusDetailLine&) = default;
};

// Formats a wall date as the time of day in the short style, without a date.
using TimeFormatter = std::function<std::string(double wallDate)>;

// The platform's short time style in the user's language and region.
std::string formatShortTime(double wallDate);

struct ShareRowPresentation {
    // Name cell.
    std::string driveSymbol;  // "externaldrive.fill" when mounted, else "externaldrive"
    std::string subtitle;     // server "/" share name
    std::optional<std::string> positionBadge;
    std::optional<std::string> positionHelp;
    std::optional<std::string> positionAccessibleName;

    // Status cell.
    std::string statusText;
    StatusDotColour dot = StatusDotColour::secondary;
    bool showsProgress = false;     // while busy
    bool showsIssueSymbol = false;  // compact density, while an operation error is set
    std::optional<std::string> locationHint;
    std::optional<std::string> reconnectionTitle;
    std::optional<std::string> reconnectionDetail;
    std::optional<std::string> retryTime;  // formatted
    std::optional<std::string> volumeSummary;
    std::optional<std::string> issue;
    std::vector<StatusDetailLine> detailLines;
    std::string summary;  // the accessible text and the help of the rest of the cell

    // Server cell.
    std::optional<std::string> pingTitle;
    std::optional<std::string> pingDetail;
    bool pingReplied = false;  // the caption is green
    bool pingRunning = false;
    std::string pingHelp;
    std::string pingAccessibleName;

    // Actions cell.
    std::optional<std::string> openInFinderPath;  // exactly one matching record
    bool openInFinderEnabled = false;
    std::string openInFinderHelp;
    std::string openInFinderAccessibleName;
    PrimaryRowAction primary = PrimaryRowAction::mount;
    bool primaryEnabled = false;
    std::string primaryTitle;
    std::string primaryAccessibleName;
    bool menuEnabled = true;
    std::string menuHelp;

    // The row can be picked up and dropped on (not while busy).
    bool draggable = true;
};

// The primary button of a row: Unmount for a mounted share, and for an automatically
// reconnecting share whose automatic attempt owns it (so that it can be stopped); else Mount.
PrimaryRowAction primaryRowAction(const Share& share, const ShareRowFacts& facts);

// The row's actions menu is disabled while its key is held by anything but an automatic mount.
bool actionsMenuEnabled(const ShareRowFacts& facts);

// The status cell's own words, every one it may show that is not the user's (a share's paths,
// the issue's text): its status texts on their line, and the detail lines under them. The status
// column is made wide enough for each of them.
struct StatusCellWords {
    std::vector<std::string> statusTexts;
    std::vector<std::string> detailLines;
};
StatusCellWords statusCellWords();

ShareRowPresentation presentShareRow(const Share& share, const ShareRowFacts& facts,
                                     ShareRowDensity density,
                                     const TimeFormatter& formatTime = formatShortTime);

}  // namespace drivlet
