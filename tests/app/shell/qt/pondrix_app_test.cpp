/*
 * Drives the application object without a tray, over a test model whose clock the tests move by
 * hand, so that launching, waiting and quitting can be followed step by step. The fixture builds
 * the model, and make() connects the application to it through collaborators that record URLs and
 * the start of the services. Tests call the application's entry points or emit the signals of the
 * tray icon and its menu, then look at the windows. Work waits in two places, as tasks on the
 * executor and as posted Qt events, so a test turns whichever it depends on before checking.
 */
#include "app/shell/qt/pondrix_app.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <filesystem>

#include "base/manual_executor.hpp"
#include "model/composition_root.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_folder.hpp"
#include "ui/chooser/host/qt/file_chooser.hpp"

namespace drivlet {
namespace {

class PondrixAppTest : public ::testing::Test {
  protected:
    // The model's clock is the executor's own, handed over as a shared_ptr that owns nothing. The
    // executor therefore has to outlive the graph, and executor.advance moves the model's time
    // too.
    PondrixAppTest() {
        graph = makeTestHostGraph(
            executor, folder.path().string(),
            std::shared_ptr<const Clock>(std::shared_ptr<void>(), &executor.clock()));
    }
    // The application and its windows go first, while the model they use still runs. Deferred
    // deletes are sent by hand as no event loop is left to do it, and the stopped model's last
    // tasks then get 0.05 s.
    ~PondrixAppTest() override {
        app.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        graph.model->stop();
        executor.runUntil([] { return false; }, 0.05);
    }

    // Builds the application without launching it, so a test can look at the state before
    // finishLaunching. URLs are recorded here and do not reach the model.
    void make(bool startHidden = false) {
        AppDelegate::Collaborators c;
        c.model = [this] { return graph.model; };
        c.updater = [this]() -> UpdateController& { return updater; };
        c.makeStandardUpdater = [](UpdateController&) { return nullptr; };
        c.handleControlURL = [this](AppModel&, const std::string& url) { urls.push_back(url); };
        c.isRunningUnitTests = [] { return false; };
        // The application reports through this pointer that the services have started, so the flag
        // has to live as long as the application.
        c.hasStartedServices = &started;
        app =
            std::make_unique<PondrixApp>(executor, std::move(c), PondrixApp::Options{startHidden});
    }

    // The order matters: members are destroyed from the last to the first, so the application goes
    // before the graph, and the graph before the executor and the folder it was built on.
    testing::TemporaryFolder folder{"drivlet-shell-qt"};
    ManualExecutor executor;
    AppModelGraph graph;
    UpdateController updater{json::Json::object()};
    bool started = false;
    std::vector<std::string> urls;
    std::unique_ptr<PondrixApp> app;
};

TEST_F(PondrixAppTest, WithoutATrayTheMainWindowShowsAtLaunchEvenWhenHidden) {
    // The rest holds only without a tray, where a hidden launch has to show the window after all.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "offscreen has no tray";
    make(/*startHidden=*/true);
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    EXPECT_EQ(app->mainWindow(), nullptr);
    ASSERT_TRUE(app->statusItem());
    EXPECT_FALSE(app->statusItem()->icon().isNull()) << "a blank slot would show without one";

    app->finishLaunching();
    EXPECT_TRUE(started);
    // The window is built once the started model has loaded the library and observed the
    // mounts, so that the first control request waits for neither building nor painting it.
    EXPECT_EQ(app->mainWindow(), nullptr);
    ASSERT_TRUE(executor.runUntil([&] { return app->mainWindow() != nullptr; }))
        << graph.model->isLoading.value() << graph.model->hasObservedMounts;
    EXPECT_FALSE(graph.model->isLoading.value());
    EXPECT_TRUE(graph.model->hasObservedMounts);
    QWidget* window = app->mainWindow();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->objectName(), "main");
    EXPECT_EQ(window->windowTitle(), "Drivlet");
    // Its default size, 1180 by 720, as far as this program's 800 x 800 screen holds it beside
    // the window's frame.
    ASSERT_EQ(window->screen()->availableGeometry().size(), QSize(800, 800));
    // The height of 720 fits the screen, but the width of 1180 does not and is cut to 800 less the
    // frame. With a frame 2 wide on each side, for instance, the window would open at 796 by 720.
    const QSize opened(800 - (window->frameGeometry().width() - window->width()), 720);
    EXPECT_EQ(window->size(), opened);
    EXPECT_GE(window->size().width(), window->minimumSizeHint().width());

