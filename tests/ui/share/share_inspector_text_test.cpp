// What the share inspector says, decided apart from its widgets: event titles, lines and the
// copied line in a pinned locale and zone, and the way from a process to its application.

#include "ui/share/share_inspector_text.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <cctype>
#include <memory>
#include <set>

#include "base/clock.hpp"
#include "platform/desktop/scripted_running_applications.hpp"
#include "ui/share/share_inspector_applications.hpp"

namespace drivlet {
namespace {

using Kind = ConnectionEvent::Kind;
using Source = ConnectionEvent::Source;

// 2025-01-05T13:02:03Z as a wall date.
const double kJanuaryFifth = wallDateFromUnix(1736082123);

// ICU's default locale and zone belong to the whole process, so this guard swaps them for its own
// lifetime and puts the saved ones back at the end. A test that formats dates has to create it
// before the first text is built and keep it until the last comparison.
class PinnedLocale {
  public:
    // Both defaults are saved in the initializer list because the body below replaces them
    // straight away.
    PinnedLocale() : locale_(icu::Locale::getDefault()), zone_(icu::TimeZone::createDefault()) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
        // adoptDefault takes ownership of the zone that createTimeZone allocates, so nothing here
        // deletes it.
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    }
    ~PinnedLocale() {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(locale_, status);
        // release() gives the saved zone to ICU, which owns it from then on. Passing get() instead
        // would leave two owners and free the zone twice.
        icu::TimeZone::adoptDefault(zone_.release());
    }

  private:
    const icu::Locale locale_;
    std::unique_ptr<icu::TimeZone> zone_;
};

// Builds an event at the fixed date with random identifiers, so the expected texts can be written
// out in full and depend only on the kind, source and reason passed in.
ConnectionEvent event(Kind kind, Source source, std::optional<ConnectionEventReason> reason) {
    ConnectionEvent event;
    event.id = Uuid::random();
    event.shareID = Uuid::random();
    event.date = kJanuaryFifth;
    event.kind = kind;
    event.source = source;
    event.reason = reason;
    event.duration = 3.5;  // never shown
    // The error number and command output are filled in on purpose: the exact comparisons in the
    // tests would fail if either one leaked into a caption or a copied line.
    event.posixErrno = 60;
    event.commandOutput = "mount_smbfs: server connection failed";
    return event;
}

// The list says why in words; the copied line keeps the reason's name for a support request.
TEST(ShareInspectorTextTest, EventLinesNameDateTitleSourceAndReasonOnly) {
    // With UTC pinned, 13:02:03Z reads as 1:02:03 PM. The character before PM is U+202F, a narrow
    // no-break space, and an ordinary space in the expected text would not match.
    const PinnedLocale pinned;
    const ConnectionEvent failure =
        event(Kind::mountFailed, Source::automatic, ConnectionEventReason::networkUnavailable);
    // The two texts differ in more than the reason: the copied line joins its parts with long
    // dashes and puts the source in lower case in parentheses, while the caption uses middle dots
    // and a capitalised source.
    EXPECT_EQ(ShareInspectorText::copiedLine(failure),
              "Jan 5, 2025, 1:02:03\u202fPM — Mount failed (automatic) — networkUnavailable");
    EXPECT_EQ(ShareInspectorText::eventCaption(failure),
              "Jan 5, 2025, 1:02:03\u202fPM · Automatic · No network");

    // Without a reason the last part disappears together with its separator, so neither text ends
    // in a dangling dash or dot.
    const ConnectionEvent mounted = event(Kind::mounted, Source::manual, std::nullopt);
    EXPECT_EQ(ShareInspectorText::copiedLine(mounted),
              "Jan 5, 2025, 1:02:03\u202fPM — Mounted (manual)");
    EXPECT_EQ(ShareInspectorText::eventCaption(mounted), "Jan 5, 2025, 1:02:03\u202fPM · Manual");
    EXPECT_EQ(
        ShareInspectorText::eventCaption(event(Kind::disappeared, Source::system, std::nullopt)),
        "Jan 5, 2025, 1:02:03\u202fPM · System");
    EXPECT_EQ(
        ShareInspectorText::eventCaption(event(Kind::diagnosticFailed, Source::diagnostic,
                                               ConnectionEventReason::mountStatusUnavailable)),
        "Jan 5, 2025, 1:02:03\u202fPM · Diagnostic · Mount status unavailable");
}

// Every reason reads as words: no case name in the list, and no two reasons read alike.
TEST(ShareInspectorTextTest, EveryReasonHasWordsOfItsOwn) {
    // Collects the words met so far. insert() returns false in its second value for a repeat,
    // which is how two reasons with the same wording are caught.
    std::set<std::string> seen;
    for (const ConnectionEventReason reason : allConnectionEventReasons) {
        const std::string words = ShareInspectorText::reasonWords(reason);
        SCOPED_TRACE(std::string(toString(reason)));
        EXPECT_NE(words, toString(reason));
        // The cast matters because std::isupper is undefined for negative values, and a plain char
        // can be negative when the text holds bytes outside ASCII.
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(words.front())));
        EXPECT_TRUE(seen.insert(words).second) << words;
    }
    EXPECT_EQ(ShareInspectorText::reasonWords(ConnectionEventReason::authentication),
              "Account refused");
    EXPECT_EQ(ShareInspectorText::reasonWords(ConnectionEventReason::serverUnavailable),
              "Server not answering");
}

