// The mount-folder helper's settings section and set-up sheet over a scripted registration,
// on the Qt event loop offscreen.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "ui/common/qt/info_button.hpp"
#include "ui/common/qt/info_control.hpp"
#include "ui/common/qt/qt_main_executor.hpp"
#include "ui/helper/helper_version_detail.hpp"
#include "ui/helper/qt/mount_folder_helper_guidance_view.hpp"
#include "ui/helper/qt/mount_folder_helper_settings_view.hpp"

namespace drivlet::ui {
namespace {

using State = MountFolderHelperState;

// Drives the settings section and the set-up sheet through a real controller over this scripted
// helper, which answers at once and records what it is asked. Tests put a state into it, build a
// controller and a view, let the event loop run, then look up child widgets by object name.
// Changes flow the other way too: a click reaches setEnabled here, which alters the state that the
// next status read returns. The count of status reads is how the tests tell whether a view
// refreshed.
class ScriptedHelper final : public MountFolderHelperManaging {
  public:
    // Counting in the getter makes a refresh visible even when the state it returns has not
    // changed.
    State status() const override {
        ++statusReads;
        return current;
    }
    std::optional<std::string> statusMessage() const override { return message; }
    std::optional<State> standingRegistration() const override { return standing; }
    // Records the request before changing the state, so a test can check both which requests were
    // made and that the view followed. A request succeeds without suspending; failures are shown
    // by setting the controller's error directly.
    Task<void> setEnabled(bool enabled) override {
        requests.push_back(enabled);
        current = enabled ? State::enabled : State::disabled;
        co_return;
    }
    void openSystemSettings() override { ++settingsOpened; }
    // The reply is fixed at protocol 1, which the view reports as an older helper, so turning the
    // helper on leads to the mismatch sentence and not to the current one.
    Task<MountFolderHelperVersionReply> queryVersion(double) override {
        co_return MountFolderHelperVersionReply::reported("3.1", 1);
    }

    State current = State::disabled;
    std::optional<std::string> message;
    // The registration that still stands while the state is unavailable; it decides whether the
    // disabled checkbox shows on or off.
    std::optional<State> standing;
    std::vector<bool> requests;
    int settingsOpened = 0;
    // Mutable because status() is const yet has to count its calls.
    mutable int statusReads = 0;
};

// Controllers made in one test share the manager and the defaults, so a second one sees what the
// first stored, as after a restart.
class HelperViewsTest : public ::testing::Test {
  protected:
    // The state goes in before create, so whatever the controller reads while it is built is
    // already the wanted state. A message or standing registration must likewise be set on the
    // manager beforehand.
    std::shared_ptr<MountFolderHelperController> controller(State state) {
        manager->current = state;
        return MountFolderHelperController::create(executor, manager, defaults);
    }
    // Runs the event loop for 10 ms so that queued work and layout changes land. It suits checks
    // that nothing happened; where a result must arrive, the tests wait for the condition itself,
    // up to 2 seconds.
    static void drain() { QTest::qWait(10); }
    template <class T>
    static T* child(QWidget* view, const char* name) {
        // The search covers the whole tree below the view and gives null unless both the object
        // name and the widget class match, so renaming an object in a view means renaming it here.
        return view->findChild<T*>(name);
    }

