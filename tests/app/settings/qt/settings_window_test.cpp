// The settings window over a test-host app model, and launch at login's row over a scripted
// manager, offscreen on the Qt event loop.

#include "app/settings/qt/settings_window.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTabBar>
#include <QTest>
#include <QWheelEvent>
#include <filesystem>

#include "app/settings/qt/login_settings_view.hpp"
#include "app/smb/qt/smb_settings_view.hpp"
#include "model/composition_root.hpp"
#include "pictures/picture_checks.hpp"
#include "support/temporary_folder.hpp"
#include "ui/common/qt/drivlet_palette.hpp"
#include "ui/common/qt/qt_main_executor.hpp"
#include "ui/helper/qt/caption_label.hpp"
#include "ui/main/main_view_state.hpp"

namespace drivlet {
namespace {

// Runs the Qt event loop for ten milliseconds so that queued executor work, posted events and
// repaints get their turn. It waits for no particular result, so steps that may take longer use
// qWaitFor with a condition instead.
void drain() {
    QTest::qWait(10);
}

// Builds the settings window over a test-host model in a temporary folder, with the user defaults
// kept in memory. Tests act either on the window's controls or on the shared defaults and update
// controller behind it, drain the event loop, and then look at the widgets.
class SettingsWindowTest : public ::testing::Test {
  protected:
    void SetUp() override { graph = makeTestHostGraph(executor, folder.path().string()); }
    // The window shares the fixture's defaults and updater, so a change the test makes to them
    // afterwards must reach the window without its being made again.
    std::unique_ptr<SettingsWindow> window() {
        return std::make_unique<SettingsWindow>(graph.model, executor, updater, defaults);
    }

    testing::TemporaryFolder folder{"drivlet-settings"};
    // Declared after the folder and before the graph: members are destroyed in reverse order, so
    // the graph goes while the executor and the folder it was built over still exist.
    QtMainExecutor executor;
    AppModelGraph graph;
    UpdateController updater{json::Json::object()};
    std::shared_ptr<platform::MemoryUserDefaults> defaults =
        std::make_shared<platform::MemoryUserDefaults>();
};

TEST_F(SettingsWindowTest, TabsInOrderAtAFixedSize) {
    auto settings = window();
    settings->show();
    drain();
    QTabWidget* tabs = settings->tabs();
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), "General");
    EXPECT_EQ(tabs->tabText(1), "Advanced · SMB");
    EXPECT_EQ(tabs->tabText(2), "Updates");
    EXPECT_EQ(tabs->size(), QSize(540, 480));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    EXPECT_EQ(settings->minimumSize(), settings->maximumSize());
    EXPECT_EQ(settings->windowTitle(), "Drivlet Settings");

    // The SMB tab's model is made when the tab is first shown, from the model's (absent) store.
    auto* smb = settings->findChild<SMBSettingsView*>();
    ASSERT_NE(smb, nullptr);
    // The tab's view exists from the start, but its model does not until the tab is shown.
    EXPECT_EQ(smb->model(), nullptr);
    tabs->setCurrentIndex(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return smb->model() != nullptr; }, 2000));
    const auto made = smb->model();
    tabs->setCurrentIndex(0);
    tabs->setCurrentIndex(1);
    drain();
    // Leaving the tab and coming back must keep the same model object; one made anew on every
    // visit would give another pointer here.
    EXPECT_EQ(smb->model(), made);

    // Writes six pictures, three tabs in two appearances, into the build folder, for example
    // settings-1-dark.png for the SMB tab. Only the saving is checked, so what they look like is
    // left to whoever opens them.
    for (int dark = 0; dark < 2; ++dark) {
        // The appearance is changed through the stored value and not by a click, so the window has
        // to be following the defaults for the pictures to differ.
        defaults->setString("appearance", dark ? "dark" : "light");
        drain();
        for (int tab = 0; tab < 3; ++tab) {
            tabs->setCurrentIndex(tab);
            drain();
            const auto file =
                std::filesystem::path(DRIVLET_BINARY_DIR) /
                ("settings-" + std::to_string(tab) + (dark ? "-dark" : "-light") + ".png");
            EXPECT_TRUE(settings->grab().save(QString::fromStdString(file.string())));
        }
    }
}

