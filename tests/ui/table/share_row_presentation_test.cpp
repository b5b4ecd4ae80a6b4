// The words, colours and enabled controls of one share row, from plain row facts.

#include "ui/table/share_row_presentation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reconnect/reconnect_presentation.hpp"
#include "ui/table/share_row_menu.hpp"

namespace drivlet {
namespace {

// Each call draws a new random id, so two calls give different shares. Name, server and user stay
// fixed because the expected texts contain them.
Share photos(bool autoReconnect = false) {
    return Share(Uuid::random(), "Photos", "nas.local", "Photos", "alice", "Photos", autoReconnect);
}

// Server, share and user are those of photos, so records differ in their path alone. The
// presentation receives them as matches already found.
MountRecord record(std::string path) {
    return MountRecord{"nas.local", "Photos", "alice", std::move(path), "53:1"};
}

// Takes the place of the real time formatter, so results do not depend on locale or time zone. The
// fraction is cut off: 1000.0 becomes T1000.
std::string fakeTime(double wallDate) {
    return "T" + std::to_string(static_cast<long long>(wallDate));
}

// The default share is made anew for each call and lives until the call's full expression ends;
// the presentation is returned by value and can be kept.
ShareRowPresentation present(const ShareRowFacts& facts,
                             ShareRowDensity density = ShareRowDensity::comfortable,
                             const Share& share = photos()) {
    return presentShareRow(share, facts, density, fakeTime);
}

// One row of the status table: the facts put in and the text, dot and hint expected. An empty hint
// means that the row must show none.
struct StatusCase {
    const char* label;
    ShareRowFacts facts;
    const char* status;
    StatusDotColour dot;
    std::optional<std::string> hint;
};

// The facts can support several statuses at once, and the order of the rules decides. The cases
// therefore pair facts that compete, such as a status error with a record at another path.
TEST(ShareRowStatus, FirstApplyingRuleGivesTextAndDot) {
    const auto here = [] {
        ShareRowFacts f;
        f.matches = {record("/Volumes/Photos")};
        // Being mounted at the chosen path is a fact of its own beside the record. It is set here
        // and left at its default in the case for another path.
        f.mountedHere = true;
        return f;
    };
    const auto there = [] {
        ShareRowFacts f;
        f.matches = {record("/mnt/elsewhere")};
        return f;
    };
    const auto unknown = [&] {
        // Starting from the mounted elsewhere facts shows that text and hint are decided apart:
        // the error changes the text while the hint stays.
        ShareRowFacts f = there();
        f.statusUnknown = true;
        return f;
    };
    const auto elsewhere = [](bool needsPassword) {
        ShareRowFacts f;
        // This counts mounts elsewhere with no matching record. A missing password then turns the
        // dot from secondary to orange, but the text stays "Mounted elsewhere", because that rule
        // comes before "Needs password".
        f.elsewhere = 1;
        f.needsPassword = needsPassword;
        return f;
    };
    const auto needsPassword = [] {
        ShareRowFacts f;
        f.needsPassword = true;
        return f;
    };
    const std::vector<StatusCase> cases{
        {"status error wins, hint stays", unknown(), "Status unknown", StatusDotColour::orange,
         "Selected path not mounted"},
        {"only record at another path", there(), "Mounted elsewhere", StatusDotColour::orange,
         "Selected path not mounted"},
        {"record at its own path", here(), "Mounted", StatusDotColour::green, std::nullopt},
        {"not matched, mounts elsewhere", elsewhere(false), "Mounted elsewhere",
         StatusDotColour::secondary, "Selected path not mounted"},
        {"elsewhere and needs password", elsewhere(true), "Mounted elsewhere",
         StatusDotColour::orange, "Selected path not mounted"},
        {"needs password", needsPassword(), "Needs password", StatusDotColour::orange,
         std::nullopt},
        {"nothing", ShareRowFacts{}, "Not mounted", StatusDotColour::secondary, std::nullopt},
    };
    // The label is added to each message, since a failed line number alone would not tell which
    // case was running.
    for (const StatusCase& c : cases) {
        const ShareRowPresentation row = present(c.facts);
        EXPECT_EQ(row.statusText, c.status) << c.label;
        EXPECT_EQ(row.dot, c.dot) << c.label;
        EXPECT_EQ(row.locationHint, c.hint) << c.label;
    }
}

TEST(ShareRowStatus, VolumeSummaryNeedsKnownStatus) {
    ShareRowFacts facts;
    facts.matches = {record("/Volumes/Photos")};
    facts.mountedHere = true;
    // One record is named by its path, while two are replaced by their number, as no single path
    // would describe them.
    EXPECT_EQ(present(facts).volumeSummary, "/Volumes/Photos");
    facts.matches.push_back(record("/Volumes/Photos-1"));
    EXPECT_EQ(present(facts).volumeSummary, "2 matching volumes");
    // Both records are still there, but with an unknown status they are no longer shown, and the
    // summary shrinks to the status text alone.
    facts.statusUnknown = true;
    EXPECT_EQ(present(facts).volumeSummary, std::nullopt);
    EXPECT_EQ(present(facts).summary, "Status unknown");
}

TEST(ShareRowStatus, ReconnectionLinesOnlyForStatusesOtherThanMounted) {
    ShareRowFacts facts;
    // A reconnection status of mounted adds nothing to what the status text says, so it yields
    // neither title nor line.
    facts.reconnectStatus = ReconnectStatus::mounted();
    EXPECT_EQ(present(facts).reconnectionTitle, std::nullopt);
    EXPECT_TRUE(present(facts).detailLines.empty());

    // The number is the time of the next try and passes through the formatter handed in: 1000
    // becomes T1000, then "Retry at T1000".
    facts.reconnectStatus = ReconnectStatus::waiting(1000);
    const ShareRowPresentation row = present(facts);
    ASSERT_TRUE(row.reconnectionTitle);
    EXPECT_EQ(row.retryTime, "T1000");
    // No record and no error is set, so the title and the retry time are the lines left to fill
    // the two places.
    ASSERT_EQ(row.detailLines.size(), 2u);
    EXPECT_EQ(row.detailLines[0].text, *row.reconnectionTitle);
    EXPECT_EQ(row.detailLines[1].text, "Retry at T1000");
    EXPECT_NE(row.summary.find(", Retry at T1000"), std::string::npos) << row.summary;
}

// Each line carries its own help; a comfortable row shows the two that fit under the status,
// the issue always among them, and the summary keeps every value.
TEST(ShareRowLines, ComfortableShowsWhatFitsEachWithItsOwnHelp) {
    ShareRowFacts facts;
    // The record is at another path and mountedHere is left alone, which brings up both the
    // location hint and the volume line.
    facts.matches = {record("/Volumes/Other")};
    facts.conflictMessage = "This share is mounted at /Volumes/Other, while …";
    // The hint's help is the conflict message, which explains it in full, whereas the volume line
    // repeats its path as help.
    const std::vector<StatusDetailLine> hintAndVolume{
        {"Selected path not mounted", *facts.conflictMessage, StatusLineTone::secondary, false},
        {"/Volumes/Other", "/Volumes/Other", StatusLineTone::secondary, false},
    };
    EXPECT_EQ(present(facts).detailLines, hintAndVolume);

    // Now three lines compete for two places. The issue pushes out the volume line and not the
    // hint, and it still comes last in display order.
    facts.operationError = "The server refused the connection.";
    const ShareRowPresentation row = present(facts);
    const std::vector<StatusDetailLine> expected{
        {"Selected path not mounted", *facts.conflictMessage, StatusLineTone::secondary, false},
        {"Connection issue", *facts.operationError, StatusLineTone::red, true},
    };
    EXPECT_EQ(row.detailLines, expected);
    // The issue already has a line of its own in a comfortable row, so the symbol would say it
    // twice.
    EXPECT_FALSE(row.showsIssueSymbol);
    // The summary still names the volume that found no line. It gives the conflict message where
    // the row shows the shorter hint, and the error text where the row says "Connection issue".
    EXPECT_EQ(row.summary,
              "Mounted elsewhere, /Volumes/Other, This share is mounted at /Volumes/Other, "
              "while …, Connection issue: The server refused the connection.");
}

TEST(ShareRowLines, CompactShowsTheFirstLineThatExists) {
    struct Case {
        const char* label;
        ShareRowFacts facts;
        std::optional<std::string> line;
        StatusLineTone tone;
    };
    // The first three sets of facts also carry what the next rule would show: an error with a
    // location hint, a hint with a reconnection title, a title with a volume. Each case thus
    // proves precedence and not mere presence.
    ShareRowFacts error;
    error.operationError = "boom";
    error.elsewhere = 1;
    ShareRowFacts hint;
    hint.elsewhere = 1;
    hint.reconnectStatus = ReconnectStatus::reconnecting();
    ShareRowFacts title;
    title.reconnectStatus = ReconnectStatus::reconnecting();
    title.matches = {record("/Volumes/Photos")};
    // Being mounted at its own path keeps the location hint away, which would otherwise come
    // before the title.
    title.mountedHere = true;
    ShareRowFacts volumes;
    volumes.matches = {record("/Volumes/Photos"), record("/Volumes/P2")};
    volumes.mountedHere = true;
    const std::vector<Case> cases{
        {"issue first, in red", error, "Connection issue", StatusLineTone::red},
        {"then the location hint", hint, "Selected path not mounted", StatusLineTone::secondary},
        {"then the reconnection title", title,
         ReconnectPresentation(ReconnectStatus::reconnecting()).title, StatusLineTone::secondary},
        {"then the volume summary", volumes, "2 matching volumes", StatusLineTone::secondary},
        {"none", ShareRowFacts{}, std::nullopt, StatusLineTone::secondary},
    };
    for (const Case& c : cases) {
        const ShareRowPresentation row = present(c.facts, ShareRowDensity::compact);
        // A case without a line ends here, since reading the empty optional or the first element
        // of an empty list below would be undefined.
        if (!c.line) {
            EXPECT_TRUE(row.detailLines.empty()) << c.label;
            continue;
        }
        ASSERT_EQ(row.detailLines.size(), 1u) << c.label;
        EXPECT_EQ(row.detailLines[0].text, *c.line) << c.label;
        EXPECT_EQ(row.detailLines[0].tone, c.tone) << c.label;
        // With room for one line, its help has to carry everything the row leaves out, so it is
        // the whole summary.
        EXPECT_EQ(row.detailLines[0].help, row.summary) << c.label;
    }
    // The compact row marks the issue with a symbol as well, unlike the comfortable one.
    EXPECT_TRUE(present(error, ShareRowDensity::compact).showsIssueSymbol);
}

// All parts are set at once, so the comparison fixes their order and separators: status, Working,
// reconnection, retry time, volumes, conflict, and the error last.
TEST(ShareRowSummary, PartsInOrder) {
    ShareRowFacts facts;
    facts.busy = true;
    facts.ownerKind = MountOperationKind::automaticMount;
    facts.reconnectStatus = ReconnectStatus::waiting(7);
    facts.matches = {record("/Volumes/Photos"), record("/Volumes/Photos-1")};
    facts.mountedHere = true;
    facts.conflictMessage = "conflict";
    facts.operationError = "failed";
    // Title and detail are taken from the reconnection texts themselves. The detail is optional,
    // and leaving it out must not leave a stray comma behind.
    const ReconnectPresentation p(ReconnectStatus::waiting(7));
    std::string expected = "Mounted, Working, " + p.title;
    if (p.detail) expected += ", " + *p.detail;
    expected += ", Retry at T7, 2 matching volumes, conflict, Connection issue: failed";
    EXPECT_EQ(present(facts).summary, expected);
    EXPECT_TRUE(present(facts).showsProgress);
    // A busy row shows progress and cannot be dragged, even though it is mounted.
    EXPECT_FALSE(present(facts).draggable);
}

// The fields up to canUnmount are the facts put in and the last three are what is expected. Busy
// without an owner stands for a share that is held back although no operation of its own is
// running.
struct ControlCase {
    const char* label;
    bool autoReconnect;
    bool mounted;
    bool busy;
    std::optional<MountOperationKind> owner;
    bool statusUnknown;
    bool canUnmount;
    PrimaryRowAction primary;
    bool primaryEnabled;
    bool menuEnabled;
};

TEST(ShareRowControls, PrimaryActionAndMenuEnabling) {
    using K = MountOperationKind;
    const auto U = PrimaryRowAction::unmount;
    const auto M = PrimaryRowAction::mount;
    // The title follows canUnmount, not the mounted fact: the third case has no record and still
    // offers Unmount. An automatic owner leaves the menu usable, and its Unmount too, while a
    // manual owner or a barrier disables both controls. A status error blocks Mount but not the
    // menu.
    const std::vector<ControlCase> cases{
        {"free key", false, false, false, std::nullopt, false, false, M, true, true},
        {"free key, mounted", false, true, false, std::nullopt, false, true, U, true, true},
        {"automatic owner with autoReconnect", true, false, true, K::automaticMount, false, true, U,
         true, true},
        {"automatic owner without autoReconnect", false, false, true, K::automaticMount, false,
         false, M, false, true},
        {"manual owner", true, false, true, K::manualMount, false, false, M, false, false},
        {"barrier alone", true, false, true, std::nullopt, false, false, M, false, false},
        {"status error", false, false, false, std::nullopt, true, false, M, false, true},
        {"two volumes", false, true, false, std::nullopt, false, true, U, true, true},
    };
    for (const ControlCase& c : cases) {
        ShareRowFacts facts;
        if (c.mounted) facts.matches = {record("/Volumes/Photos")};
        facts.mountedHere = c.mounted;
        facts.busy = c.busy;
        facts.ownerKind = c.owner;
        facts.statusUnknown = c.statusUnknown;
        facts.canUnmount = c.canUnmount;
        const ShareRowPresentation row =
            present(facts, ShareRowDensity::comfortable, photos(c.autoReconnect));
        EXPECT_EQ(row.primary, c.primary) << c.label;
        EXPECT_EQ(row.primaryEnabled, c.primaryEnabled) << c.label;
        EXPECT_EQ(row.menuEnabled, c.menuEnabled) << c.label;
        EXPECT_EQ(row.primaryTitle, c.primary == U ? "Unmount" : "Mount") << c.label;
        EXPECT_EQ(row.primaryAccessibleName, row.primaryTitle + " Photos") << c.label;
    }
}

TEST(ShareRowControls, OpenInFinderOnlyForExactlyOneRecord) {
    ShareRowFacts facts;
    // Without a record there is no folder to open, so the path is absent and not an empty string.
    EXPECT_FALSE(present(facts).openInFinderPath);
    facts.matches = {record("/Volumes/Media")};
    facts.mountedHere = true;
    ShareRowPresentation row = present(facts);
    EXPECT_EQ(row.openInFinderPath, "/Volumes/Media");
    EXPECT_TRUE(row.openInFinderEnabled);
    // The help names the folder and the accessible name names the share, so a screen reader tells
    // the buttons of different rows apart.
    EXPECT_EQ(row.openInFinderHelp, "Open /Volumes/Media in the file manager");
    EXPECT_EQ(row.openInFinderAccessibleName, "Open Photos in the file manager");
    facts.statusUnknown = true;
    EXPECT_FALSE(present(facts).openInFinderEnabled);
    // The status is made known again first, so the second record alone explains why the path
    // disappears. With two volumes there is no single folder to open.
    facts.statusUnknown = false;
    facts.matches.push_back(record("/Volumes/Media-1"));
    EXPECT_FALSE(present(facts).openInFinderPath);
}

TEST(ShareRowNameCell, BadgeAndSymbols) {
    ShareRowFacts facts;
    // The position arrives counted from one and is shown as it is: 3 gives the badge 3.
    facts.groupPosition = 3;
    ShareRowPresentation row = present(facts);
    EXPECT_EQ(row.driveSymbol, "externaldrive");
    EXPECT_EQ(row.subtitle, "nas.local/Photos");
    EXPECT_EQ(row.positionBadge, "3");
    EXPECT_EQ(row.positionHelp, "Mounts number 3 in this group");
    EXPECT_EQ(row.positionAccessibleName, "Mount position 3");
    facts.groupPosition.reset();
    // The filled drive appears although mountedHere is not set, so a matching record anywhere is
    // enough for it.
    facts.matches = {record("/Volumes/Photos")};
    row = present(facts);
    EXPECT_EQ(row.driveSymbol, "externaldrive.fill");
    EXPECT_FALSE(row.positionBadge);
}

TEST(ShareRowServerCell, PingCaptionGreenOnlyForAReply) {
    ShareRowFacts facts;
    ShareRowPresentation row = present(facts);
    EXPECT_FALSE(row.pingTitle);
    EXPECT_EQ(row.pingHelp,
              "Ping nas.local. Checks for an ICMP reply without mounting or using a password.");
    EXPECT_EQ(row.pingAccessibleName, "Ping server for Photos");
    // A running ping has no result yet. It gives the caption "Pinging…" without counting as a
    // reply.
    facts.ping = SharePingState{"nas.local", true, std::nullopt, std::nullopt};
    row = present(facts);
    EXPECT_EQ(row.pingTitle, "Pinging…");
    EXPECT_TRUE(row.pingRunning);
    EXPECT_FALSE(row.pingReplied);
    facts.ping = SharePingState{"nas.local", false,
                                ServerPingResult(ServerPingResult::Outcome::reply, "ok", 1.25), 0};
    EXPECT_TRUE(present(facts).pingReplied);
    // The ping state stays and just its result is exchanged, so the green follows the outcome and
    // not the fact that a ping has finished.
    facts.ping->result = ServerPingResult(ServerPingResult::Outcome::noReply, "none");
    EXPECT_FALSE(present(facts).pingReplied);
}

// --- Row menu ------------------------------------------------------------------------------

std::vector<std::pair<std::string, bool>> titles(const std::vector<ShareRowMenuItem>& items) {
    std::vector<std::pair<std::string, bool>> result;
    for (const auto& item : items) result.emplace_back(item.title, item.enabled);
    return result;
}

TEST(ShareRowMenu, FreeShareWithoutExtras) {
    const std::vector<std::pair<std::string, bool>> expected{
        {"Info…", true}, {"Ping Server", true}, {"Edit…", true}, {"Duplicate…", true},
        {"", true},      {"Delete…", true},
    };
    // Default facts hold no conflict, error or reconnection status, so the items that depend on
    // them are left out and not shown disabled.
    const auto items = shareRowMenu(ShareRowFacts{});
    EXPECT_EQ(titles(items), expected);
    EXPECT_TRUE(items.back().destructive);
    // Index 4 is the entry with the empty title, which sets Delete apart from the harmless items.
    EXPECT_EQ(items[4].action, ShareRowMenuAction::separator);
}

TEST(ShareRowMenu, EveryItemShownAndEnabledByOwner) {
    struct Case {
        const char* label;
        bool busy;
        std::optional<MountOperationKind> owner;
        bool pauseEnabled;
        bool editEnabled;
    };
    const std::vector<Case> cases{
        {"free", false, std::nullopt, true, true},
        {"automatic owner", true, MountOperationKind::automaticMount, true, false},
        {"manual owner", true, MountOperationKind::manualMount, false, false},
        {"barrier alone", true, std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        ShareRowFacts facts;
        facts.busy = c.busy;
        facts.ownerKind = c.owner;
        // Conflict, error, reconnection status and ping are the same in all four cases. The list
        // of items therefore stays fixed, and differences come from busy and the owner.
        facts.conflictMessage = "conflict";
        facts.operationError = "error";
        facts.reconnectStatus = ReconnectStatus::needsAttention(ConnectionEventReason::unknown);
        // A ping that is still running disables Ping Server in each case, whoever owns the mount
        // operation.
        facts.ping = SharePingState{"nas.local", true, std::nullopt, std::nullopt};
        // Resume is expected in the list below, so this stops early if the chosen status does not
        // allow it.
        ASSERT_TRUE(ReconnectPresentation(*facts.reconnectStatus).canResume);
        // Resume, Edit, Duplicate and Delete need a share that is not busy. Pause stays enabled
        // under an automatic owner, so reconnection can be stopped while it works. Info, the mount
        // locations and the error are views and stay enabled throughout.
        const std::vector<std::pair<std::string, bool>> expected{
            {"Info…", true},
            {"Show Mount Locations…", true},
            {"Ping Server", false},
            {"Resume reconnection", !c.busy},
            {"Pause reconnection", c.pauseEnabled},
            {"Edit…", c.editEnabled},
            {"Duplicate…", c.editEnabled},
            {"Show Connection Error…", true},
            {"", true},
            {"Delete…", c.editEnabled},
        };
        EXPECT_EQ(titles(shareRowMenu(facts)), expected) << c.label;
    }
}

TEST(ShareRowMenu, PausedShareOffersNoPause) {
    ShareRowFacts facts;
    facts.reconnectStatus = ReconnectStatus::paused();
    const auto items = titles(shareRowMenu(facts));
    const bool hasPause = std::any_of(items.begin(), items.end(), [](const auto& item) {
        return item.first == "Pause reconnection";
    });
    // Pause is looked for by title whether enabled or not, so the item has to be gone and not just
    // disabled.
    EXPECT_FALSE(hasPause);
    const bool hasResume = std::any_of(items.begin(), items.end(), [](const auto& item) {
        return item.first == "Resume reconnection";
    });
    // Whether a paused share can be resumed is asked of the reconnection rules, which keeps the
    // menu and those rules in agreement.
    EXPECT_EQ(hasResume, ReconnectPresentation(ReconnectStatus::paused()).canResume);
}

}  // namespace
}  // namespace drivlet