    // A look at the window as the user sees it.
    QCoreApplication::processEvents();
    // A grab is measured in device pixels, so the comparison of sizes also relies on a display
    // scale of 1.
    const QImage picture = window->grab().toImage();
    EXPECT_EQ(picture.size(), opened);
    // The pictures are for a person to look at; the test itself checks only that they could be
    // saved.
    const auto target = std::filesystem::path(DRIVLET_BINARY_DIR) / "shell-main-window.png";
    EXPECT_TRUE(picture.save(QString::fromStdString(target.string())));
    const auto icon = std::filesystem::path(DRIVLET_BINARY_DIR) / "shell-status-icon.png";
    EXPECT_TRUE(
        PondrixApp::statusIcon().pixmap(64, 64).save(QString::fromStdString(icon.string())));
}

// The mean lightness (0–255) of a shown popup as it is drawn.
int lightnessOf(QWidget* popup) {
    const QImage image = popup->grab().toImage();
    long sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) sum += image.pixelColor(x, y).lightness();
    // The lower bound of 1 avoids a division by zero for an empty picture, which then answers 0
    // and counts as dark.
    return static_cast<int>(sum /
                            std::max(1LL, static_cast<long long>(image.width()) * image.height()));
}

TEST_F(PondrixAppTest, TheMainWindowsMenusAndAlertsTakeItsAppearance) {
    make();
    platform::UserDefaults& defaults = graph.model->mountFolderHelper->defaults();
    app->openMainWindow();
    auto* bar = app->mainWindow()->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    // Going dark, light and dark again tries the change in both directions and leaves the window
    // dark for the alert below.
    for (const char* appearance : {"dark", "light", "dark"}) {
        defaults.setString("appearance", appearance);
        // The changed setting may reach the window through a task and then a Qt event, so both
        // queues are turned, in this order.
        executor.runUntilIdle();
        QCoreApplication::processEvents();
        const bool dark = std::string(appearance) == "dark";
        // The window is checked first, and fatally, since comparing its menus says nothing if it
        // did not change itself. 128 is the middle of the lightness range.
        ASSERT_EQ(app->mainWindow()->palette().color(QPalette::Window).lightness() < 128, dark);
        int menus = 0;
        for (QAction* action : bar->actions()) {
            QMenu* menu = action->menu();
            if (menu == nullptr) continue;
            ++menus;
            // The menu is shown for real, as its colours are judged from the drawn picture and not
            // from its palette.
            menu->popup(app->mainWindow()->mapToGlobal(QPoint(20, 20)));
            QCoreApplication::processEvents();
            const int lightness = lightnessOf(menu);
            EXPECT_EQ(lightness < 128, dark)
                << menu->objectName().toStdString() << " in " << appearance << ": " << lightness;
            if (dark) {
                const auto file = std::filesystem::path(DRIVLET_BINARY_DIR) /
                                  ("shell-" + menu->objectName().toStdString() + "-dark.png");
                menu->grab().save(QString::fromStdString(file.string()));
            }
            menu->hide();
        }
        // Without this count the loop would pass on a menu bar that has no menus.
        EXPECT_EQ(menus, 3) << "Drivlet, View and Help";
    }

    // The alert of a copied report, over the window, in its (dark) appearance.
    auto* copy = bar->findChild<QAction*>("copyDiagnosticInfo");
    ASSERT_NE(copy, nullptr);
    copy->trigger();
    QMessageBox* alert = nullptr;
    // The condition turns Qt's events at each look, so that tasks and widgets both move on while
    // the alert is awaited. The pointer stays null until the alert exists.
    ASSERT_TRUE(executor.runUntil([&] {
        QCoreApplication::processEvents();
        alert = app->mainWindow()->findChild<QMessageBox*>("diagnosticsCopiedAlert");
        return alert != nullptr && alert->isVisible();
    }));
    EXPECT_LT(lightnessOf(alert), 128);
    EXPECT_EQ(alert->windowModality(), Qt::ApplicationModal);
    alert->close();
}