TEST_F(SettingsWindowTest, AppearanceChoiceRestylesThisWindowAndTheMainWindowsState) {
    auto settings = window();
    // The main window's state is made over the same defaults before the click, so the value it
    // holds later must have come to it as a change and not from its first read.
    const auto mainState = ui::MainViewState::make(defaults);
    settings->show();
    drain();
    auto* system = settings->findChild<QAbstractButton*>("appearance.system");
    auto* dark = settings->findChild<QAbstractButton*>("appearance.dark");
    ASSERT_NE(dark, nullptr);
    EXPECT_TRUE(system->isChecked());  // nothing stored

    QTest::mouseClick(dark, Qt::LeftButton);
    drain();
    EXPECT_EQ(defaults->stringForKey("appearance"), "dark");
    EXPECT_TRUE(dark->isChecked());
    EXPECT_TRUE(ui::isDark(settings->palette()));
    // The click went only to the settings window; the main window's state learns of it through the
    // shared defaults.
    EXPECT_EQ(*mainState->appearance, "dark");

    // Another window's choice reaches this one.
    mainState->appearance.set("light");
    defaults->setString("appearance", "light");
    drain();
    EXPECT_TRUE(settings->findChild<QAbstractButton*>("appearance.light")->isChecked());
    EXPECT_FALSE(ui::isDark(settings->palette()));

    // A value outside the three checks none and follows the system.
    defaults->setString("appearance", "sepia");
    drain();
    // An unknown stored value must not fall back to checking the system button, even though the
    // colours do follow the system.
    for (const char* name : {"appearance.system", "appearance.light", "appearance.dark"})
        EXPECT_FALSE(settings->findChild<QAbstractButton*>(name)->isChecked()) << name;
    // Compared with the application's own palette, since the dark and light palettes set earlier
    // must both be gone from the window.
    EXPECT_EQ(settings->palette().color(QPalette::Window),
              QApplication::palette().color(QPalette::Window));
}

TEST_F(SettingsWindowTest, CaptionsReadInEveryAppearanceHoweverOftenItChanges) {
    auto settings = window();
    settings->show();
    drain();
    // The order goes through each of the six changes from one appearance to a different one at
    // least once, for example dark to system at step 5 and system to dark at step 6. A caption
    // that keeps a colour from the appearance before it is therefore caught whichever way the
    // switch went.
    const char* const choices[] = {"system", "light", "dark",  "light", "dark",
                                   "system", "dark",  "light", "system"};
    int step = 0;
    for (const char* choice : choices) {
        QTest::mouseClick(settings->findChild<QAbstractButton*>(QString("appearance.") + choice),
                          Qt::LeftButton);
        drain();
        // Contrast is measured on the picture as drawn, not on palette entries, so a label whose
        // style was not refreshed fails even when its palette is right.
        const QImage image = settings->grab().toImage();
        int captions = 0;
        for (ui::CaptionLabel* caption : settings->findChildren<ui::CaptionLabel*>()) {
            // Captions on the tabs behind the current one are not in the picture, and an empty one
            // has no text to measure.
            if (!testing::shownIn(caption, settings.get()) || caption->text().isEmpty()) continue;
            ++captions;
            EXPECT_GE(testing::labelContrast(image, testing::rectInWindow(caption, settings.get())),
                      4.5)
                << caption->objectName().toStdString() << " after switch " << step << " to "
                << choice;
        }
        // Without this lower bound the loop would pass when it found no caption at all.
        EXPECT_GE(captions, 3) << "the General tab's captions are shown";
        // A look at each appearance reached after others.
        if (step >= 3) {
            // Steps 3 to 8 reach each appearance twice under the same file name, so the files left
            // at the end are those of steps 6 (dark), 7 (light) and 8 (system).
            const auto file = std::filesystem::path(DRIVLET_BINARY_DIR) /
                              (std::string("settings-after-switching-") + choice + ".png");
            EXPECT_TRUE(image.save(QString::fromStdString(file.string())));
        }
        ++step;
    }
}

