// Drivlet's wait for a file chooser as a user meets it beside a volume that stopped answering (its
// server reads each request and never answers): the bundle's chooser program over Drivlet's main
// window on an X server with a window manager (pictures.ChooserWaitsUnderAWindowManager runs these
// through with_window_manager.sh, as root in a mount namespace of their own; elsewhere they skip),
// driven by real X input through xdotool.
//
// A chooser always shows, whatever its start folder's volume does; a chooser that a volume holds
// and that is killed gives the input back at once, its window gone; Drivlet ends no X client but
// its own chooser's; and the chooser stays above the sheet it was opened from, with Drivlet's icon.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pictures/chooser_on_screen_fixture.hpp"
#include "support/silent_fuse_server.hpp"

namespace drivlet::testing {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Whether the X server shows the window now.
bool viewable(unsigned long id) {
    return commandOutput("xwininfo -id " + std::to_string(id) + " 2>/dev/null")
               .find("IsViewable") != std::string::npos;
}

// The client windows as the window manager stacks them, lowest first.
std::vector<unsigned long> stacking() {
    const std::string line = commandOutput("xprop -root _NET_CLIENT_LIST_STACKING 2>/dev/null");
    std::vector<unsigned long> windows;
    const auto hash = line.find('#');
    if (hash == std::string::npos) return windows;
    std::string ids = line.substr(hash + 1);
    std::replace(ids.begin(), ids.end(), ',', ' ');
    std::istringstream in(ids);
    for (std::string id; in >> id;) windows.push_back(std::stoul(id, nullptr, 16));
    return windows;
}

class ChooserWaitsOnScreen : public ChooserOnScreenFixture {
  protected:
    ChooserWaitsOnScreen() : ChooserOnScreenFixture("drivlet-chooser-waits") {}

    void fillHome() override { fs::create_directories(home / "Shares" / "Stuck"); }

