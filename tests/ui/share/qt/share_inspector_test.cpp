// The share inspector sheet offscreen over an app model on the Qt main executor: the wording of
// connection details, the activity list and its controls (also over the real activity store in
// a temporary folder), the title as the library changes, and "Open app" over the live and the
// scripted running-application layers.

#include "ui/share/qt/share_inspector.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <filesystem>
#include <fstream>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "library/library_repository.hpp"
#include "library/library_validation.hpp"
#include "model/app_model.hpp"
#include "model/test_host_services.hpp"
#include "mount/folders/disabled_mount_folder_helper_manager.hpp"
#include "platform/desktop/live_running_applications.hpp"
#include "platform/desktop/scripted_running_applications.hpp"
#include "platform/settings/user_defaults.hpp"
#include "reconnect/connection_event_store.hpp"
#include "reconnect/system_reconnect_clock.hpp"
#include "support/contrast.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_folder.hpp"
#include "ui/common/qt/drivlet_palette.hpp"
#include "ui/common/qt/qt_main_executor.hpp"
#include "ui/share/share_inspector_doubles.hpp"

namespace drivlet::testing {
namespace {

namespace fs = std::filesystem;
using Section = ShareInspectorModel::Section;
using Kind = ConnectionEvent::Kind;

// 2025-01-05T13:02:03Z as a wall date.
const double kJanuaryFifth = wallDateFromUnix(1736082123);

// Each call draws a new random id, so the fixture calls this once and keeps the result. A test
// that needs a variant copies that share, because a second call would give a share the model does
// not know.
Share mediaShare() {
    return Share(Uuid::random(), "Media", "nas", "Media", "alice", "Media", false);
}

// Server, share name, user name and path all come from the share, so the record agrees with the
// library entry it stands for. For mediaShare() the path comes out as /Volumes/Media, which
// several tests expect to read back.
MountRecord recordAtPath(const Share& share) {
    return MountRecord{share.server, share.shareName, share.username,
                       LibraryValidation::requestedPath(share), "0:77"};
}

// Holds one app model over scripted services and at most one sheet. A test first scripts the
// doubles, then calls openSheet(), then waits with waitFor(), since results reach the sheet
// through the Qt event loop. A test that needs its own services or another library calls
// makeModel() before openSheet().
class ShareInspectorSheetTest : public ::testing::Test {
  protected:
    // The member initialisers save ICU's locale and time zone before the body replaces them. Both
    // are process-wide, and the expected dates depend on them: 13:02:03 UTC must read as "1:02:03
    // PM" on whatever machine runs the tests.
    ShareInspectorSheetTest()
        : previousLocale_(icu::Locale::getDefault()),
          previousZone_(icu::TimeZone::createDefault()) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
        // ICU takes ownership of the zone passed to adoptDefault, so nothing here deletes it.
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    }

    // The order matters. The sheet goes first because it was built on a reference to the model.
    // Held requests are then released and waited for, the model is stopped, and only after that is
    // it let go, with the event loop run before and after.
    ~ShareInspectorSheetTest() override {
        sheet.reset();
        // A test may end with requests still held by hold(). Without the release the waiting
        // counts would not fall to zero, and the wait below would use up its whole five seconds.
        diagnostics->letGo();
        processInspector->letGo();
        waitFor([&] { return diagnostics->waiting() == 0 && processInspector->waiting() == 0; });
        if (model) model->stop();
        // Gives events already queued for this thread a chance to run while the model still
        // exists. The second drain, after the reset, does the same for whatever letting go of the
        // model has queued.
        drain();
        model.reset();
        drain();
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(previousLocale_, status);
        // release() gives up the pointer because ICU adopts the zone. Passing get() instead would
        // leave two owners and a double deletion.
        icu::TimeZone::adoptDefault(previousZone_.release());
    }

    // Builds the app model over the given activity service (none: the scripted one).
    void makeModel(std::shared_ptr<ShareActivityServing> activityService = nullptr,
                   std::shared_ptr<ConnectionEventRecording> recorder = nullptr) {
        AppModel::Services s;
        // The file lies in the temporary folder, so a test touches no library of the user who runs
        // it.
        s.repository = std::make_shared<LibraryRepository>(folder / "library.json",
                                                           std::make_shared<TestHostCredentials>());
        s.mounts = std::make_shared<TestHostMounts>();
        s.discovery = std::make_shared<DisabledShareDiscovery>();
        s.clock = std::make_shared<SystemReconnectClock>();
        s.serverPinger = std::make_shared<DisabledServerPinger>();
        s.mountFolderHelper = MountFolderHelperController::create(
            executor, std::make_shared<DisabledMountFolderHelperManager>(),
            std::make_shared<platform::MemoryUserDefaults>());
        s.diagnostics = diagnostics;
        s.processInspector = processInspector;
        // Without a service from the caller the fixture's own double is used, the one tests fill
        // through `activity`.
        s.activity = activityService ? activityService : activity;
        // Stays null unless a test passes a recorder. The test over the real store passes one
        // object both here and as the activity service, so what is recorded is also what is read.
        s.eventRecorder = std::move(recorder);
        model = AppModel::make(executor, std::move(s));
        // Library and mount records are set directly rather than loaded, so the share already
        // counts as mounted when a sheet opens.
        model->library.set(LibraryDocument({share}, {}));
        model->mountRecords.set({recordAtPath(share)});
    }