// Escape closes the window from wherever the keyboard is in it, as in the desktop's own
// settings windows; an open drop-down list takes the first Escape for itself.
TEST_F(SettingsWindowTest, EscapeClosesTheWindowFromAnyTab) {
    auto settings = window();
    for (int tab = 0; tab < settings->tabs()->count(); ++tab) {
        SCOPED_TRACE(tab);
        settings->tabs()->setCurrentIndex(tab);
        // Escape closed the window in the previous round, so it is shown and activated again for
        // each tab. The same object is used throughout: closing must hide the window and leave it
        // usable.
        ASSERT_TRUE(testing::showActive(settings.get()));
        drain();
        QWidget* focused = QApplication::focusWidget();
        // The key goes to the widget that has the focus, as a real key press would, because that
        // widget could swallow it before the window sees it. With no focused widget the window
        // itself gets it.
        QTest::keyClick(focused != nullptr ? focused : settings.get(), Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !settings->isVisible(); }, 2000));
    }

    settings->tabs()->setCurrentIndex(1);
    ASSERT_TRUE(testing::showActive(settings.get()));
    auto* picker = settings->findChild<QComboBox*>("multichannelPicker");
    ASSERT_NE(picker, nullptr);
    picker->setFocus();
    picker->showPopup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->view()->isVisible(); }, 2000));
    // An open drop-down list is a popup that takes the keyboard, so the first Escape is sent to
    // the list's view and the second to the picker itself.
    QTest::keyClick(picker->view(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !picker->view()->isVisible(); }, 2000));
    EXPECT_TRUE(settings->isVisible()) << "the first Escape closed only the list";
    QTest::keyClick(picker, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !settings->isVisible(); }, 2000));
}