    // Declared first and therefore destroyed last of the members.
    QtMainExecutor executor;
    std::shared_ptr<ScriptedHelper> manager = std::make_shared<ScriptedHelper>();
    std::shared_ptr<platform::MemoryUserDefaults> defaults =
        std::make_shared<platform::MemoryUserDefaults>();
};

TEST_F(HelperViewsTest, SectionPerState) {
    struct Case {
        State state;
        std::optional<std::string> message;
        // Whether the checkbox is checked, whether it can be changed, and whether the approval
        // text shows.
        bool on, enabled, approval;
        std::optional<QString> status;
        // Defaults to none so that rows in which no standing registration matters can leave it
        // out.
        std::optional<State> standing = std::nullopt;
    };
    // requiresApproval counts as on, because the user has already asked for the helper. A notFound
    // without a message falls back to a general sentence, and still leaves the checkbox usable.
    // The two last rows differ in the standing registration alone: it moves the check mark while
    // the checkbox stays disabled.
    const Case cases[] = {
        {State::enabled, std::nullopt, true, true, false, std::nullopt},
        {State::disabled, std::nullopt, false, true, false, std::nullopt},
        {State::requiresApproval, std::nullopt, true, true, true, std::nullopt},
        {State::notFound, "The helper is missing from this copy.", false, true, false,
         "The helper is missing from this copy."},
        {State::notFound, std::nullopt, false, true, false,
         "The system could not determine the mount folder helper status."},
        {State::unavailable, "Not the installed copy.", false, false, false,
         "Not the installed copy."},
        // A copy installed again since it started: the helper on, not to be changed from here.
        {State::unavailable, "Installed again.", true, false, false, "Installed again.",
         State::enabled},
        {State::unavailable, "Installed again.", false, false, false, "Installed again.",
         State::disabled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        manager->message = c.message;
        manager->standing = c.standing;
        MountFolderHelperSettingsView view(controller(c.state), executor);
        // isVisible is true only once the window itself is shown, so without this the visibility
        // checks below would see false for each label.
        view.show();
        drain();
        auto* toggle = child<QCheckBox>(&view, "helperToggle");
        EXPECT_EQ(toggle->isChecked(), c.on);
        EXPECT_EQ(toggle->isEnabled(), c.enabled);
        // The explanation stays within reach even when the checkbox is disabled.
        EXPECT_TRUE(view.findChild<InfoButton*>()->isEnabled());
        EXPECT_EQ(child<QLabel>(&view, "helperApprovalText")->isVisible(), c.approval);
        // No button of the section is one that could do nothing here.
        EXPECT_TRUE(view.findChildren<QPushButton*>().isEmpty());
        auto* status = child<QLabel>(&view, "helperStatusText");
        EXPECT_EQ(status->isVisible(), c.status.has_value());
        // A hidden label's text is not compared, as a row without a status says nothing about it.
        if (c.status) {
            EXPECT_EQ(status->text(), *c.status);
        }
        EXPECT_FALSE(child<QLabel>(&view, "helperErrorText")->isVisible());
        if (c.state == State::requiresApproval) {
            EXPECT_TRUE(view.grab().save(DRIVLET_BINARY_DIR "/helper-section.png"));
        }
    }
    // Showing the section in any of these states must not open the system settings by itself.
    EXPECT_EQ(manager->settingsOpened, 0);
}

TEST_F(HelperViewsTest, SectionActsAndShowsVersionAndError) {
    // This state shows the checkbox as checked, which is why the first click below asks for off
    // and the second for on.
    const auto helper = controller(State::requiresApproval);
    MountFolderHelperSettingsView view(helper, executor);
    view.show();
    drain();
    // A masked helper tells the administrator the command that allows it, ready to copy.
    auto* blocked = child<QLabel>(&view, "helperApprovalText");
    EXPECT_TRUE(blocked->text().contains(
        "sudo systemctl unmask local.pondrix.Pondrix.MountFolderHelper.socket "
        "local.pondrix.Pondrix.MountFolderHelper.service"));
    // The command has to be selectable with the mouse, or it could not be copied from the label.
    EXPECT_TRUE(blocked->textInteractionFlags() & Qt::TextSelectableByMouse);

    child<QCheckBox>(&view, "helperToggle")->click();  // off
    // The click need not reach the helper before it returns, so wait for the request before
    // comparing the list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager->requests.empty(); }, 2000));
    // Comparing the whole list also proves that one click made one request.
    EXPECT_EQ(manager->requests, std::vector<bool>{false});
    drain();
    EXPECT_FALSE(child<QCheckBox>(&view, "helperToggle")->isChecked());

    child<QCheckBox>(&view, "helperToggle")->click();  // on: the version query follows
    auto* version = child<QLabel>(&view, "helperVersionText");
    ASSERT_TRUE(QTest::qWaitFor([&] { return version->isVisible(); }, 2000));
    // The scripted helper's 3.1 and protocol 1 have come through the controller into the sentence.
    EXPECT_TRUE(version->text().startsWith("An older helper (3.1, protocol 1)"));
    EXPECT_TRUE(version->toolTip().isEmpty()) << "the sentence says what its numbers are";
    // Turning the helper on moved the state from requiresApproval through disabled to enabled, so
    // the approval text no longer applies.
    EXPECT_FALSE(blocked->isVisible());

    // A bare number says what it is where the user points at it.
    helper->version.set(MountFolderHelperVersionState::current("3"));
    // The version was set on the controller without a query; the label has to follow the observed
    // value on its own.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return version->text().startsWith("Helper 3 running (current). The helper"); },
        2000));
    EXPECT_EQ(version->toolTip().toStdString(),
              helperVersionDetailHelp(MountFolderHelperVersionState::current("3")).value());
    // Screen readers get the same explanation as the pointer does.
    EXPECT_EQ(version->accessibleDescription(), version->toolTip());