    // Builds the default model only if the test has not made one. With a parent, the sheet has two
    // owners, this unique_ptr and the Qt parent, so it must be reset before the parent is
    // destroyed or it would be deleted twice.
    void openSheet(Section section,
                   std::shared_ptr<platform::RunningApplications> applications = nullptr,
                   QWidget* parent = nullptr) {
        if (!model) makeModel();
        sheet = std::make_unique<ShareInspector>(share.id, *model, section,
                                                 applications ? applications : scripted, parent);
        sheet->show();
    }

    // Runs the event loop on the calling thread until the condition holds, and returns false once
    // the limit has passed. The condition is tested first, so one that is already true returns
    // without handling a single event.
    static bool waitFor(const std::function<bool()>& condition, int milliseconds = 5000) {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > milliseconds) return false;
            // Handles pending events for up to 10 ms and returns at once when there are none, so
            // the condition is polled continuously instead of waiting for the next event.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }
    // A condition that is never true turns waitFor() into a plain run of the event loop for about
    // 50 ms. Tests use it before checking that something did not change, so that a late update
    // would still be seen.
    static void drain() {
        waitFor([] { return false; }, 50);
    }

    // Both lookups return null when no child has that object name, so a test that is not sure of
    // the widget checks the pointer before using it.
    QLabel* label(const char* name) const { return sheet->findChild<QLabel*>(name); }
    QPushButton* button(const char* name) const { return sheet->findChild<QPushButton*>(name); }
    // Grid values are found by the object name "value:" plus the row title. A row that does not
    // exist gives a marker text, so the comparison fails with the row's name in the message
    // instead of crashing on null.
    QString value(const std::string& row) const {
        const auto* found = sheet->findChild<QLabel*>(QString::fromStdString("value:" + row));
        return found ? found->text() : QString("<missing " + QString::fromStdString(row) + ">");
    }
    // Every text of the labels below the named widget, in order.
    QStringList texts(const char* name) const {
        // An unknown holder gives an empty list, so join("") on it is an empty string. Visibility
        // is not checked: the text of a hidden label counts too, which is why tests wait for
        // shown() first.
        QStringList result;
        const auto* holder = sheet->findChild<QWidget*>(name);
        if (!holder) return result;
        for (const QLabel* label : holder->findChildren<QLabel*>())
            if (!label->text().isEmpty()) result << label->text();
        return result;
    }
    // isVisibleTo() asks whether the widget would be visible if the sheet were, so the answer does
    // not depend on the window itself. A missing widget counts as not shown; a negative check
    // therefore passes both for a hidden widget and for a removed one.
    bool shown(const char* name) const {
        const auto* widget = sheet->findChild<QWidget*>(name);
        return widget && widget->isVisibleTo(sheet.get());
    }

    // Members are destroyed in reverse order, so the folder goes last, after the model that was
    // given a file in it. The executor likewise outlives the model made on it.
    TemporaryFolder folder{"drivlet-inspector-sheet"};
    QtMainExecutor executor;
    // Copies made by the tests keep this id, so putting one in the library changes the same share
    // rather than replacing it with another.
    const Share share = mediaShare();
    // The doubles exist before any model does, so a test can script them first. The model shares
    // these same objects, and later changes to a script therefore reach it too.
    std::shared_ptr<ScriptedDiagnostics> diagnostics = std::make_shared<ScriptedDiagnostics>();
    std::shared_ptr<ScriptedProcesses> processInspector = std::make_shared<ScriptedProcesses>();
    std::shared_ptr<ScriptedActivity> activity = std::make_shared<ScriptedActivity>();
    std::shared_ptr<platform::ScriptedRunningApplications> scripted =
        std::make_shared<platform::ScriptedRunningApplications>();
    std::shared_ptr<AppModel> model;
    std::unique_ptr<ShareInspector> sheet;