// The wheel over the SMB choices changes nothing until the user clicks or tabs into one, as in
// the application's other forms; a focused choice takes the wheel.
TEST_F(SettingsWindowTest, TheWheelOverAnUnfocusedChoiceLeavesItsValue) {
    auto settings = window();
    settings->tabs()->setCurrentIndex(1);
    ASSERT_TRUE(testing::showActive(settings.get()));
    drain();
    // Sends one wheel notch towards the user to the middle of a widget. Qt counts 120 units to a
    // notch, and a negative value moves a combo box to its next entry. The event is handed
    // straight to the widget, so the result does not depend on where the real pointer is.
    const auto turn = [](QWidget* over) {
        const QPointF at(over->width() / 2.0, over->height() / 2.0);
        QWheelEvent wheel(at, over->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(over, &wheel);
    };
    for (const char* name : {"multichannelPicker", "networkPreferencePicker"}) {
        SCOPED_TRACE(name);
        auto* picker = settings->findChild<QComboBox*>(name);
        ASSERT_NE(picker, nullptr);
        // With a single entry a wheel turn could change nothing, and both checks below would lose
        // their meaning.
        ASSERT_GT(picker->count(), 1);
        // Strong focus comes by Tab or click only. With wheel focus, the turn itself would focus
        // the picker and then change it.
        EXPECT_EQ(picker->focusPolicy(), Qt::StrongFocus) << "a wheel turn gives it no focus";
        // Moves the focus away first, since showing the tab or the round before may have left it
        // on a picker.
        settings->tabs()->tabBar()->setFocus();
        drain();
        ASSERT_FALSE(picker->hasFocus());
        const int before = picker->currentIndex();
        turn(picker);
        drain();
        EXPECT_EQ(picker->currentIndex(), before) << "an unfocused choice changed under the wheel";

        picker->setFocus();
        drain();
        ASSERT_TRUE(picker->hasFocus());
        // Starts at the first entry so that there is a next one to move to: one notch takes the
        // index from 0 to 1. From the last entry the same turn would change nothing.
        picker->setCurrentIndex(0);
        turn(picker);
        drain();
        EXPECT_EQ(picker->currentIndex(), 1) << "the focused choice takes the wheel";
        picker->setCurrentIndex(before);
    }
}

TEST_F(SettingsWindowTest, UpdateRowFollowsTheController) {
    auto settings = window();
    settings->show();
    drain();
    auto* button = settings->findChild<QPushButton*>("checkForUpdates");
    auto* caption = settings->findChild<QLabel*>("updateCaption");
    // The update controller was built from an empty configuration, so it starts out unavailable
    // and the caption gives the reason.
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(caption->text(), "Signed automatic updates are being prepared.");

    updater.isAvailable.set(true);
    drain();
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(caption->text(),
              "Updates start only when no share operations are running. A downloaded update "
              "finishes installing when Drivlet relaunches or quits.");

    // A message takes the place of the standing caption while it is set, and clearing it brings
    // back the caption that goes with the current availability.
    updater.message.set("Drivlet 2.1 is downloading.");
    drain();
    EXPECT_EQ(caption->text(), "Drivlet 2.1 is downloading.");
    updater.message.set(std::nullopt);
    drain();
    EXPECT_TRUE(caption->text().startsWith("Updates start only"));
}

// The model graph is a test host's, so the row is off, cannot be switched and says why. The other
// states of the row are covered further down with a scripted manager.
TEST_F(SettingsWindowTest, TestHostLoginRowExplainsWhyItIsOff) {
    auto settings = window();
    settings->show();
    drain();
    auto* toggle = settings->findChild<QCheckBox*>("loginToggle");
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(toggle->isEnabled());
    EXPECT_EQ(settings->findChild<QLabel*>("loginStatusText")->text(),
              "Launch at login is disabled in this test copy of Drivlet. Open the installed copy "
              "at /Applications/Drivlet.app to change the real setting.");
    EXPECT_NE(settings->findChild<QWidget*>("mountFolderHelperSettings"), nullptr);
}

// Launch at login's row over a manager the test scripts.
class ScriptedLoginItems final : public LoginItemManaging {
  public:
    LoginItemState status() const override {
        // Counts the reads so that a test can tell when the view refreshed and when it did not.
        // The counter is mutable because status() is const.
        ++statusReads;
        return current;
    }
    std::optional<std::string> statusMessage() const override { return message; }
    // Records the request before it may fail, so a refused change is still counted, and changes
    // the state only on success. As this is a coroutine, the error travels in the task and reaches
    // the code that awaits it. With `failWith` set, setEnabled(false) on a state of
    // requiresApproval leaves that state as it was and `requests` at {false}.
    Task<void> setEnabled(bool enabled) override {
        requests.push_back(enabled);
        if (failWith) throw Error(*failWith);
        current = enabled ? LoginItemState::enabled : LoginItemState::disabled;
        co_return;
    }
    void openSystemSettings() override { ++settingsOpened; }

    LoginItemState current = LoginItemState::disabled;
    std::optional<std::string> message;
    std::optional<std::string> failWith;
    std::vector<bool> requests;
    int settingsOpened = 0;
    mutable int statusReads = 0;
};

// The manager is shared with the controllers made in the tests, so changing its fields scripts
// what the next status read or request will meet.
class LoginSettingsViewTest : public ::testing::Test {
  protected:
    QtMainExecutor executor;
    std::shared_ptr<ScriptedLoginItems> manager = std::make_shared<ScriptedLoginItems>();
};

TEST_F(LoginSettingsViewTest, RowPerState) {
    struct Case {
        LoginItemState state;
        std::optional<std::string> message;
        // What the row must show: the toggle checked, the toggle usable, and the button to the
        // system settings visible.
        bool on, enabled, approval;
        // Without a value the status label must be hidden, not just empty. For notFound the label
        // repeats the manager's message; for unavailable the manager gives none, and the row still
        // has to show a text.
        std::optional<QString> status;
    };
    // clang-format off
    const Case cases[] = {
        {LoginItemState::enabled, std::nullopt, true, true, false, std::nullopt},
        {LoginItemState::disabled, std::nullopt, false, true, false, std::nullopt},
        {LoginItemState::requiresApproval, std::nullopt, true, true, true, std::nullopt},
        {LoginItemState::notFound, "The system has no usable launch-at-login record for this copy yet. Turn this on to register Drivlet; if it fails, open the installed copy at /Applications/Drivlet.app.", false, true, false, "The system has no usable launch-at-login record for this copy yet. Turn this on to register Drivlet; if it fails, open the installed copy at /Applications/Drivlet.app."},
        {LoginItemState::unavailable, std::nullopt, false, false, false, "The system could not determine launch-at-login availability for this copy of Drivlet."},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        manager->current = c.state;
        manager->message = c.message;
        // Each case gets a new controller and view, so the row is built from the scripted state
        // and carries nothing over from the case before.
        LoginSettingsView view(LoginItemController::create(manager), executor);
        // Qt reports a child as visible only when its parents are shown too, so the visibility
        // checks below need the view on screen.
        view.show();
        drain();
        auto* toggle = view.findChild<QCheckBox*>("loginToggle");
        EXPECT_EQ(toggle->isChecked(), c.on);
        EXPECT_EQ(toggle->isEnabled(), c.enabled);
        EXPECT_EQ(view.findChild<QPushButton*>("loginOpenSettings")->isVisible(), c.approval);
        auto* status = view.findChild<QLabel*>("loginStatusText");
        EXPECT_EQ(status->isVisible(), c.status.has_value());
        if (c.status) {
            EXPECT_EQ(status->text(), *c.status);
        }
    }
}

TEST_F(LoginSettingsViewTest, ApprovalSwitchingOffAndAnErrorThatSurvivesWindowSwitches) {
    manager->current = LoginItemState::requiresApproval;
    const auto controller = LoginItemController::create(manager);
    QWidget window;
    // The view sits inside a window, which owns it and deletes it, so that the test can move
    // activation between this window and another.
    auto* view = new LoginSettingsView(controller, executor, &window);
    QWidget other;
    window.show();
    drain();
    view->findChild<QPushButton*>("loginOpenSettings")->click();
    EXPECT_EQ(manager->settingsOpened, 1);

    manager->failWith = "The login item could not be removed.";
    // The toggle shows as on while approval is pending, so this click asks for off. The manager
    // refuses, and the request is recorded all the same.
    view->findChild<QCheckBox*>("loginToggle")->click();  // off
    auto* error = view->findChild<QLabel*>("loginErrorText");
    ASSERT_TRUE(QTest::qWaitFor([&] { return error->isVisible(); }, 2000));
    EXPECT_EQ(manager->requests, std::vector<bool>{false});
    EXPECT_EQ(error->text(), "The login item could not be removed.");

    // Switching windows refreshes on activation only, and keeps the error.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }, 2000));
    drain();
    // Taken after the first activation has settled, so its own reads are already in the count.
    // Switching to the other window must add none.
    const int reads = manager->statusReads;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.isActiveWindow(); }, 2000));
    drain();
    EXPECT_EQ(manager->statusReads, reads);
    // Changes the state behind the view's back; the row can only learn of it by reading again when
    // its window is activated.
    manager->current = LoginItemState::disabled;
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }, 2000));
    drain();
    EXPECT_GT(manager->statusReads, reads);
    EXPECT_FALSE(view->findChild<QCheckBox*>("loginToggle")->isChecked());
    // The refresh updated the toggle to off but must leave the error, which tells of the last
    // change and not of the current state.
    EXPECT_TRUE(error->isVisible());

    // The next change clears it as it starts.
    manager->failWith.reset();
    // The toggle is now off, so this click asks for on, and with `failWith` cleared it succeeds.
    view->findChild<QCheckBox*>("loginToggle")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !error->isVisible(); }, 2000));
    EXPECT_EQ(*controller->state, LoginItemState::enabled);
}

}  // namespace
}  // namespace drivlet
