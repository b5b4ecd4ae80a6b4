// Drivlet's wait for a file chooser as a user meets it beside a volume that stopped answering (its
// server reads each request and never answers): the bundle's chooser program over Drivlet's main
// window on an X server with a window manager (pictures.ChooserWaitsUnderAWindowManager runs these
// through with_window_manager.sh, as root in a mount namespace of their own; elsewhere they skip),
// driven by real X input through xdotool.
//
// A chooser always shows, whatever its start folder's volume does, and on a display however slow;
// nothing it does waits in a volume that does not answer: it lists the other folders beside one,
// a path typed through one never holds it, and it ends at once when closed, leaving the volume
// free to be unmounted; a chooser whose main thread a volume holds anyway is ended by Drivlet,
// which says why; Drivlet ends no X client but its own chooser's; and the chooser stays above the
// sheet it was opened from, with Drivlet's icon.

#include <gtest/gtest.h>
#include <linux/fuse.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pictures/chooser_on_screen_fixture.hpp"
#include "support/delaying_x_proxy.hpp"
#include "support/fuse_test_server.hpp"
#include "support/scoped_environment.hpp"
#include "ui/chooser/host/chooser_leftovers.hpp"

namespace drivlet::testing {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The client windows as the window manager stacks them, lowest first.
std::vector<unsigned long> stacking() {
    const XQuestions x;
    if (!x.connected()) return {};
    const std::vector<std::uint32_t> ids =
        x.cardinals(x.root(), x.atom("_NET_CLIENT_LIST_STACKING"));
    return {ids.begin(), ids.end()};
}

class ChooserWaitsOnScreen : public ChooserOnScreenFixture {
  protected:
    ChooserWaitsOnScreen() : ChooserOnScreenFixture("drivlet-chooser-waits") {}

    void fillHome() override { fs::create_directories(home / "Shares" / "Stuck"); }

    void TearDown() override {
        stopChoosers();
        volume.stop();
        if (waitingLook.joinable()) waitingLook.join();
        // A menu a late click opened runs a loop of its own, which would wait for a person.
        QTimer closeMenus;
        QObject::connect(&closeMenus, &QTimer::timeout, [] {
            if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        });
        closeMenus.start(50);
        pumpFor(200);
        closeMenus.stop();
        closeWindow();
    }

    // Should a step never be reached, everything that could hold the application's waits goes:
    // the volume (whatever waits in it ends), the choosers, and any message shown. The test then
    // fails with what it saw, instead of hanging.
    void letEverythingGoAfter(int milliseconds) {
        watchdog.setSingleShot(true);
        QObject::disconnect(&watchdog, nullptr, nullptr, nullptr);
        QObject::connect(&watchdog, &QTimer::timeout, [this] {
            volume.stop();
            stopChoosers();
            if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
            if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        });
        watchdog.start(milliseconds);
    }