TEST_F(PondrixAppTest, ClosingDestroysTheWindowAndOpeningBuildsOrRaisesTheOne) {
    make();
    app->openMainWindow();
    // A QPointer becomes null when its widget is destroyed, which lets the test tell a destroyed
    // window from one that is only hidden.
    QPointer<QWidget> first = app->mainWindow();
    ASSERT_TRUE(first);
    app->openMainWindow();
    EXPECT_EQ(app->mainWindow(), first.data()) << "one main window, brought forward";

    first->close();
    // Closing leaves the destruction to a deferred delete, and without a running event loop it
    // happens only when sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first) << "closing destroys the window and its state";
    EXPECT_EQ(app->mainWindow(), nullptr);
    EXPECT_TRUE(app->statusItem()) << "the tray icon stays";

    app->openMainWindow();
    ASSERT_TRUE(app->mainWindow());
    EXPECT_TRUE(app->mainWindow()->isVisible());

    // The settings follow the same rule as the main window: a second request must give the window
    // that is already open.
    app->openSettings();
    QPointer<QWidget> settings = app->settingsWindow();
    ASSERT_TRUE(settings);
    app->openSettings();
    EXPECT_EQ(app->settingsWindow(), settings.data());
    EXPECT_TRUE(settings->isVisible());
    EXPECT_EQ(settings->windowTitle(), "Drivlet Settings");
    const QImage picture = settings->grab().toImage();
    EXPECT_GE(picture.width(), 480);
    const auto target = std::filesystem::path(DRIVLET_BINARY_DIR) / "shell-settings-window.png";
    EXPECT_TRUE(picture.save(QString::fromStdString(target.string())));
}

TEST_F(PondrixAppTest, TheWindowsFirstShowingStartsTheServicesInATask) {
    make();
    app->openMainWindow();
    EXPECT_FALSE(started) << "the start runs in a task, not inside the showing";
    // Runs the queued start; until then the flag must still be false.
    executor.runUntilIdle();
    EXPECT_TRUE(started);
    EXPECT_TRUE(graph.model->polling);
}

TEST_F(PondrixAppTest, TheMenusFirstShowingStartsTheServicesInATask) {
    make();
    // Emitting the signal by hand stands for the menu's first showing without putting a popup on
    // the screen.
    Q_EMIT app->statusMenu()->aboutToShow();
    EXPECT_FALSE(started);
    executor.runUntilIdle();
    EXPECT_TRUE(started);
}

TEST_F(PondrixAppTest, AClickOnTheTrayIconOpensItsMenuAsARightClickDoes) {
    make(/*startHidden=*/true);
    QSystemTrayIcon* item = app->statusItem();
    QMenu* menu = app->statusMenu();
    // Double and middle clicks are tried first, while the menu is closed, so that a menu opened by
    // either would be noticed.
    Q_EMIT item->activated(QSystemTrayIcon::DoubleClick);
    Q_EMIT item->activated(QSystemTrayIcon::MiddleClick);
    EXPECT_FALSE(menu->isVisible());

    Q_EMIT item->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(menu->isVisible());
    executor.runUntilIdle();
    EXPECT_TRUE(started) << "the menu's first showing starts the services";
    QCoreApplication::processEvents();
    ASSERT_FALSE(menu->actions().isEmpty());
    EXPECT_EQ(menu->actions().front()->text(), "Open Drivlet");

    // The same signal closes the menu when it is open, and neither click may open the main window.
    Q_EMIT item->activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(menu->isVisible()) << "a second click closes it";
    EXPECT_EQ(app->mainWindow(), nullptr);
}