  private:
    const icu::Locale previousLocale_;
    std::unique_ptr<icu::TimeZone> previousZone_;
};

// The state text follows from `active`: true gives "session active", false gives "session
// inactive", and no value gives "Unknown". Other missing values are passed on as they are, so that
// the sheet has to find words for them.
SMBChannel channel(std::string id, std::optional<std::string> interface,
                   std::optional<std::string> address, std::optional<std::uint64_t> speed,
                   std::optional<bool> active) {
    return SMBChannel{std::move(id),
                      std::move(interface),
                      std::move(address),
                      speed,
                      active ? (*active ? "session active" : "session inactive") : "Unknown",
                      active};
}

// One row of the wording table: how to fill the details, and what the sheet must then say. Only
// the listed rows and lines are checked, so an empty container means no check of that kind.
struct WordingCase {
    const char* name;
    // Receives details whose record and capture date are already set and changes only what the
    // case is about. The rest keeps its default, which the sheet is expected to word as unknown or
    // unavailable.
    std::function<void(ConnectionDetails&)> details;
    std::map<std::string, std::string> values;  // grid rows
    std::vector<std::string> lines;             // further texts of the block, in order
    std::vector<std::string> absent;            // texts the block must not show
};

// Several cases exist for a rule of precedence or a fallback rather than for plain wording; the
// notes inside point these out.
const WordingCase kWordingCases[] = {
    {"EverythingReported",
     [](ConnectionDetails& d) {
         d.actualFinderName = "Media";
         d.smbVersion = "3.1.1";
         d.signingOn = true;
         d.signingRequired = false;
         d.encryptionAlgorithm = "AES-128-GCM";
         // No value must read "Unknown", not "Off": an unreported setting is kept apart from one
         // reported as false, like the signing requirement above.
         d.encryptionRequired = std::nullopt;
         // The switched-off policy wins over what was observed: both channels below are active,
         // yet "Observed channels" must read "Disabled".
         d.multichannelEnabled = false;
         d.multichannelUnavailable = false;
         // Speeds are in bits per second and are shown in Gbit/s with one decimal, so
         // 2'500'000'000 reads "2.5 Gbit/s".
         d.channels = {channel("1", "en0", "192.168.1.5", 10'000'000'000, true),
                       channel("2", "en1", "192.168.1.6", 2'500'000'000, true)};
     },
     {{"Current volume name", "Media"},
      {"SMB version", "3.1.1"},
      {"Signing", "On"},
      {"Signing required", "Off"},
      {"Encryption", "AES-128-GCM"},
      {"Encryption required", "Unknown"},
      {"Multichannel policy", "Off"},
      {"Observed channels", "Disabled"},
      {"Last updated", "Jan 5, 2025, 1:02:03\u202fPM"},
      {"Mount path", "/Volumes/Media"}},
     {"Channels", "en0 · session active", "192.168.1.5 · 10.0 Gbit/s advertised link rate",
      "en1 · session active", "192.168.1.6 · 2.5 Gbit/s advertised link rate"},
     {"Channel details are unavailable from the system for this connection."}},
    {"NothingReported",
     [](ConnectionDetails& d) { d.multichannelUnavailable = true; },
     {{"Current volume name", "Unavailable"},
      {"SMB version", "Unknown"},
      {"Signing", "Unknown"},
      {"Encryption", "Unknown"},
      {"Multichannel policy", "Unknown"},
      {"Observed channels", "Unavailable"}},
     {"Channel details are unavailable from the system for this connection.", "Client interfaces",
      "Unavailable", "Server interfaces", "Unavailable",
      "Link rates are advertised speeds, not measured file-transfer throughput."},
     {"Channels"}},
    {"TwoActiveChannelsWithGaps",
     [](ConnectionDetails& d) {
         // With the policy on and two active channels, the summary reports additional channels. It
         // needs no interface name, address or speed for that: the first channel lacks all three
         // and still counts.
         d.multichannelEnabled = true;
         d.multichannelUnavailable = false;
         // Each gap has its own words. The 100'000'000 of the second channel checks a rate below
         // one gigabit, which must read "0.1 Gbit/s" and not switch to another unit.
         d.channels = {channel("1", std::nullopt, std::nullopt, std::nullopt, true),
                       channel("2", "en0", "10.0.0.2", 100'000'000, true)};
     },
     {{"Observed channels", "Additional active channels observed"}, {"Multichannel policy", "On"}},
     {"Unknown interface · session active",
      "Unknown server address · Unknown speed advertised link rate", "en0 · session active",
      "10.0.0.2 · 0.1 Gbit/s advertised link rate"},
     {}},
    {"OneActiveOneUnknown",
     [](ConnectionDetails& d) {
         // Only a channel known to be active counts. Of these three, one is active, one unknown
         // and one inactive, so the count is one and no additional channel is claimed.
         d.multichannelUnavailable = false;
         d.channels = {channel("1", "en0", "10.0.0.2", 1, true),
                       channel("2", "en1", "10.0.0.3", 1, std::nullopt),
                       channel("3", "en2", "10.0.0.4", 1, false)};
     },
     {{"Observed channels", "No additional active channel observed"}},
     {},
     {}},
    {"InterfaceFallbacks",
     [](ConnectionDetails& d) {
         // Interfaces are listed although there are no channels, and the "Channels" heading must
         // then be absent.
         d.multichannelUnavailable = false;
         // The first interface has no name, so its id "if-7" stands in. The second has a name,
         // which replaces "if-8", and its addresses are joined on a line of their own. No server
         // interfaces are set, so that list must read "Unavailable".
         d.clientInterfaces = {
             SMBInterface{"if-7", std::nullopt, std::nullopt, std::nullopt, {}},
             SMBInterface{"if-8", "en0", "wired", 2'500'000'000, {"192.168.1.5", "fe80::1"}}};
     },
     {},
     {"Client interfaces", "if-7 · Unknown medium · Unknown speed", "en0 · wired · 2.5 Gbit/s",
      "192.168.1.5, fe80::1", "Server interfaces", "Unavailable"},
     {"Channels"}},
};

// Adds the table row to the fixture. Each case runs as a test of its own with a fresh model and
// sheet, so no wording is left over from the case before.
class ShareInspectorWordingTest : public ShareInspectorSheetTest,
                                  public ::testing::WithParamInterface<WordingCase> {};

// Feeds the case's details through the diagnostics double and reads them back from the labels, so
// the whole way from service to sheet is covered, not just the text functions.
TEST_P(ShareInspectorWordingTest, DetailsReadAsWords) {
    // Must be set before the sheet opens, since opening the Connection section is what asks for
    // the details. The record is handed back unchanged, so the answer belongs to the mount that
    // was asked about.
    diagnostics->script([](const MountRecord& record, int) {
        ConnectionDetails details;
        details.record = record;
        details.capturedAt = kJanuaryFifth;
        GetParam().details(details);
        return details;
    });
    openSheet(Section::connection);
    ASSERT_TRUE(waitFor([&] { return shown("details"); }));
    EXPECT_FALSE(shown("connectionBusy"));
    for (const auto& [row, text] : GetParam().values)
        EXPECT_EQ(value(row).toStdString(), text) << row;
    const QStringList block = texts("details");
    // The search for a line starts just after the match before it. A text listed twice must
    // therefore occur twice: "NothingReported" expects "Unavailable" once below the client
    // interfaces and again below the server ones.
    int from = 0;
    for (const std::string& line : GetParam().lines) {
        // indexOf() compares whole label texts, not parts of them. After a miss `from` stays where
        // it is, so the remaining lines are still checked and reported.
        const int at = block.indexOf(QString::fromStdString(line), from);
        EXPECT_GE(at, 0) << line << " in order, in " << block.join(" | ").toStdString();
        if (at >= 0) from = at + 1;
    }
    // This too compares whole texts, so "Channels" forbids the heading but not the sentence that
    // begins with "Channel details".
    for (const std::string& text : GetParam().absent)
        EXPECT_FALSE(block.contains(QString::fromStdString(text))) << text;
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores only, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Cases, ShareInspectorWordingTest, ::testing::ValuesIn(kWordingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// These functions are static and need no model, sheet or fixture.
TEST(ShareInspectorStaticsTest, LinkRatesAndChannelSummaries) {
    EXPECT_EQ(ShareInspector::linkRateText(10'000'000'000), "10.0 Gbit/s");
    EXPECT_EQ(ShareInspector::linkRateText(2'500'000'000), "2.5 Gbit/s");
    EXPECT_EQ(ShareInspector::linkRateText(100'000'000), "0.1 Gbit/s");
    EXPECT_EQ(ShareInspector::linkRateText(std::nullopt), "Unknown speed");
    EXPECT_EQ(ShareInspector::eventTitle(Kind::diagnosticFailed), "Diagnostic unavailable");
    ConnectionDetails details;
    // Both flags are set on purpose: a policy known to be off takes precedence over channels being
    // unavailable, so the answer is "Disabled" and not "Unavailable".
    details.multichannelEnabled = false;
    details.multichannelUnavailable = true;
    EXPECT_EQ(ShareInspector::observedChannelsText(details), "Disabled");
}

// Takes one open sheet through three states of the library: the share as it was, the share renamed
// with a requested volume name, and the share removed.
TEST_F(ShareInspectorSheetTest, ShareRowsTitleAndFinderNameNoteFollowTheLibrary) {
    Share named = share;
    named.finderName = "Team Media";
    diagnostics->script([](const MountRecord& record, int) {
        ConnectionDetails details = detailsOf(record, 0);
        // The actual name stays "Media" throughout. At first no name is requested, so there is
        // nothing to differ from and the note stays hidden; once "Team Media" is requested, the
        // two differ and the note appears.
        details.actualFinderName = "Media";
        return details;
    });
    openSheet(Section::connection);
    ASSERT_TRUE(waitFor([&] { return shown("details"); }));
    EXPECT_EQ(label("title")->text(), "Media");
    EXPECT_EQ(value("SMB share"), "nas/Media");
    EXPECT_EQ(value("Mount location"), "/Volumes/Media");
    EXPECT_EQ(value("Requested volume name"), "Standard");
    EXPECT_FALSE(shown("finderNameNote"));
    // Plain text keeps Qt from reading markup in a share's name. The next step relies on it: the
    // title must show the <b> tags literally.
    EXPECT_TRUE(label("title")->textFormat() == Qt::PlainText);

    named.name = "Team <b>Media</b>";
    model->library.set(LibraryDocument({named}, {}));
    ASSERT_TRUE(waitFor([&] { return label("title")->text() == "Team <b>Media</b>"; }));
    EXPECT_EQ(value("Requested volume name"), "Team Media");
    EXPECT_TRUE(shown("finderNameNote"));

    // Emptying the library must not close the sheet: the title falls back to "Removed share" and
    // the share's own rows disappear.
    model->library.set(LibraryDocument({}, {}));
    ASSERT_TRUE(waitFor([&] { return label("title")->text() == "Removed share"; }));
    EXPECT_FALSE(shown("value:SMB share"));
    // Waited for separately, because the explanation need not change in the same turn of the event
    // loop as the title.
    ASSERT_TRUE(waitFor([&] {
        return texts("connectionExplanation").join("") ==
               "This share was removed from the library. Its recent activity is still available.";
    }));
    EXPECT_FALSE(shown("details"));
    EXPECT_FALSE(shown("connectionBusy"));
}

TEST_F(ShareInspectorSheetTest, BusyIndicatorUntilDetailsAndOnlyTheErrorAfterAFailure) {
    // Holding comes before opening; otherwise the request could be answered before the busy state
    // was looked at.
    diagnostics->hold();
    openSheet(Section::connection);
    ASSERT_TRUE(waitFor([&] { return diagnostics->waiting() == 1; }));
    // The request is still held, so the busy state must last through further events, not just show
    // for a moment.
    drain();
    EXPECT_TRUE(shown("connectionBusy"));
    EXPECT_FALSE(shown("connectionExplanation"));
    // The script is replaced while the request waits, and the release below is expected to answer
    // with the new one. That turns the same pending request into a failure, with no second request
    // needed.
    diagnostics->script([](const MountRecord&, int) -> ConnectionDetails {
        throw PondrixError::message("This mount changed. Refresh its connection details.");
    });
    diagnostics->letGo();
    ASSERT_TRUE(waitFor([&] { return shown("connectionError"); }));
    EXPECT_EQ(texts("connectionError").join(""),
              "This mount changed. Refresh its connection details.");
    EXPECT_FALSE(shown("connectionBusy"));
    EXPECT_FALSE(shown("details"));
}

// Selection runs both ways between the buttons and the model: a click must set the model's
// section, and a change made in the model must move the check mark.
TEST_F(ShareInspectorSheetTest, ThePickerOnlyAsksTheModel) {
    openSheet(Section::connection);
    QPushButton* activityButton = button("section:Activity");
    ASSERT_NE(activityButton, nullptr);
    activityButton->click();
    // Checked without waiting, so the click has to reach the model before click() returns.
    EXPECT_EQ(sheet->model()->section.value(), Section::activity);
    EXPECT_TRUE(activityButton->isChecked());
    EXPECT_FALSE(button("section:Connection")->isChecked());
    // Either widget proves that the Activity section is in front, whether or not its list has
    // anything to show.
    EXPECT_TRUE(shown("events") || shown("noActivity"));
    // A click on the shown section leaves it checked.
    activityButton->click();
    // A checkable button by itself would switch off on a second click and leave no section marked.
    EXPECT_TRUE(activityButton->isChecked());
    // The model's own change shows too.
    sheet->model()->select(Section::apps);
    ASSERT_TRUE(waitFor([&] { return button("section:Apps using this share")->isChecked(); }));
    EXPECT_FALSE(activityButton->isChecked());
    EXPECT_GE(sheet->minimumWidth(), 620);
    EXPECT_GE(sheet->minimumHeight(), 520);
    EXPECT_TRUE(sheet->windowModality() == Qt::WindowModal);
}

TEST_F(ShareInspectorSheetTest, CopiesTheSelectedEventAsOneLine) {
    // Added first but older by a minute, so it ends up in row 1: the list shows the newest event
    // first, whatever the order of adding.
    const ConnectionEvent failure =
        eventOf(share.id, Kind::mountFailed, kJanuaryFifth, ConnectionEvent::Source::automatic,
                ConnectionEventReason::networkUnavailable);
    const ConnectionEvent mounted = eventOf(share.id, Kind::mounted, kJanuaryFifth + 60);
    activity->add(failure);
    activity->add(mounted);
    openSheet(Section::activity);
    auto* list = sheet->findChild<QListWidget*>("events");
    ASSERT_TRUE(waitFor([&] { return list->count() == 2; }));
    EXPECT_EQ(list->item(0)->text(), "Mounted");
    EXPECT_EQ(list->item(1)->text(), "Mount failed");
    EXPECT_FALSE(button("copySelected")->isEnabled());
    EXPECT_TRUE(button("clearActivity")->isEnabled());

    list->setCurrentRow(1);
    // The button follows the model's selection, so it may be enabled only after the click on the
    // row has made its way there.
    ASSERT_TRUE(waitFor([&] { return button("copySelected")->isEnabled(); }));
    EXPECT_EQ(sheet->model()->selectedEventID.value(), failure.id);
    // The line is made of date, title with the source in brackets, and reason. An event without a
    // reason ends after the source, as the second copy shows; its date is 60 seconds later, hence
    // 1:03:03.
    button("copySelected")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              "Jan 5, 2025, 1:02:03\u202fPM — Mount failed (automatic) — networkUnavailable");

    list->setCurrentRow(0);
    ASSERT_TRUE(waitFor([&] { return sheet->model()->selectedEventID.value() == mounted.id; }));
    button("copySelected")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              "Jan 5, 2025, 1:03:03\u202fPM — Mounted (manual)");

    // A reload keeps the selection on its event without reporting a change.
    activity->add(eventOf(share.id, Kind::unmounting, kJanuaryFifth + 120));
    // The new event is the newest and takes row 0, which pushes the selected "Mounted" from row 0
    // to row 1. The selection must follow the event's id, not the row number, and subscribers must
    // not hear of the move.
    int reports = 0;
    const Connection counting =
        sheet->model()->selectedEventID.subscribe([&](const auto&) { ++reports; });
    sheet->model()->refreshActivity();
    ASSERT_TRUE(waitFor([&] { return list->count() == 3; }));
    // A report that came after the list was refilled would still be counted here.
    drain();
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_TRUE(list->item(1)->isSelected());

    // A selection that left the list copies nothing.
    QGuiApplication::clipboard()->setText("before");
    // This id belongs to no event in the list. The copy is called directly, since the button might
    // be disabled in this state, and the clipboard's "before" shows whether anything was written.
    sheet->model()->selectedEventID.set(Uuid::random());
    sheet->copySelectedEvent();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
}

// The warning stands beside the empty notice rather than in its place. With no events there is
// nothing to clear or copy, so both buttons are off.
TEST_F(ShareInspectorSheetTest, NoActivityAndAWarningWithoutResetOffersNoButton) {
    activity->setWarning(
        "Connection activity could not be saved. Recent events remain available until the app "
        "closes.");
    openSheet(Section::activity);
    ASSERT_TRUE(waitFor([&] { return shown("activityWarning"); }));
    EXPECT_TRUE(shown("noActivity"));
    EXPECT_FALSE(shown("events"));
    EXPECT_FALSE(button("clearActivity")->isEnabled());
    EXPECT_FALSE(button("copySelected")->isEnabled());
    EXPECT_FALSE(shown("resetActivityStore"));
}

TEST_F(ShareInspectorSheetTest, ActivityOverTheRealStoreResetsAndClears) {
    // The file holds JSON that breaks off in the middle. The inner braces close the stream, so the
    // text is on disk before the store opens it.
    const std::string file = folder / "connection-events.json";
    { std::ofstream(file) << "{\"version\": 1, \"events\": [ {\"broken\""; }
    auto store = std::make_shared<ConnectionEventStore>(file);
    // One object is both the service the sheet reads and the recorder, so the test and the sheet
    // work on the same events.
    makeModel(store, store);
    openSheet(Section::activity);
    ASSERT_TRUE(waitFor([&] { return shown("resetActivityStore"); }));
    EXPECT_EQ(texts("activityWarning").join(""),
              "Connection activity could not be read. Reset its event store to record new events.");

    button("resetActivityStore")->click();
    ASSERT_TRUE(waitFor([&] { return !shown("activityWarning"); }));
    EXPECT_FALSE(shown("resetActivityStore"));

    // Recent events: the store lets older ones expire.
    const Uuid other = Uuid::random();
    // One second apart, so the order in the list is certain.
    const double now = wallDateNow();
    store->record(eventOf(share.id, Kind::mounting, now - 2));
    // Belongs to another share. It must not show in this sheet, hence two rows and not three, and
    // it must survive the clearing below.
    store->record(eventOf(other, Kind::mounted, now - 1));
    store->record(eventOf(share.id, Kind::mounted, now));
    button("refreshActivity")->click();
    auto* list = sheet->findChild<QListWidget*>("events");
    ASSERT_TRUE(waitFor([&] { return list->count() == 2; }));
    EXPECT_EQ(list->item(0)->text(), "Mounted");

    button("clearActivity")->click();
    ASSERT_TRUE(waitFor([&] { return shown("noActivity"); }));
    // Reads the file itself, because an empty list on the sheet alone would not show that the
    // clearing was saved, nor that it spared the other share.
    std::ifstream in(file);
    const json::Json document = json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    // An assertion rather than an expectation, since at(0) on an empty array would throw.
    ASSERT_EQ(document.at("events").size(), 1u);
    EXPECT_EQ(document.at("events").at(0).at("shareID").get<std::string>(), other.text());
}

TEST_F(ShareInspectorSheetTest, ALimitedEmptyReportShowsEveryNote) {
    // An empty list of processes together with the flag for limited inspection: the two notes must
    // not replace one another.
    processInspector->script([](const MountRecord&, int) { return BusyProcessReport{{}, true}; });
    openSheet(Section::apps);
    ASSERT_TRUE(waitFor([&] { return shown("processes"); }));
    const QStringList block = texts("processes");
    // The whole list is compared, so a missing note, an extra one or a changed order fails the
    // test.
    EXPECT_EQ(block, (QStringList{
                         "Results may be incomplete because the system limits process inspection.",
                         "No processes were found. This does not prove the volume is free.",
                         "Close files in the listed apps, then retry unmounting. Drivlet does "
                         "not quit apps for you."}));
    EXPECT_FALSE(shown("processBusy"));
}

// Three processes cover the three outcomes: 4242 runs from an application bundle, 4343 runs from
// elsewhere, and 4444 is unknown to the running-application layer. Only the first may be opened.
TEST_F(ShareInspectorSheetTest, OpenAppOnlyForTheNotedProcessOfAnAppBundle) {
    scripted->set({4242, 1000.0, "/Applications/Editor.app"});
    scripted->set({4343, 1000.0, "/usr/lib/tools"});
    processInspector->script([](const MountRecord& record, int) {
        return BusyProcessReport{{BusyProcess{4242, "Editor", {record.path + "/a.txt"}},
                                  BusyProcess{4343, "indexer", {}}, BusyProcess{4444, "gone", {}}},
                                 false};
    });
    openSheet(Section::apps);
    ASSERT_TRUE(waitFor([&] { return shown("processes"); }));
    // Looks the row up again at each call, so no pointer is carried over a refresh. It gives null
    // when there is no row for that process.
    const auto openButton = [&](int pid) {
        auto* row = sheet->findChild<QWidget*>(QString("process:%1").arg(pid));
        return row ? row->findChild<QPushButton*>("openApp") : nullptr;
    };
    ASSERT_NE(openButton(4242), nullptr);
    EXPECT_TRUE(openButton(4242)->isEnabled());
    EXPECT_FALSE(openButton(4343)->isEnabled()) << "not an application bundle";
    EXPECT_FALSE(openButton(4444)->isEnabled()) << "no running application";
    // A disabled button says why.
    EXPECT_EQ(openButton(4242)->toolTip(), "");
    EXPECT_EQ(openButton(4343)->toolTip(), "This program is not part of an installed application.");
    EXPECT_EQ(openButton(4444)->toolTip(), "This process is no longer running.");
    EXPECT_EQ(openButton(4444)->accessibleDescription(), "This process is no longer running.");
    EXPECT_TRUE(texts("process:4242").contains("Editor (PID 4242)"));
    EXPECT_TRUE(texts("process:4242").contains("/Volumes/Media/a.txt"));

    // The identifier passed to another process since the row was drawn.
    scripted->set({4242, 2000.0, "/Applications/Editor.app"});
    // Number and path are unchanged and only the second value went from 1000.0 to 2000.0, yet the
    // click must open nothing: the row still stands for the earlier process. After refresh() it
    // notes the new one and the same click works.
    openButton(4242)->click();
    EXPECT_TRUE(scripted->opened().empty());
    sheet->refresh();
    openButton(4242)->click();
    EXPECT_EQ(scripted->opened(), std::vector<std::string>{"/Applications/Editor.app"});

    // It now runs from something that is no application bundle.
    scripted->set({4242, 2000.0, "/Applications/Editor.app/Contents/Tool"});
    sheet->refresh();
    // The path still contains "Editor.app" but now leads inside it. Lying within a bundle is not
    // enough; the path has to be the bundle itself.
    EXPECT_FALSE(openButton(4242)->isEnabled());
}

TEST_F(ShareInspectorSheetTest, OpenAppForALiveChildOfAFakeBundleUntilItIsReaped) {
    // The path is later compared as text with the one the lookup reports, so symbolic links on the
    // way to the temporary folder are resolved first.
    const fs::path bundle = fs::canonical(folder.path()) / "Fake.app";
    fs::create_directories(bundle / "Contents/MacOS");
    // A copy of sleep gives a real process whose program file lies inside the bundle, which is
    // what the lookup has to work from.
    fs::copy_file("/bin/sleep", bundle / "Contents/MacOS/Fake");
    std::string program = (bundle / "Contents/MacOS/Fake").string();
    std::string seconds = "30";
    // posix_spawn takes pointers to writable text and a null at the end. `program` and `seconds`
    // are strings of their own so that data() can supply these pointers, and they must live until
    // the call is made.
    char* argv[] = {program.data(), seconds.data(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ), 0);
    platform::LiveRunningApplications live;
    // The sheet opens only after the live lookup recognises the child; otherwise the button could
    // be drawn disabled for a process that had just begun.
    ASSERT_TRUE(waitFor([&] {
        const auto found = live.lookup(child);
        return found && found->bundleURL == bundle.string();
    }));

    // The number is captured by value because the double keeps the script and runs it again at the
    // refresh. It goes on reporting the child after its death, so only the lookup can tell that it
    // has gone.
    processInspector->script([child](const MountRecord& record, int) {
        return BusyProcessReport{{BusyProcess{child, "Fake", {record.path}}}, false};
    });
    openSheet(Section::apps, std::make_shared<platform::LiveRunningApplications>());
    ASSERT_TRUE(waitFor([&] { return shown("processes"); }));
    auto* open = sheet->findChild<QPushButton*>("openApp");
    ASSERT_NE(open, nullptr);
    EXPECT_TRUE(open->isEnabled());
    EXPECT_EQ(sheet->applicationURL(child), bundle.string());

    ::kill(child, SIGKILL);
    // A killed child keeps its process number until its parent collects it. Without this wait the
    // lookup could still find an entry for it.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    button("refreshProcesses")->click();
    // The button found before the refresh is read again here, so the test relies on the sheet
    // updating an unchanged process's row in place rather than building a new one.
    ASSERT_TRUE(waitFor([&] { return !open->isEnabled(); }));
    EXPECT_EQ(sheet->applicationURL(child), std::nullopt);
}

TEST_F(ShareInspectorSheetTest, OpenAppLaunchesTheDesktopEntryOfALiveChild) {
    // An installed application in a scratch applications folder: its program is a copy of sleep
    // (TryExec), and launching it from the menu runs a script that leaves a mark.
    const fs::path root = fs::canonical(folder.path());
    const fs::path applications = root / "applications";
    fs::create_directories(applications);
    // The running program and the launcher script are two files on purpose: the mark can come only
    // from the entry's Exec line, not from the child that is already running.
    fs::copy_file("/bin/sleep", root / "Notes");
    const fs::path mark = root / "launched";
    // The stream is a temporary that closes at the end of the statement, so the script is complete
    // on disk before anything runs it.
    std::ofstream(root / "notes-launcher") << "#!/bin/sh\ntouch '" << mark.string() << "'\n";
    // A newly written file is not executable, and the launch would fail without this.
    fs::permissions(root / "notes-launcher", fs::perms::owner_all);
    const fs::path entry = applications / "org.example.Notes.desktop";
    // TryExec names the program the child runs, which ties the process to this entry. %F stands
    // for a list of files and disappears when there are none.
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Notes\nTryExec="
                         << (root / "Notes").string()
                         << "\nExec=" << (root / "notes-launcher").string() << " %F\n";

    std::string program = (root / "Notes").string();
    std::string seconds = "30";
    char* argv[] = {program.data(), seconds.data(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ), 0);
    // The lookup is given the scratch folder as its applications folder, so the entry it finds is
    // the one written above.
    const auto live = std::make_shared<platform::LiveRunningApplications>(
        std::vector<std::string>{applications.string()});
    ASSERT_TRUE(waitFor([&] {
        const auto found = live->lookup(child);
        // The same field holds the path of the desktop entry here, where the bundle test expects
        // the folder ending in .app.
        return found && found->bundleURL == entry.string();
    }));
    processInspector->script([child](const MountRecord& record, int) {
        return BusyProcessReport{{BusyProcess{child, "Notes", {record.path + "/Plans.txt"}}},
                                 false};
    });
    openSheet(Section::apps, live);
    ASSERT_TRUE(waitFor([&] { return shown("processes"); }));
    auto* open = sheet->findChild<QPushButton*>("openApp");
    ASSERT_NE(open, nullptr);
    EXPECT_TRUE(open->isEnabled());
    EXPECT_EQ(open->toolTip(), "");
    const QImage picture = sheet->grab().toImage();
    // The picture is for a person to look at; the test itself checks only that it could be saved.
    EXPECT_TRUE(picture.save(QString::fromStdString(
        (fs::path(DRIVLET_BINARY_DIR) / "inspector-open-app.png").string())));

    {
        // No session bus here: the desktop's launcher starts the program itself.
        const testing::ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS",
                                             "unix:path=" + (root / "no-bus").string());
        // The click has to happen while the changed variable is in force, as the launcher consults
        // it when it starts the program.
        open->click();
    }
    // The script runs as a process of its own, so its mark is waited for. An expectation, not an
    // assertion, lets the test go on to end and collect the child even if the mark is missing.
    EXPECT_TRUE(waitFor([&] { return fs::exists(mark); })) << "the entry was launched";

    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    button("refreshProcesses")->click();
    ASSERT_TRUE(waitFor([&] { return !open->isEnabled(); }));
    EXPECT_EQ(open->toolTip(), "This process is no longer running.");
}

// Draws each section with plenty of content and saves a picture of it. The checks are coarse: the
// content appears, the picture is not empty, and it is at least as wide as the sheet's minimum.
TEST_F(ShareInspectorSheetTest, RendersEverySection) {
    Share named = share;
    named.finderName = "Team Media";
    diagnostics->script([](const MountRecord& record, int) {
        ConnectionDetails details = detailsOf(record, 0);
        details.capturedAt = kJanuaryFifth;
        details.actualFinderName = "Media";
        details.smbVersion = "3.1.1";
        details.signingOn = true;
        details.signingRequired = true;
        details.encryptionAlgorithm = "AES-128-GCM";
        details.multichannelEnabled = true;
        details.multichannelUnavailable = false;
        details.channels = {channel("1", "en0", "192.168.1.5", 10'000'000'000, true),
                            channel("2", "en1", "192.168.1.6", 2'500'000'000, true)};
        details.clientInterfaces = {
            SMBInterface{"1", "en0", "wired", 10'000'000'000, {"192.168.1.5"}}};
        return details;
    });
    processInspector->script([](const MountRecord& record, int) {
        return BusyProcessReport{{BusyProcess{4242, "Editor", {record.path + "/Budget.numbers"}},
                                  BusyProcess{4343, "mds_stores", {record.path + "/.Spotlight"}}},
                                 true};
    });
    scripted->set({4242, 1000.0, "/Applications/Editor.app"});
    activity->add(eventOf(share.id, Kind::mounting, kJanuaryFifth));
    activity->add(eventOf(share.id, Kind::mountFailed, kJanuaryFifth + 5,
                          ConnectionEvent::Source::automatic,
                          ConnectionEventReason::networkUnavailable));
    activity->add(eventOf(share.id, Kind::mounted, kJanuaryFifth + 65));
    activity->setWarning(
        "Connection activity could not be read. Reset its event store to record new events.");
    // Made here rather than by openSheet(), so that the library can hold the renamed share before
    // the sheet first reads it.
    makeModel();
    model->library.set(LibraryDocument({named}, {}));
    openSheet(Section::connection);
    sheet->resize(680, 720);
    ASSERT_TRUE(waitFor([&] { return shown("details"); }));
    struct Shot {
        Section section;
        const char* name;
        const char* content;  // the widget that shows once the section has loaded
    };
    const Shot shots[] = {{Section::connection, "connection", "details"},
                          {Section::activity, "activity", "events"},
                          {Section::apps, "apps", "processes"}};
    for (const auto& [section, name, content] : shots) {
        sheet->model()->select(section);
        // A structured binding cannot be captured by a lambda in C++17, hence the copy named
        // `widget`.
        ASSERT_TRUE(waitFor([&, widget = content] { return shown(widget); })) << name;
        // With the newest event first, row 1 is the failed mount at +5 seconds, so the picture
        // shows a selected line that has a reason.
        if (section == Section::activity)
            sheet->findChild<QListWidget*>("events")->setCurrentRow(1);
        drain();
        const QImage image = sheet->grab().toImage();
        ASSERT_FALSE(image.isNull());
        EXPECT_GE(image.width(), 620);
        const std::string path =
            std::string(DRIVLET_BINARY_DIR) + "/share_inspector_" + name + ".png";
        EXPECT_TRUE(image.save(QString::fromStdString(path))) << path;
    }
}

// The sheet over a dark window is dark, and its secondary lines read on it; over a light one it
// is light again.
TEST_F(ShareInspectorSheetTest, TakesTheAppearanceOfItsWindow) {
    // Parent of each sheet opened below, and the source of its appearance.
    QWidget window;
    window.resize(800, 700);
    // Dark comes first so that the light pass also shows that nothing of the dark one was left
    // behind.
    for (const char* appearance : {"dark", "light"}) {
        SCOPED_TRACE(appearance);
        const bool dark = std::string_view(appearance) == "dark";
        // Applied to the window alone and before the sheet exists; the sheet has to take it over
        // from its parent.
        ui::applyAppearance(&window, appearance);
        window.show();
        openSheet(Section::activity, nullptr, &window);
        sheet->resize(680, 600);
        ASSERT_TRUE(waitFor([&] { return shown("events") || shown("noActivity"); }));
        drain();
        const QImage image = sheet->grab().toImage();
        // The pixel near the corner stands for the sheet's background. Lightness runs from 0 to
        // 255, so below 128 counts as dark, and the result must match the appearance in both
        // directions.
        EXPECT_EQ(image.pixelColor(4, 4).lightness() < 128, dark);
        EXPECT_EQ(ui::isDark(sheet->palette()), dark);
        for (QLabel* label : sheet->findChildren<QLabel*>()) {
            // Hidden and empty labels have nothing to read, so their colours do not matter.
            if (!label->isVisible() || label->text().isEmpty()) continue;
            // Uses each label's own palette, because a secondary line may have a text colour of
            // its own, and sets it against the sheet's background.
            EXPECT_GE(colours::contrastRatio(label->palette().color(QPalette::WindowText),
                                             sheet->palette().color(QPalette::Window)),
                      3.0)
                << label->text().toStdString();
        }
        const std::string path = std::string(DRIVLET_BINARY_DIR) + "/share_inspector_activity_" +
                                 appearance + ".png";
        EXPECT_TRUE(image.save(QString::fromStdString(path))) << path;
        // Ends this pass's sheet before the next one opens and before the window goes. Deleting a
        // child also takes it off its parent's list, so the window does not delete it again.
        sheet.reset();
        drain();
    }
}

}  // namespace
}  // namespace drivlet::testing