    // Runs the steps (for a minute at most), everything let go after `letGoAfter` ms; how many
    // were done.
    std::size_t runWatched(const std::vector<std::function<bool()>>& steps, int letGoAfter) {
        letEverythingGoAfter(letGoAfter);
        std::size_t reached = 0;
        runSteps(steps, 60'000, &reached);
        watchdog.stop();
        return reached;
    }

    // The steps that open the share editor on a share whose Local path is `path` and click its
    // Choose Folder…; `sheet` learns the editor.
    std::vector<std::function<bool()>> chooseFolderFor(const std::string& path,
                                                       QPointer<QDialog>* sheet) {
        return {
            [this, path] {
                Share share(Uuid::random(), "Media", "nas.local", "Media", "alice", "", false);
                share.mountAtPath = path;
                state().editor.set(ui::Editor::share(share, true, std::set<Uuid>{}));
                return true;
            },
            [this, sheet] { return (*sheet = shownSheet()) != nullptr; },
            pause(800),
            [sheet] {
                auto* location = (*sheet)->findChild<QComboBox*>(QStringLiteral("mountLocation"));
                if (location->currentIndex() != 1) {
                    location->setCurrentIndex(1);
                    Q_EMIT location->activated(1);
                }
                return true;
            },
            pause(300),
            [sheet] {
                auto* button = (*sheet)->findChild<QPushButton*>(QStringLiteral("chooseFolder"));
                (*sheet)
                    ->findChild<QScrollArea*>(QStringLiteral("form"))
                    ->ensureWidgetVisible(button);
                return button->isVisible();
            },
            pause(300),
            [sheet] {
                clickAt(
                    centreOf((*sheet)->findChild<QPushButton*>(QStringLiteral("chooseFolder"))));
                return true;
            }};
    }

    // The steps that open the export sheet and click its Export…; `sheet` learns the sheet.
    std::vector<std::function<bool()>> chooseExportFor(QPointer<QDialog>* sheet) {
        return {[this] {
                    state().editor.set(ui::Editor::exportLibrary());
                    return true;
                },
                [this, sheet] { return (*sheet = shownSheet()) != nullptr; }, pause(800),
                [sheet] {
                    clickAt(centreOf((*sheet)->findChild<QPushButton*>(QStringLiteral("export"))));
                    return true;
                }};
    }

    // The steps that take the sheet down once its chooser has gone, and wait for it to go.
    std::vector<std::function<bool()>> closeSheetOnceChooserGone(QPointer<QDialog>* sheet) {
        return {[] { return !ui::fileChooserIsUp(); },
                [sheet] {
                    if (*sheet) (*sheet)->reject();
                    return true;
                },
                [this] { return shownSheet() == nullptr; }};
    }

    // Export…'s chooser, a path typed into its name field through the volume at Shares/Stuck,
    // which does not answer, and Escape pressed (see the tests that call this).
    void typeAPathThroughTheStuckVolume() {
        const std::string stuck = (home / "Shares" / "Stuck").string();
        QPointer<QDialog> sheet;
        std::optional<Steady::time_point> escaped;
        long long closedAfter = -1;
        QString told;
        std::vector<std::function<bool()>> steps = chooseExportFor(&sheet);
        steps.insert(
            steps.end(),
            {[&] { return shownChooser() != 0; }, pause(1000),
             [&] {
                 xdo("windowactivate --sync " + std::to_string(shownChooser()));
                 xdo("key --clearmodifiers ctrl+a");
                 xdo("type --delay 30 '" + stuck + "/Inside/Mine.json'");
                 return true;
             },
             pause(1000),
             [&] {
                 // Unless Drivlet has ended it by now.
                 if (const unsigned long chooser = shownChooser(); chooser != 0) {
                     xdo("windowactivate --sync " + std::to_string(chooser));
                     xdo("key --clearmodifiers Escape");
                 }
                 escaped = Steady::now();
                 return true;
             },
             [&] {
                 // The chooser closes; or Drivlet ends it and says why.
                 if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                     told = box->text();
                     box->close();
                 }
                 if (ui::fileChooserIsUp()) return false;
                 closedAfter = millisecondsSince(*escaped);
                 return true;
             },
             [&] {
                 if (sheet) sheet->reject();
                 return true;
             },
             [&] { return shownSheet() == nullptr; }});
        const std::size_t reached = runWatched(steps, 30'000);
        const bool done = reached == steps.size();
        // The volume answers now, everything it held included.
        volume.answerHeld();
        pumpFor(2000);

        ASSERT_TRUE(done) << "stopped at step " << reached;
        RecordProperty("typedChooserClosedAfterMs", std::to_string(closedAfter));
        EXPECT_GE(closedAfter, 0);
        if (told.isEmpty()) {
            EXPECT_LE(closedAfter, 1000)
                << "Escape closed the chooser " << closedAfter << " ms late";
        } else {
            EXPECT_EQ(told.toStdString(), ui::chooserHeldText);
            EXPECT_LE(closedAfter, 5000) << closedAfter << " ms";
        }
        const std::multiset<std::uint32_t> asked = volume.opcodesReadAt(stuck);
        for (const std::uint32_t writing : {FUSE_CREATE, FUSE_MKNOD, FUSE_MKDIR, FUSE_WRITE,
                                            FUSE_RENAME, FUSE_RENAME2, FUSE_SETATTR})
            EXPECT_EQ(asked.count(writing), 0u) << "request " << writing << " reached the volume";
        EXPECT_FALSE(model->notice.value()) << *model->notice.value();
    }

    // The bundle's chooser runs as the ordinary account 65534 from now on (with a runtime folder
    // of its own), and may read the test's home.
    void chooseAsAnOrdinaryAccount() {
        const std::string runtime = scratch / "runtime";
        fs::create_directory(runtime);
        ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0) << std::strerror(errno);
        ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
        const std::string asAccount = scratch / "as-account";
        std::ofstream(asAccount) << "#!/bin/sh\nexport XDG_RUNTIME_DIR='" << runtime
                                 << "'\nexec setpriv --reuid=65534 --regid=65534 --clear-groups '"
                                 << DRIVLET_BINARY_DIR
                                 << "/Drivlet.app/Contents/Helpers/DrivletFileChooser' \"$@\"\n";
        ASSERT_EQ(::chmod(asAccount.c_str(), 0755), 0);
        for (fs::path folder = home; folder != scratch.path().parent_path();
             folder = folder.parent_path())
            ASSERT_EQ(::chmod(folder.c_str(), 0755), 0) << folder;
        asAnOrdinaryAccount.emplace("DRIVLET_TEST_CHOOSER", asAccount);
    }

    // Another program's look into the top folder of the volume at `mountPoint`, which waits there
    // until the volume goes (the test's end at the latest); whether it waits there now.
    bool lookWaitingIn(const std::string& mountPoint) {
        const int before = volume.requestsHeld();
        waitingLook = std::thread([path = mountPoint + "/Inside"] {
            struct stat status {};
            ::stat(path.c_str(), &status);
        });
        return pumpUntil([&] { return volume.requestsHeld() > before; });
    }