    // Set directly because the scripted helper never refuses a request.
    helper->error.set("Registration refused.");
    auto* error = child<QLabel>(&view, "helperErrorText");
    ASSERT_TRUE(QTest::qWaitFor([&] { return error->isVisible(); }, 2000));
    EXPECT_EQ(error->text(), "Registration refused.");
}

TEST_F(HelperViewsTest, SectionRefreshesWhenShownAndOnActivationOnly) {
    const auto helper = controller(State::disabled);
    QWidget window;
    // The window owns the view as its parent and deletes it.
    auto* view = new MountFolderHelperSettingsView(helper, executor, &window);
    (void)view;
    QWidget other;
    // Taken after the view is built, so reads made during construction do not pass for the refresh
    // on show.
    const int beforeShow = manager->statusReads;
    window.show();
    drain();
    EXPECT_GT(manager->statusReads, beforeShow);  // shown

    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }, 2000));
    drain();
    // A new baseline once the first activation has settled; its reads would otherwise be blamed on
    // the switch to the other window.
    int reads = manager->statusReads;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.isActiveWindow(); }, 2000));
    drain();
    EXPECT_EQ(manager->statusReads, reads);  // becoming inactive refreshes nothing
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }, 2000));
    drain();
    // Coming back must read again, since the helper's state may have been changed elsewhere in the
    // meantime.
    EXPECT_GT(manager->statusReads, reads);
}

TEST_F(HelperViewsTest, GuidanceTextsAndButtonsFollowTheState) {
    const auto helper = controller(State::requiresApproval);
    MountFolderHelperGuidanceView view(helper, executor, [] {});
    view.show();
    drain();
    // The width is fixed by design, so that changing texts can alter only the wrapping.
    EXPECT_EQ(view.width(), 470);
    EXPECT_TRUE(view.grab().save(DRIVLET_BINARY_DIR "/helper-guidance.png"));
    // Blocked by an administrator: the sheet says what they run, and its button looks again.
    EXPECT_EQ(view.primaryButton()->text(), "Check Again");
    EXPECT_TRUE(child<QLabel>(&view, "guidanceNextStep")
                    ->text()
                    .contains("sudo systemctl unmask local.pondrix.Pondrix.MountFolderHelper"));
    const int reads = manager->statusReads;
    // Changing the script tells nobody: the controller still holds requiresApproval until
    // something reads the status again, which is what the click has to cause.
    manager->current = State::notFound;  // the administrator lifted the mask
    view.primaryButton()->click();
    drain();
    EXPECT_GT(manager->statusReads, reads);
    EXPECT_EQ(*helper->state, State::notFound);
    // "Check Again" only looks. It must neither ask to enable the helper nor open the settings,
    // though the same button sets the helper up in other states.
    EXPECT_TRUE(manager->requests.empty());
    EXPECT_EQ(manager->settingsOpened, 0);
    EXPECT_EQ(view.primaryButton()->text(), "Set Up Helper…");
    EXPECT_EQ(child<QLabel>(&view, "guidanceNextStep")->text(),
              "Turning it on asks once for an administrator password at the privilege prompt. "
              "You can also do this later in Drivlet's Settings.");
    EXPECT_TRUE(view.grab().save(DRIVLET_BINARY_DIR "/helper-guidance-setup.png"));
}