    void TearDown() override {
        stopChoosers();
        volume.stop();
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

    SilentFuseServer volume;
    QTimer watchdog;
};

// Choose Folder… with a Local path inside a volume that does not answer, and Export… whose last
// folder is on such a volume: the chooser shows at once (or Drivlet takes its input back within a
// few seconds and says why), and closes as any chooser does.
TEST_F(ChooserWaitsOnScreen, AChooserWhoseStartFolderDoesNotAnswerShowsAtOnce) {
    if (!inOwnMountNamespace()) GTEST_SKIP() << "needs root in a mount namespace of its own";
    const std::string stuck = (home / "Shares" / "Stuck").string();
    const std::string exports = (home / "Exports").string();
    QPointer<QDialog> sheet;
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
        long long shownAfter = -1, inputBackAfter = -1;
        bool toldWhy = false, lookedThere = false;
        std::vector<std::function<bool()>> steps = c.open;
        steps.back() = [last = steps.back(), &clicked] {
            clicked = Steady::now();
            return last();
        };
        steps.insert(steps.end(),
                     {[&] {
                          if (choosers().size() > before && shownChooser() != 0) {
                              shownAfter = millisecondsSince(*clicked);
                              return true;
                          }
                          // Or the application takes the input back and says why.
                          auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                          if (box == nullptr) return false;
                          inputBackAfter = millisecondsSince(*clicked);
                          toldWhy = box->text() == QString::fromUtf8(ui::chooserDidNotShowText);
                          box->close();
                          return true;
                      },
                      [&] {
                          if (shownAfter < 0) return true;
                          lookedThere = volume.requesters().contains(choosers().back());
                          return lookedThere || millisecondsSince(*clicked) > 5000;
                      },
                      [&] {
                          if (shownAfter >= 0) cancelChooser();
                          return true;
                      },
                      [&] { return !ui::fileChooserIsUp(); },
                      [&] {
                          if (sheet) sheet->reject();
                          return true;
                      },
                      [&] { return shownSheet() == nullptr; }});
        letEverythingGoAfter(15'000);
        std::size_t reached = 0;
        const bool done = runSteps(steps, 60'000, &reached);
        watchdog.stop();

        ASSERT_TRUE(done) << "stopped at step " << reached;
        ASSERT_TRUE(clicked);
        RecordProperty(c.name == "Export…" ? "exportShownAfterMs" : "folderShownAfterMs",
                       std::to_string(shownAfter));
        if (shownAfter >= 0) {
            EXPECT_LE(shownAfter, 2000)
                << "the chooser showed " << shownAfter << " ms after the click";
            EXPECT_TRUE(lookedThere) << "the chooser never looked into the silent volume";
        } else {
            EXPECT_LE(inputBackAfter, 4000) << inputBackAfter << " ms";
            EXPECT_TRUE(toldWhy);
        }
        stopChoosers();
    }
}

// A path inside the silent volume typed into the chooser's name field holds its main thread there.
// The chooser is then sent SIGTERM, then SIGKILL, as a window manager force-quits a client that
// does not answer: it stays in the kernel, its X connection with it, and yet Drivlet takes its
// input back within a second of the kill and takes the frozen window away.
TEST_F(ChooserWaitsOnScreen, AChooserHeldByAVolumeAndKilledGivesTheInputBackAtOnce) {
    if (!inOwnMountNamespace()) GTEST_SKIP() << "needs root in a mount namespace of its own";
    const std::string stuck = (home / "Shares" / "Stuck").string();
    ASSERT_TRUE(volume.mount(stuck)) << std::strerror(errno);
    auto* more = window->findChild<QToolButton*>(QStringLiteral("moreActionsButton"));
    unsigned long chooserWindow = 0;
    pid_t pid = 0;
    std::optional<Steady::time_point> killed;
    long long inputBackAfter = -1;
    char stateAfterKill = 0;
    bool windowGone = false, menuOpens = false;
    std::vector<std::function<bool()>> steps = chooseImport();
    steps.insert(steps.end(),
                 {[&] { return (chooserWindow = shownChooser()) != 0; }, pause(1500),
                  [&] {
                      pid = choosers().back();
                      xdo("windowactivate --sync " + std::to_string(chooserWindow));
                      xdo("type --delay 10 '" + stuck + "/Inside'");
                      return true;
                  },
                  // Held once it waits in the volume and no longer answers the X server.
                  [&] { return volume.requesters().contains(pid); }, pause(1500),
                  [&] {
                      ::kill(pid, SIGTERM);
                      return true;
                  },
                  pause(300),
                  [&] {
                      ::kill(pid, SIGKILL);
                      killed = Steady::now();
                      return true;
                  },
                  [&] {
                      if (ui::fileChooserIsUp()) return false;
                      inputBackAfter = millisecondsSince(*killed);
                      stateAfterKill = mainThreadState(pid);
                      return true;
                  },
                  [&] { return !viewable(chooserWindow) || millisecondsSince(*killed) > 1000; },
                  [&] {
                      windowGone = !viewable(chooserWindow);
                      // The window takes a click again.
                      clickAt(centreOf(more));
                      return true;
                  },
                  [&] {
                      auto* menu = window->findChild<QMenu*>(QStringLiteral("moreActionsMenu"));
                      menuOpens = menu->isVisible();
                      if (!menuOpens && millisecondsSince(*killed) < 5000) return false;
                      menu->hide();
                      return true;
                  }});
    letEverythingGoAfter(20'000);
    std::size_t reached = 0;
    const bool done = runSteps(steps, 60'000, &reached);
    watchdog.stop();

    ASSERT_TRUE(done) << "stopped at step " << reached;
    ASSERT_TRUE(killed);
    RecordProperty("inputBackAfterKillMs", std::to_string(inputBackAfter));
    EXPECT_EQ(stateAfterKill, 'D') << "the chooser's main thread was not held in the volume";
    EXPECT_GE(inputBackAfter, 0);
    EXPECT_LE(inputBackAfter, 1000) << inputBackAfter << " ms after the kill";
    EXPECT_TRUE(windowGone) << "the killed chooser's window stayed on the screen";
    EXPECT_TRUE(menuOpens) << "the window took no click after the chooser was killed";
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
    letEverythingGoAfter(20'000);
    std::size_t reached = 0;
    const bool done = runSteps(steps, 60'000, &reached);
    watchdog.stop();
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
        std::string icon;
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
                 icon = commandOutput("xprop -id " + std::to_string(chooser) +
                                      " _NET_WM_ICON 2>/dev/null | head -c 200");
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
        letEverythingGoAfter(30'000);
        std::size_t reached = 0;
        const bool done = runSteps(steps, 60'000, &reached);
        watchdog.stop();

        ASSERT_TRUE(done) << "stopped at step " << reached;
        EXPECT_GT(above, 0) << "the sheet stands above its chooser";
        EXPECT_NE(icon.find("_NET_WM_ICON(CARDINAL) ="), std::string::npos)
            << "the chooser carries no icon: " << icon;
        EXPECT_TRUE(sheetOpen) << "the click on Cancel was carried out";
    }
}

}  // namespace
}  // namespace drivlet::testing