    // Whether a test runs the bundle's chooser under the account it may (an ordinary account
    // needs setpriv).
    static bool maySwitchAccounts() { return std::system("command -v setpriv >/dev/null") == 0; }

    FuseTestServer volume;
    QTimer watchdog;
    std::optional<ScopedEnvironment> asAnOrdinaryAccount;
    std::thread waitingLook;
};

// Choose Folder… with a Local path inside a volume that does not answer, and Export… whose last
// folder is on such a volume: the chooser shows as soon as one whose start folder answers does
// on this machine now (well before a look at the start folder could be given up on), never waits
// in the volume itself, and closes as any chooser does.
TEST_F(ChooserWaitsOnScreen, AChooserWhoseStartFolderDoesNotAnswerShowsAtOnce) {
    if (!inOwnMountNamespace()) GTEST_SKIP() << "needs root in a mount namespace of its own";
    const std::string stuck = (home / "Shares" / "Stuck").string();
    const std::string exports = (home / "Exports").string();
    QPointer<QDialog> sheet;
    // How long a chooser whose start folder answers takes to show here, now.
    long long answeringShownAfter = -1;
    {
        std::optional<Steady::time_point> clicked;
        std::vector<std::function<bool()>> steps =
            chooseFolderFor((home / "Documents" / "Media").string(), &sheet);
        steps.back() = [last = steps.back(), &clicked] {
            clicked = Steady::now();
            return last();
        };
        steps.insert(steps.end(), {[&] {
                                       if (shownChooser() == 0) return false;
                                       answeringShownAfter = millisecondsSince(*clicked);
                                       return true;
                                   },
                                   pause(300),
                                   [this] {
                                       cancelChooser();
                                       return true;
                                   }});
        const std::vector<std::function<bool()>> closing = closeSheetOnceChooserGone(&sheet);
        steps.insert(steps.end(), closing.begin(), closing.end());
        const std::size_t reached = runWatched(steps, 30'000);
        ASSERT_EQ(reached, steps.size()) << "a chooser whose start folder answers did not show";
    }
    // Waiting for the look at the start folder would add its two seconds to that.
    const long long showsWithin = std::max<long long>(2000, answeringShownAfter + 1500);
    struct Case {
        std::string name;
        // What comes before: the folder's volume goes silent at the end of it.
        std::vector<std::function<bool()>> before;
        std::string silent;
        std::vector<std::function<bool()>> open;
    };
    std::vector<Case> cases;
    cases.push_back({"Choose Folder…", {}, stuck, chooseFolderFor(stuck + "/Media", &sheet)});
    // A name in the folder chosen for an export first, through the chooser as the user gives it
    // (whatever the export then makes of it, the next Export… starts in that folder).
    std::vector<std::function<bool()>> exportFirst = chooseExportFor(&sheet);
    exportFirst.insert(exportFirst.end(),
                       {[this] { return shownChooser() != 0; }, pause(1500),
                        [this, exports] {
                            xdo("windowactivate --sync " + std::to_string(shownChooser()));
                            xdo("key --clearmodifiers ctrl+a");
                            xdo("type --delay 10 '" + exports + "/First.json'");
                            xdo("key --clearmodifiers Return");
                            return true;
                        },
                        [this] {
                            if (ui::fileChooserIsUp()) return false;
                            if (QDialog* shown = shownSheet()) shown->reject();
                            return true;
                        },
                        [this] { return shownSheet() == nullptr; }});
    cases.push_back({"Export…", exportFirst, exports, chooseExportFor(&sheet)});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sheet = nullptr;
        letEverythingGoAfter(30'000);
        std::size_t reachedBefore = 0;
        const bool ready = runSteps(c.before, 60'000, &reachedBefore);
        watchdog.stop();
        ASSERT_TRUE(ready) << "the steps before stopped at step " << reachedBefore;
        ASSERT_TRUE(volume.mount(c.silent)) << std::strerror(errno);
        const std::size_t before = choosers().size();
        std::optional<Steady::time_point> clicked;
        long long shownAfter = -1;
        bool chooserReachedIt = false;
        std::vector<std::function<bool()>> steps = c.open;
        steps.back() = [last = steps.back(), &clicked] {
            clicked = Steady::now();
            return last();
        };
        steps.insert(steps.end(),
                     {[&] {
                          if (choosers().size() <= before || shownChooser() == 0) return false;
                          shownAfter = millisecondsSince(*clicked);
                          return true;
                      },
                      // Long enough for any look at the start folder to have reached the volume.
                      pause(3500),
                      [&] {
                          chooserReachedIt = volume.requesters().contains(choosers().back());
                          cancelChooser();
                          return true;
                      }});
        const std::vector<std::function<bool()>> closing = closeSheetOnceChooserGone(&sheet);
        steps.insert(steps.end(), closing.begin(), closing.end());
        const std::size_t reached = runWatched(steps, 15'000);
        const bool done = reached == steps.size();

        ASSERT_TRUE(done) << "stopped at step " << reached;
        ASSERT_TRUE(clicked);
        RecordProperty(c.name == "Export…" ? "exportShownAfterMs" : "folderShownAfterMs",
                       std::to_string(shownAfter));
        EXPECT_GE(shownAfter, 0);
        EXPECT_LE(shownAfter, showsWithin)
            << "the chooser showed " << shownAfter << " ms after the click, one whose start "
            << "folder answers " << answeringShownAfter << " ms";
        EXPECT_FALSE(chooserReachedIt) << "the chooser itself waits in the silent volume";
        EXPECT_GT(volume.requestsHeld(), 0) << "nobody asked whether the volume answers";
        stopChoosers();
    }
}

// A chooser whose main thread a volume holds anyway (the stand-in chooser looks into the silent
// volume through the folder as it was before it covered anything): Drivlet sees it held, ends it
// within a few seconds, takes its frozen window away and says why; the window takes clicks again.
// When the volume answers later, nothing the chooser held is carried out.
TEST_F(ChooserWaitsOnScreen, AChooserHeldByAVolumeIsEndedAndTheUserToldWhy) {
    if (!inOwnMountNamespace()) GTEST_SKIP() << "needs root in a mount namespace of its own";
    const std::string stuck = (home / "Shares" / "Stuck").string();
    ASSERT_TRUE(volume.mount(stuck)) << std::strerror(errno);
    const ScopedEnvironment standIn("DRIVLET_TEST_CHOOSER", DRIVLET_STAND_IN_CHOOSER);
    const ScopedEnvironment holding("DRIVLET_STAND_IN_CHOOSER", "hold=" + stuck);
    auto* more = window->findChild<QToolButton*>(QStringLiteral("moreActionsButton"));
    unsigned long chooserWindow = 0;
    pid_t pid = 0;
    std::optional<Steady::time_point> heldSince;
    long long endedAfter = -1;
    char stateAfterEnd = 0;
    QString told;
    bool windowGone = false, menuOpens = false;
    std::vector<std::function<bool()>> steps = chooseImport();
    steps.insert(steps.end(),
                 {[&] { return (chooserWindow = shownChooser()) != 0; },
                  [&] {
                      pid = choosers().back();
                      if (!volume.requesters().contains(pid)) return false;
                      heldSince = Steady::now();
                      return true;
                  },
                  [&] {
                      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                      if (box == nullptr) return false;
                      endedAfter = millisecondsSince(*heldSince);
                      stateAfterEnd = mainThreadState(pid);
                      windowGone = !xWindowViewable(chooserWindow);
                      told = box->text();
                      box->close();
                      return true;
                  },
                  [&] {
                      clickAt(centreOf(more));
                      return true;
                  },
                  [&] {
                      auto* menu = window->findChild<QMenu*>(QStringLiteral("moreActionsMenu"));
                      menuOpens = menu->isVisible();
                      if (!menuOpens && millisecondsSince(*heldSince) < 15'000) return false;
                      menu->hide();
                      return true;
                  }});
    const std::size_t reached = runWatched(steps, 30'000);
    const bool done = reached == steps.size();
    // The volume answers after all: the held chooser, killed, ends without a word more.
    volume.answerHeld();
    const bool gone = pumpUntil([&] { return !running(pid); }, 10'000);
    pumpFor(500);

    ASSERT_TRUE(done) << "stopped at step " << reached;
    RecordProperty("heldChooserEndedAfterMs", std::to_string(endedAfter));
    EXPECT_GE(endedAfter, 0);
    EXPECT_LE(endedAfter, 5000) << "Drivlet ended the held chooser " << endedAfter << " ms late";
    EXPECT_EQ(stateAfterEnd, 'D') << "the chooser's main thread was not held in the volume";
    EXPECT_EQ(told.toStdString(), ui::chooserHeldText);
    EXPECT_TRUE(windowGone) << "the held chooser's window stayed on the screen";
    EXPECT_TRUE(menuOpens) << "the window took no click after the chooser was ended";
    EXPECT_TRUE(gone) << "the chooser lived on once the volume answered";
    EXPECT_FALSE(state().editor.value()) << "the held chooser's import ran";
}

// The chooser's X client ends, and another program connects at once and is handed the same
// resources, the chooser's window number among them, which it shows. Drivlet, done waiting,
// takes no window down but its own chooser's: that program's connection lives on.
TEST_F(ChooserWaitsOnScreen, AClientThatTookTheDeadChoosersWindowLivesOn) {
    xcb_connection_t* taker = nullptr;
    std::vector<xcb_connection_t*> others;
    unsigned long chooserWindow = 0;
    bool taken = false, stillConnected = false, windowStillThere = false;
    std::string why;
    std::vector<std::function<bool()>> steps = chooseImport();
    steps.insert(
        steps.end(),
        {[&] { return (chooserWindow = shownChooser()) != 0; }, pause(1000),
         // One step, which the application's wait does not interleave with: the chooser ends
         // and its window's number goes to another client before Drivlet looks again.
         [&] {
             const auto window = static_cast<xcb_window_t>(chooserWindow);
             xcb_connection_t* watcher = xcb_connect(nullptr, nullptr);
             ::kill(choosers().back(), SIGKILL);
             const Steady::time_point giveUp = Steady::now() + 5s;
             for (;;) {
                 xcb_generic_error_t* error = nullptr;
                 std::free(xcb_get_window_attributes_reply(
                     watcher, xcb_get_window_attributes(watcher, window), &error));
                 const bool gone = error != nullptr;
                 std::free(error);
                 if (gone) break;
                 if (Steady::now() > giveUp) {
                     why = "the chooser's window outlived its process";
                     xcb_disconnect(watcher);
                     return true;
                 }
                 std::this_thread::sleep_for(5ms);
             }
             xcb_disconnect(watcher);
             for (int tries = 0; tries < 40 && taker == nullptr; ++tries) {
                 xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
                 const xcb_setup_t* setup = xcb_get_setup(connection);
                 if (xcb_connection_has_error(connection) == 0 &&
                     (window & ~setup->resource_id_mask) == setup->resource_id_base)
                     taker = connection;
                 else
                     others.push_back(connection);
             }
             if (taker == nullptr) {
                 why = "no client was handed the chooser's resources";
                 return true;
             }
             const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(taker)).data;
             const std::uint32_t overrideRedirect = 1;
             xcb_generic_error_t* error = xcb_request_check(
                 taker, xcb_create_window_checked(
                            taker, XCB_COPY_FROM_PARENT, window, screen->root, 10, 10, 200, 150, 0,
                            XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                            XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect));
             if (error == nullptr)
                 error = xcb_request_check(taker, xcb_map_window_checked(taker, window));
             taken = error == nullptr;
             if (!taken) why = "the chooser's window number could not be taken";
             std::free(error);
             return true;
         },
         [&] { return !ui::fileChooserIsUp(); }, pause(1000),
         [&] {
             if (taker == nullptr) return true;
             xcb_generic_error_t* error = nullptr;
             xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                 taker, xcb_get_window_attributes(taker, static_cast<xcb_window_t>(chooserWindow)),
                 &error);
             windowStillThere = attributes != nullptr;
             std::free(attributes);
             std::free(error);
             stillConnected = xcb_connection_has_error(taker) == 0;
             return true;
         }});
    const std::size_t reached = runWatched(steps, 20'000);
    const bool done = reached == steps.size();
    for (xcb_connection_t* other : others) xcb_disconnect(other);
    if (taker != nullptr) xcb_disconnect(taker);

    ASSERT_TRUE(done) << "stopped at step " << reached;
    ASSERT_TRUE(taken) << why;
    EXPECT_TRUE(stillConnected) << "Drivlet ended another program's X client";
    EXPECT_TRUE(windowStillThere);
}

// With Export… or Choose Folder… up over its sheet, a click on the sheet (its Cancel, which shows
// beside the chooser) is dropped, and the chooser stays above the sheet, Drivlet's icon on it.
TEST_F(ChooserWaitsOnScreen, AClickOnTheSheetLeavesItsChooserAboveItWithDrivletsIcon) {
    QPointer<QDialog> sheet;
    const struct {
        std::string name;
        std::vector<std::function<bool()>> open;
    } cases[] = {
        {"Export…", chooseExportFor(&sheet)},
        {"Choose Folder…", chooseFolderFor((home / "Documents" / "Media").string(), &sheet)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sheet = nullptr;
        const std::size_t before = choosers().size();
        unsigned long chooser = 0;
        long long above = 0;
        // The icon's words: its width and height, then its pixels.
        std::size_t icon = 0;
        bool sheetOpen = false;
        std::vector<std::function<bool()>> steps = c.open;
        steps.insert(
            steps.end(),
            {[&] { return choosers().size() > before && (chooser = shownChooser()) != 0; },
             pause(1000),
             [&] {
                 clickAt(centreOf(sheet->findChild<QPushButton*>(QStringLiteral("cancel"))));
                 return true;
             },
             pause(1000),
             [&] {
                 const std::vector<unsigned long> order = stacking();
                 const auto chooserAt = std::find(order.begin(), order.end(), chooser);
                 const auto sheetAt = std::find(order.begin(), order.end(),
                                                static_cast<unsigned long>(sheet->winId()));
                 if (chooserAt != order.end() && sheetAt != order.end())
                     above = chooserAt - sheetAt;
                 const XQuestions x;
                 icon =
                     x.cardinals(static_cast<xcb_window_t>(chooser), x.atom("_NET_WM_ICON")).size();
                 cancelChooser();
                 return true;
             },
             [&] { return !ui::fileChooserIsUp(); }, pause(300),
             [&] {
                 sheetOpen = sheet && sheet->isVisible();
                 if (sheet) sheet->reject();
                 return true;
             },
             [&] { return shownSheet() == nullptr; }});
        const std::size_t reached = runWatched(steps, 30'000);
        const bool done = reached == steps.size();

        ASSERT_TRUE(done) << "stopped at step " << reached;
        EXPECT_GT(above, 0) << "the sheet stands above its chooser";
        EXPECT_GT(icon, 2u) << "the chooser carries no icon";
        EXPECT_TRUE(sheetOpen) << "the click on Cancel was carried out";
    }
}

// Three choosers opened on a folder inside a volume that does not answer (Choose Folder…, whose
// Local path lies in it), each closed a way a user closes one: a second later no chooser process
// is left, and the volume unmounts plainly, without a lazy or forced unmount.
TEST_F(ChooserWaitsOnScreen, ChoosersOpenedInAStuckVolumeLeaveNothingOnceClosed) {
    if (!inOwnMountNamespace()) GTEST_SKIP() << "needs root in a mount namespace of its own";
    const std::string stuck = (home / "Shares" / "Stuck").string();
    ASSERT_TRUE(volume.mount(stuck)) << std::strerror(errno);
    QPointer<QDialog> sheet;
    std::vector<pid_t> closedChoosers;
    for (const WayToClose& way : waysToClose()) {
        SCOPED_TRACE(way.name);
        sheet = nullptr;
        const std::size_t before = choosers().size();
        std::optional<Steady::time_point> closed;
        bool leftAfterASecond = true;
        std::vector<std::function<bool()>> steps = chooseFolderFor(stuck + "/In/Media", &sheet);
        steps.insert(
            steps.end(),
            {[&] { return choosers().size() > before && shownChooser() != 0; }, pause(1500),
             [&] {
                 way.close(shownChooser());
                 closed = Steady::now();
                 return true;
             },
             [&] { return !ui::fileChooserIsUp(); },
             [&] { return millisecondsSince(*closed) >= 1000; },
             [&] {
                 leftAfterASecond = running(choosers().back());
                 if (sheet) sheet->reject();
                 return true;
             },
             [&] { return shownSheet() == nullptr; }});
        const std::size_t reached = runWatched(steps, 30'000);
        const bool done = reached == steps.size();
        ASSERT_TRUE(done) << "stopped at step " << reached;
        EXPECT_FALSE(leftAfterASecond) << "the chooser's process was still there a second later";
        closedChoosers.push_back(choosers().back());
    }
    EXPECT_EQ(closedChoosers.size(), 3u);
    for (const pid_t pid : closedChoosers)
        EXPECT_FALSE(volume.requesters().contains(pid)) << "chooser " << pid << " waited in it";
    // A plain unmount, as the share's own unmount makes it.
    EXPECT_EQ(::umount2(stuck.c_str(), 0), 0) << std::strerror(errno);
}

// Export…'s chooser, a path typed into its name field through a volume that does not answer: the
// chooser answers throughout, and Escape closes it at once (or, should the volume hold its main
// thread all the same, Drivlet ends it within a few seconds and says why). When the volume answers
// afterwards, nothing is written to it.
TEST_F(ChooserWaitsOnScreen, APathTypedThroughAStuckVolumeNeverHoldsTheChooser) {
    if (!inOwnMountNamespace()) GTEST_SKIP() << "needs root in a mount namespace of its own";
    ASSERT_TRUE(volume.mount((home / "Shares" / "Stuck").string())) << std::strerror(errno);
    typeAPathThroughTheStuckVolume();
}

// The same under an ordinary account, with another program's look waiting in the volume's top
// folder, so that the account cannot keep the volume out of the chooser's view.
TEST_F(ChooserWaitsOnScreen, AnOrdinaryAccountsPathTypedThroughAStuckVolume) {
    if (!inOwnMountNamespace()) GTEST_SKIP() << "needs root in a mount namespace of its own";
    if (!maySwitchAccounts()) GTEST_SKIP() << "needs setpriv";
    chooseAsAnOrdinaryAccount();
    const std::string stuck = (home / "Shares" / "Stuck").string();
    ASSERT_EQ(::chmod((home / "Shares").c_str(), 0755), 0);
    ASSERT_TRUE(volume.mount(stuck, 0, 0, true)) << std::strerror(errno);
    ASSERT_TRUE(lookWaitingIn(stuck));
    typeAPathThroughTheStuckVolume();
}

// Choose Folder… on a folder that holds a volume that does not answer and three folders that
// answer: the three are listed at once, and the one that does not answer is said so.
TEST_F(ChooserWaitsOnScreen, AFolderBesideAStuckVolumeListsItsOtherFoldersAtOnce) {
    if (!inOwnMountNamespace()) GTEST_SKIP() << "needs root in a mount namespace of its own";
    const fs::path holder = home / "Holder";
    for (const char* name : {"Alpha", "Bravo", "Charlie", "Stuck"})
        fs::create_directories(holder / name);
    ASSERT_TRUE(volume.mount((holder / "Stuck").string())) << std::strerror(errno);
    const std::string names = (scratch.path() / "names").string();
    const ScopedEnvironment standIn("DRIVLET_TEST_CHOOSER", DRIVLET_STAND_IN_CHOOSER);
    const ScopedEnvironment listing("DRIVLET_STAND_IN_CHOOSER", "names=" + names);
    QPointer<QDialog> sheet;
    std::optional<Steady::time_point> shown;
    long long listedAfter = -1, saidAfter = -1;
    std::string lastSeen;
    const auto seen = [&] {
        std::ifstream file(names);
        lastSeen.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        return lastSeen;
    };
    std::vector<std::function<bool()>> steps = chooseFolderFor((holder / "Media").string(), &sheet);
    steps.insert(steps.end(), {[&] {
                                   if (shownChooser() == 0) return false;
                                   shown = Steady::now();
                                   return true;
                               },
                               [&] {
                                   const std::string list = seen();
                                   const bool all = list.find("Alpha\n") != std::string::npos &&
                                                    list.find("Bravo\n") != std::string::npos &&
                                                    list.find("Charlie\n") != std::string::npos;
                                   if (!all && millisecondsSince(*shown) < 10'000) return false;
                                   if (all) listedAfter = millisecondsSince(*shown);
                                   return true;
                               },
                               [&] {
                                   const std::string list = seen();
                                   const bool said =
                                       list.find("\u201cStuck\u201d does not answer") !=
                                           std::string::npos &&
                                       list.find("Stuck\n") == std::string::npos;
                                   if (!said && millisecondsSince(*shown) < 10'000) return false;
                                   if (said) saidAfter = millisecondsSince(*shown);
                                   return true;
                               },
                               pause(300),
                               [&] {
                                   // For a person to look at.
                                   const auto path = pictureFolder() / "chooser-beside-stuck.png";
                                   QGuiApplication::primaryScreen()->grabWindow(0).save(
                                       QString::fromStdString(path.string()));
                                   return true;
                               },
                               [&] {
                                   cancelChooser();
                                   return true;
                               }});
    const std::vector<std::function<bool()>> closing = closeSheetOnceChooserGone(&sheet);
    steps.insert(steps.end(), closing.begin(), closing.end());
    const std::size_t reached = runWatched(steps, 30'000);
    const bool done = reached == steps.size();

    ASSERT_TRUE(done) << "stopped at step " << reached;
    RecordProperty("listedBesideStuckAfterMs", std::to_string(listedAfter));
    EXPECT_GE(listedAfter, 0) << "listed: " << lastSeen;
    EXPECT_LE(listedAfter, 2000) << "the three folders showed " << listedAfter << " ms late";
    EXPECT_GE(saidAfter, 0) << "nothing said of the folder that does not answer: " << lastSeen;
}

// Under an ordinary account, Choose Folder… on a folder that holds a volume that does not answer,
// in whose top folder another program's look already waits: the account cannot keep that volume
// out of the chooser's view, so the chooser's listing reads its mount point and waits there, and
// a chooser closed there stays in the kernel. While three are left Drivlet opens no other and
// says why; once the volume goes they end, and the next chooser opens.
TEST_F(ChooserWaitsOnScreen, AnOrdinaryAccountsChoosersLeftInAStuckVolumeAreBounded) {
    if (!inOwnMountNamespace()) GTEST_SKIP() << "needs root in a mount namespace of its own";
    if (!maySwitchAccounts()) GTEST_SKIP() << "needs setpriv";
    chooseAsAnOrdinaryAccount();
    const fs::path holder = home / "Holder";
    for (const char* name : {"Alpha", "Stuck"}) fs::create_directories(holder / name);
    const std::string stuck = (holder / "Stuck").string();
    ASSERT_TRUE(volume.mount(stuck, 0, 0, true)) << std::strerror(errno);
    ASSERT_TRUE(lookWaitingIn(stuck));

    QPointer<QDialog> sheet;
    std::vector<pid_t> left;
    for (int index = 0; index < ui::ChooserLeftovers::limit; ++index) {
        SCOPED_TRACE(index);
        sheet = nullptr;
        const std::size_t before = choosers().size();
        bool waited = false;
        std::optional<Steady::time_point> shown;
        std::vector<std::function<bool()>> steps =
            chooseFolderFor((holder / "Media").string(), &sheet);
        steps.insert(steps.end(), {[&] {
                                       if (choosers().size() == before || shownChooser() == 0)
                                           return false;
                                       shown = Steady::now();
                                       return true;
                                   },
                                   [&] {
                                       waited = volume.requesters().contains(choosers().back());
                                       return waited || millisecondsSince(*shown) > 15'000;
                                   },
                                   [&] {
                                       cancelChooser();
                                       return true;
                                   }});
        const std::vector<std::function<bool()>> closing = closeSheetOnceChooserGone(&sheet);
        steps.insert(steps.end(), closing.begin(), closing.end());
        const std::size_t reached = runWatched(steps, 40'000);
        ASSERT_EQ(reached, steps.size()) << "stopped at step " << reached;
        ASSERT_TRUE(waited) << "the chooser never read the volume: the test shows nothing";
        left.push_back(choosers().back());
        EXPECT_TRUE(platform::readProcessStatText(left.back())) << "the chooser ended";
    }

    // One more: Drivlet says why instead, and starts none.
    sheet = nullptr;
    const std::size_t before = choosers().size();
    QString told;
    std::vector<std::function<bool()>> steps = chooseFolderFor((holder / "Media").string(), &sheet);
    const auto box = [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); };
    steps.insert(steps.end(), {[&] { return box() != nullptr; }, pause(300),
                               [&] {
                                   // For a person to look at.
                                   const auto path = pictureFolder() / "chooser-refused.png";
                                   QGuiApplication::primaryScreen()->grabWindow(0).save(
                                       QString::fromStdString(path.string()));
                                   if (QMessageBox* shown = box()) {
                                       told = shown->text();
                                       shown->close();
                                   }
                                   return true;
                               }});
    const std::vector<std::function<bool()>> closing = closeSheetOnceChooserGone(&sheet);
    steps.insert(steps.end(), closing.begin(), closing.end());
    std::size_t reached = runWatched(steps, 40'000);
    ASSERT_EQ(reached, steps.size()) << "stopped at step " << reached;
    EXPECT_EQ(told.toStdString(), ui::choosersLeftWaitingText);
    EXPECT_EQ(choosers().size(), before) << "a chooser started past the bound";

    // The volume goes: the choosers left there end, and the next one opens.
    volume.stop();
    EXPECT_TRUE(pumpUntil([] { return ui::ChooserLeftovers::living() == 0; }));
    for (const pid_t pid : left)
        EXPECT_FALSE(platform::readProcessStatText(pid)) << "chooser " << pid << " is still there";
    steps = chooseFolderFor((holder / "Media").string(), &sheet);
    steps.insert(steps.end(), {[&] { return choosers().size() > before && shownChooser() != 0; },
                               [&] {
                                   cancelChooser();
                                   return true;
                               }});
    steps.insert(steps.end(), closing.begin(), closing.end());
    reached = runWatched(steps, 40'000);
    EXPECT_EQ(reached, steps.size()) << "no chooser opened once the volume went";
}

// A display reached through a link that delays every message by 25 ms each way, as a remote
// display's does: Choose Folder…'s chooser shows (it takes seconds there), and a folder typed
// into it is chosen.
TEST_F(ChooserWaitsOnScreen, ChooseFolderWorksOnASlowDisplay) {
    DelayingXProxy slow(std::chrono::milliseconds(25));
    ASSERT_FALSE(slow.display().empty()) << "no display of its own for the link";
    const ScopedEnvironment display("DRIVLET_TEST_CHOOSER_DISPLAY", slow.display());
    const std::string chosen = (home / "Exports").string();
    QPointer<QDialog> sheet;
    std::optional<Steady::time_point> clicked;
    long long shownAfter = -1;
    QString told, localPath;
    std::vector<std::function<bool()>> steps =
        chooseFolderFor((home / "Documents" / "Media").string(), &sheet);
    steps.back() = [last = steps.back(), &clicked] {
        clicked = Steady::now();
        return last();
    };
    steps.insert(
        steps.end(),
        {[&] {
             if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                 told = box->text();
                 box->close();
                 return true;
             }
             if (shownChooser() == 0) return false;
             shownAfter = millisecondsSince(*clicked);
             return true;
         },
         pause(1500),
         [&] {
             if (shownAfter < 0) return true;
             xdo("windowactivate --sync " + std::to_string(shownChooser()));
             xdo("key --clearmodifiers ctrl+a");
             // With its last slash, as the chooser's completion writes a folder: no list of
             // completions then stands over the field when Return comes.
             xdo("type --delay 30 '" + chosen + "/'");
             return true;
         },
         pause(1500),
         [&] {
             // For a person to look at.
             const auto path = pictureFolder() / "chooser-slow-display.png";
             QGuiApplication::primaryScreen()->grabWindow(0).save(
                 QString::fromStdString(path.string()));
             if (shownAfter >= 0) xdo("key --clearmodifiers Return");
             return true;
         },
         [&] { return !ui::fileChooserIsUp(); },
         [&] {
             localPath = sheet->findChild<QLineEdit*>(QStringLiteral("localPath"))->text();
             sheet->reject();
             return true;
         },
         [&] { return shownSheet() == nullptr; }});
    const std::size_t reached = runWatched(steps, 45'000);
    const bool done = reached == steps.size();

    ASSERT_TRUE(done) << "stopped at step " << reached;
    RecordProperty("slowDisplayShownAfterMs", std::to_string(shownAfter));
    EXPECT_TRUE(told.isEmpty()) << "Drivlet gave up: " << told.toStdString();
    EXPECT_GE(shownAfter, 0);
    EXPECT_GT(slow.connections(), 0) << "the chooser did not come through the slow link";
    EXPECT_EQ(QDir::cleanPath(localPath).toStdString(), chosen);
}

}  // namespace
}  // namespace drivlet::testing