// While a file chooser is up the tray takes no input, whichever way a click comes: a click on
// the icon opens no menu, and an item of a menu the panel shows itself (over the session bus,
// whose clicks come as the item's trigger, past every input filter) does nothing. Once the
// chooser has gone, both work again.
TEST_F(PondrixAppTest, TheTrayTakesNoInputWhileAFileChooserIsUp) {
    make(/*startHidden=*/true);
    QSystemTrayIcon* item = app->statusItem();
    QMenu* menu = app->statusMenu();
    // The menu is taken through its first showing before its items are looked up by their text.
    // The same two actions are triggered later, one of them again after the chooser has gone.
    Q_EMIT menu->aboutToShow();
    executor.runUntilIdle();
    QCoreApplication::processEvents();
    const auto titled = [&](const QString& text) -> QAction* {
        for (QAction* action : menu->actions())
            if (action->text() == text) return action;
        return nullptr;
    };
    QAction* open = titled("Open Drivlet");
    QAction* settings = titled("Settings…");
    ASSERT_TRUE(open && settings);

    ui::useFileChooserProgram(QStringLiteral(DRIVLET_STAND_IN_CHOOSER));
    const testing::ScopedEnvironment driven("DRIVLET_STAND_IN_CHOOSER", "cancel-after=1500");
    bool upMeanwhile = false;
    // Both flags start at the value that fails the test, so a timer that did not fire cannot pass
    // for an icon that took no click.
    bool menuMeanwhile = true;
    // runFileChooser blocks until the chooser has gone, so the clicks have to come from a timer
    // that fires inside its wait. At 500 ms the chooser, which cancels by itself later, should
    // still be up, and upMeanwhile confirms it.
    QTimer::singleShot(500, [&] {
        upMeanwhile = ui::fileChooserIsUp();
        Q_EMIT item->activated(QSystemTrayIcon::Trigger);
        menuMeanwhile = menu->isVisible();
        open->trigger();
        settings->trigger();
    });
    ui::FileChooserRequest request;
    request.kind = ui::FileChooserRequest::Kind::openFile;
    request.startFolders = {folder.path().string()};
    EXPECT_EQ(ui::runFileChooser(nullptr, request), std::nullopt);
    ui::useFileChooserProgram(QString());
    // Runs whatever the two triggers may have queued; without it a window that was merely late
    // would go unnoticed by the checks below.
    executor.runUntilIdle();

    EXPECT_TRUE(upMeanwhile) << "the test shows nothing: no chooser was up";
    EXPECT_FALSE(menuMeanwhile) << "the icon's click opened the menu";
    EXPECT_EQ(app->mainWindow(), nullptr) << "the menu's Open Drivlet acted";
    EXPECT_EQ(app->settingsWindow(), nullptr) << "the menu's Settings… acted";

    // The same click and the same action must work now, which shows that the refusal was tied to
    // the chooser and did not outlast it.
    Q_EMIT item->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(menu->isVisible());
    menu->hide();
    open->trigger();
    executor.runUntilIdle();
    EXPECT_NE(app->mainWindow(), nullptr);
}

TEST_F(PondrixAppTest, URLsWaitForTheEndOfLaunchingAndNeverOpenTheWindow) {
    make(/*startHidden=*/true);
    // URLs from the command line and from a later copy wait together, and finishLaunching hands
    // them on in the order they came: A, then B and C. They are there as soon as it returns,
    // before the executor has run.
    app->openURLs({"drivlet://connect?share=A"});
    app->receiveFromLaterCopy({"drivlet://connect?share=B", "drivlet://connect?share=C"});
    EXPECT_TRUE(urls.empty());
    EXPECT_EQ(app->mainWindow(), nullptr);

    app->finishLaunching();
    EXPECT_EQ(urls,
              (std::vector<std::string>{"drivlet://connect?share=A", "drivlet://connect?share=B",
                                        "drivlet://connect?share=C"}));
    // This window comes from the launch without a tray, not from the URLs. It is closed so that
    // the next check can tell whether URL D opens one.
    ASSERT_TRUE(executor.runUntil([&] { return app->mainWindow() != nullptr; }));
    app->mainWindow()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    app->receiveFromLaterCopy({"drivlet://connect?share=D"});
    EXPECT_EQ(urls.back(), "drivlet://connect?share=D");
    EXPECT_EQ(app->mainWindow(), nullptr) << "a URL must not bring the window forward";

    // An empty list is what a later copy sends when it was started without URLs.
    app->receiveFromLaterCopy({});
    ASSERT_NE(app->mainWindow(), nullptr) << "a launch without URLs brings the window back";
    EXPECT_TRUE(app->mainWindow()->isVisible());
}