// The sheet as the main window presents it: a dialog sized by its content.
std::unique_ptr<QDialog> guidanceSheet(std::shared_ptr<MountFolderHelperController> helper,
                                       MainExecutor& executor) {
    auto sheet = std::make_unique<QDialog>();
    auto* layout = new QVBoxLayout(sheet.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // Ties the dialog to its layout's size hint, so any change in the content's height would show
    // up as a change in the dialog's height, which the test below measures.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Adding the view to the layout gives it to the dialog, which deletes it.
    layout->addWidget(new MountFolderHelperGuidanceView(std::move(helper), executor, [] {}));
    return sheet;
}

// The sheet opens in whatever state the helper is found in on this start, and the state and
// error may change while it is open: its height stays the same throughout, so it appears alike
// on every start and its buttons never move under the pointer.
TEST_F(HelperViewsTest, GuidanceKeepsOneHeightWhateverTheStateAndAOneLineError) {
    // Filled by the first state and kept across the loop, so the sheets are compared with each
    // other and not with a fixed number that would depend on the font.
    std::optional<int> height;
    for (const State state : {State::disabled, State::notFound, State::requiresApproval}) {
        SCOPED_TRACE(static_cast<int>(state));
        const auto helper = controller(state);
        const auto sheet = guidanceSheet(helper, executor);
        sheet->show();
        drain();
        if (!height) height = sheet->height();
        EXPECT_EQ(sheet->height(), *height);
        auto* buttons = child<QPushButton>(sheet.get(), "guidanceNotNow");
        // The button's top-left corner in the sheet's coordinates. An equal height alone would not
        // show that the button had moved inside the sheet.
        const QPoint buttonsAt = buttons->mapTo(sheet.get(), QPoint());

        // Crosses between the approval text and a set-up text in both directions: requiresApproval
        // becomes disabled, and the other two become requiresApproval.
        helper->state.set(state == State::requiresApproval ? State::disabled
                                                           : State::requiresApproval);
        helper->error.set("Registration refused.");
        drain();
        EXPECT_TRUE(child<QLabel>(sheet.get(), "guidanceError")->isVisible());
        EXPECT_EQ(sheet->height(), *height);
        EXPECT_EQ(buttons->mapTo(sheet.get(), QPoint()), buttonsAt);
        // The longest text still shows whole.
        auto* next = child<QLabel>(sheet.get(), "guidanceNextStep");
        // heightForWidth is the height the wrapped text needs at its present width; a smaller
        // label would cut it off, which a constant sheet height could otherwise hide.
        EXPECT_GE(next->height(), next->heightForWidth(next->width()));
    }
}

TEST_F(HelperViewsTest, NotNowStoresTheChoiceAndHides) {
    const auto helper = controller(State::disabled);
    int hidden = 0;
    MountFolderHelperGuidanceView view(helper, executor, [&] { ++hidden; });
    view.show();
    child<QPushButton>(&view, "guidanceNotNow")->click();
    // Checked without draining: the hide callback runs within the click.
    EXPECT_EQ(hidden, 1);
    EXPECT_TRUE(*helper->guidanceDismissed);
    // The key is what later launches look up, so changing it would make the sheet forget earlier
    // choices.
    EXPECT_TRUE(defaults->boolForKey("mountFolderHelperGuidanceDismissed"));
    EXPECT_FALSE(helper->showsGuidance());
    // Putting the sheet off must not touch the registration.
    EXPECT_TRUE(manager->requests.empty());
    // A controller built later (the next launch) reads the stored choice.
    EXPECT_TRUE(*controller(State::disabled)->guidanceDismissed);
}

TEST_F(HelperViewsTest, ReturnRunsThePrimaryButtonUnlessAChangeRuns) {
    const auto helper = controller(State::disabled);
    MountFolderHelperGuidanceView view(helper, executor, [] {});
    view.show();
    drain();
    // Set by hand to hold the view in the middle of a change, which the scripted helper finishes
    // too fast to observe.
    helper->isChanging.set(true);
    drain();
    EXPECT_FALSE(view.primaryButton()->isEnabled());
    // The key goes to the view and not to the button, so the disabled button alone does not prove
    // that Return is ignored.
    QTest::keyClick(&view, Qt::Key_Return);
    drain();
    EXPECT_TRUE(manager->requests.empty());

    helper->isChanging.set(false);
    drain();
    QTest::keyClick(&view, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager->requests.empty(); }, 2000));
    // Exactly one request: the Return pressed during the change was dropped, not kept for later.
    EXPECT_EQ(manager->requests, std::vector<bool>{true});
}

TEST_F(HelperViewsTest, GuidanceRefreshesOnActivationNotOnFirstShow) {
    const auto helper = controller(State::disabled);
    QWidget window;
    new MountFolderHelperGuidanceView(
        helper, executor, [] {}, &window);
    QWidget other;
    // Read after construction and before the show, to prove that neither showing nor the first
    // activation reads the status again.
    const int before = manager->statusReads;
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }, 2000));
    drain();
    // Unlike the settings section, the sheet relies on the state it was opened with.
    EXPECT_EQ(manager->statusReads, before);

    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.isActiveWindow(); }, 2000));
    drain();
    EXPECT_EQ(manager->statusReads, before);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }, 2000));
    drain();
    // From the second activation on it does refresh, so an administrator's change made in another
    // window is picked up.
    EXPECT_GT(manager->statusReads, before);
}

}  // namespace
}  // namespace drivlet::ui