TEST(ShareInspectorTextTest, EveryKindHasItsTitle) {
    const std::pair<Kind, const char*> titles[] = {
        {Kind::mounting, "Mount started"},
        {Kind::mounted, "Mounted"},
        {Kind::mountFailed, "Mount failed"},
        {Kind::unmounting, "Unmount started"},
        {Kind::unmounted, "Unmounted"},
        {Kind::unmountFailed, "Unmount failed"},
        {Kind::disappeared, "Connection disappeared"},
        {Kind::retryScheduled, "Retry scheduled"},
        {Kind::reconnectionPaused, "Reconnection paused"},
        {Kind::reconnectionResumed, "Reconnection resumed"},
        {Kind::diagnosticFailed, "Diagnostic unavailable"},
    };
    // Ties the table to the full list of kinds: a kind added to the enumeration's list without a
    // row here makes the sizes differ and stops the test.
    ASSERT_EQ(std::size(titles), allConnectionEventKinds.size());
    for (const auto& [kind, title] : titles) EXPECT_EQ(ShareInspectorText::eventTitle(kind), title);
}

// The title is looked up by identifier in the list passed in, so the same share gives its name
// while it is listed and a fixed text once it is gone.
TEST(ShareInspectorTextTest, TitleFollowsTheLibrary) {
    Share share(Uuid::random(), "Media", "nas", "Media", "alice", "Media", false);
    EXPECT_EQ(ShareInspectorText::title({share}, share.id), "Media");
    EXPECT_EQ(ShareInspectorText::title({}, share.id), "Removed share");
}

// Gives each test a scripted process table holding one editor, and a shortcut that asks to open it
// with a given noted launch date. Tests then change the table to imitate a process that ended, was
// replaced or lost its details.
class ShareInspectorApplicationsTest : public ::testing::Test {
  protected:
    ShareInspectorApplicationsTest() { applications.set(editor); }

    bool open(std::optional<double> noted) {
        return ShareInspectorApplications::openApplication(applications, editor.pid, noted);
    }

    platform::ScriptedRunningApplications applications;
    const platform::RunningApplication editor{4321, 1000.0, "/Applications/Editor.app"};
};

TEST_F(ShareInspectorApplicationsTest, OnlyDesktopEntriesAndAppBundlesCount) {
    using ShareInspectorApplications::applicationURL;
    EXPECT_EQ(applicationURL(applications, editor.pid), "/Applications/Editor.app");
    // The suffix has to be the exact, case-sensitive end of the path, with a real name before it.
    // One trailing slash is accepted, so "/opt/Tool.app/" counts, while "/opt/Tool.app.d" and a
    // bare "/opt/.app" do not.
    const std::pair<std::optional<std::string>, bool> bundles[] = {
        {"/opt/Tool.app/", true},
        {"/opt/Tool.App", false},
        {"/opt/Tool.application", false},
        {"/opt/Tool.app.d", false},
        {"/opt/.app", false},
        {"/usr/bin", false},
        {"/usr/share/applications/org.gnome.TextEditor.desktop", true},
        {"/usr/share/applications/tool.Desktop", false},
        {"/usr/share/applications/tool.desktop.orig", false},
        {"/usr/share/applications/.desktop", false},
        {std::nullopt, false},
    };
    for (const auto& [bundle, counts] : bundles) {
        // Process 7 is registered again for each row, and the new bundle takes the place of the
        // previous one.
        applications.set({7, 1.0, bundle});
        EXPECT_EQ(applicationURL(applications, 7).has_value(), counts) << bundle.value_or("none");
    }
    // Process 8 was never registered, so the lookup itself finds nothing.
    EXPECT_EQ(applicationURL(applications, 8), std::nullopt);
}

TEST_F(ShareInspectorApplicationsTest, OpensOnlyTheProcessWhoseLaunchDateWasNoted) {
    // A process identifier can be reused, so it is not enough by itself: without a noted launch
    // date the call refuses, and a difference of 0.01 (999.99 against 1000.0) already means
    // another process.
    EXPECT_FALSE(open(std::nullopt));
    EXPECT_FALSE(open(999.99)) << "the identifier now belongs to another process";
    EXPECT_TRUE(applications.opened().empty());

    EXPECT_TRUE(open(1000.0));
    EXPECT_EQ(applications.opened(), std::vector<std::string>{"/Applications/Editor.app"});

    applications.set({editor.pid, std::nullopt, editor.bundleURL});
    EXPECT_FALSE(open(1000.0)) << "no launch date to compare";
    applications.remove(editor.pid);
    EXPECT_FALSE(open(1000.0)) << "the process ended";
    // Still the single opening from the successful call, so the two later refusals opened nothing
    // besides returning false.
    EXPECT_EQ(applications.opened().size(), 1u);
}

TEST_F(ShareInspectorApplicationsTest, ABundleThatChangesWhileCheckingIsNotOpened) {
    int lookups = 0;
    // From the second lookup on, the same identifier and launch date come with another bundle, so
    // comparing dates alone would not notice the change. The test also relies on openApplication
    // looking the process up more than once: after a single lookup the swap would never happen and
    // the editor would open.
    applications.onLookup = [&](std::int32_t) {
        if (++lookups == 2) applications.set({editor.pid, 1000.0, "/Applications/Other.app"});
    };
    EXPECT_FALSE(open(1000.0));
    EXPECT_TRUE(applications.opened().empty());
}

}  // namespace
}  // namespace drivlet