// A model that does not get ready keeps the launch's window waiting no longer than
// windowWaitSeconds; opening the window meanwhile ends the wait.
TEST_F(PondrixAppTest, TheLaunchWindowWaitsForTheModelOnlySoLong) {
    for (const bool openedMeanwhile : {false, true}) {
        SCOPED_TRACE(openedMeanwhile ? "opened meanwhile" : "left waiting");
        // Both rounds share the flag and the model. The flag is cleared for the new application,
        // and the model, stopped in the first round, must be polling again after the launch.
        started = false;
        make();
        app->finishLaunching();
        ASSERT_TRUE(graph.model->polling);
        graph.model->stop();  // it never loads nor observes now
        // Lets the stopped model's remaining tasks finish, so that none of them can make it ready
        // during the wait.
        executor.runUntil([] { return false; }, 0.05);
        EXPECT_EQ(app->mainWindow(), nullptr);
        if (openedMeanwhile) {
            app->openMainWindow();
            ASSERT_NE(app->mainWindow(), nullptr);
            // Closed again at once, so that a window seen at the end could only come from a wait
            // that was still going on.
            app->mainWindow()->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        // The two steps fall on either side of the limit: first 0.1 s short of it, where no window
        // may show yet, then 0.2 s further and so past it.
        executor.advance(PondrixApp::windowWaitSeconds - 0.1);
        EXPECT_EQ(app->mainWindow(), nullptr);
        executor.advance(0.2);
        EXPECT_EQ(app->mainWindow() != nullptr, !openedMeanwhile)
            << "a closed window stays closed once the wait has ended";
        // Needed before the next round: make() builds the new application before its assignment
        // lets go of the old one, so without this two would exist at once.
        app.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(PondrixAppTest, QuittingStopsTheModelThroughTheDelegate) {
    make();
    app->finishLaunching();
    ASSERT_TRUE(graph.model->polling);
    // Remembered so that the stop can be counted: the quit must raise the number by exactly one.
    const auto generation = graph.model->lifecycleGeneration;
    // The loop's end, as a quit from anywhere reaches it.
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    // The quit is posted through a timer because one requested before exec starts would be lost.
    // Once exec returns, the model must have stopped already, without the fixture's help.
    QCoreApplication::exec();
    EXPECT_FALSE(graph.model->polling);
    EXPECT_EQ(graph.model->lifecycleGeneration, generation + 1);
}

// A window that refuses to close, as a sheet does while its work runs.
class BusyWindow final : public QWidget {
  protected:
    // An ignored close event leaves the window open, which would hold up a quit that asked the
    // windows first.
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

// A quit (the menu's Quit, as SIGTERM's) ends the loop at once whatever the windows say to their
// close: a sheet at work, which ignores it, never keeps the application running.
TEST_F(PondrixAppTest, AQuitEndsTheLoopAtOnceWhileAWindowRefusesToClose) {
    make();
    app->finishLaunching();
    // Declared after the application was launched and local to the test, so it is destroyed before
    // the fixture takes the application down.
    BusyWindow busy;
    busy.show();
    // Runs in the loop's first turn, when there is a loop to end.
    QTimer::singleShot(0, [this] { app->terminate(); });
    // Only a lost quit meets this: the loop ends within its next turn otherwise.
    bool lost = false;
    // Keeps a lost quit from hanging the test: after 3 s it ends the loop with code 1, where the
    // quit itself gives 0, so the exit code and the flag both show which of the two ended it.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&lost] {
        lost = true;
        QCoreApplication::exit(1);
    });
    guard.start(3000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(lost) << "the quit was lost";
    EXPECT_FALSE(graph.model->polling);
}

}  // namespace
}  // namespace drivlet
