// The file choosers as a user meets them: the bundle's chooser program over Drivlet's main window
// on an X server with a window manager (pictures.ChoosersUnderAWindowManager runs these through
// with_window_manager.sh, and only there are they registered; run otherwise they skip), driven by
// real X input through xdotool, as a person's mouse and keyboard would drive them.
//
// While a chooser is up the application takes no input, as behind a modal dialog: what is clicked
// meanwhile is dropped, never carried out once the chooser has closed. And each chooser stands
// centred over the window it was opened from, in that window's appearance, light or dark.

#include <gtest/gtest.h>
#include <signal.h>

#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pictures/chooser_on_screen_fixture.hpp"
#include "support/silent_fuse_server.hpp"
#include "ui/common/qt/drivlet_palette.hpp"

namespace drivlet::testing {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// The first block of at least 8 rows of `area` drawn in one of `fills` (the one most drawn
// there), each at least 20 pixels of it: a selected row or a selected text, not a focus frame.
std::optional<QRect> firstBlockOf(const QImage& image, const QRect& area,
                                  const std::vector<QColor>& fills) {
    std::optional<QRgb> fill;
    long most = 0;
    for (const QColor& colour : fills) {
        long count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                count += image.pixel(x, y) == colour.rgb() ? 1 : 0;
        if (count > most) {
            most = count;
            fill = colour.rgb();
        }
    }
    if (!fill) return std::nullopt;
    QRect block;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        int left = area.right(), right = area.left(), count = 0;
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixel(x, y) != *fill) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            ++count;
        }
        if (count < 20) {
            if (block.height() >= 8) break;
            block = QRect();
            continue;
        }
        block = block.united(QRect(QPoint(left, y), QPoint(right, y)));
    }
    if (block.height() < 8) return std::nullopt;
    return block;
}

// A window as the X server has it: where its inside and its frame lie on the screen.
struct XWindow {
    unsigned long id = 0;
    QRect inside;
    QRect frame;
};

XWindow xWindow(unsigned long id) {
    XWindow window{id, xWindowInside(id), {}};
    // left, right, top, bottom
    int left = 0, right = 0, top = 0, bottom = 0;
    const std::string extents =
        commandOutput("xprop -id " + std::to_string(id) + " _NET_FRAME_EXTENTS 2>/dev/null");
    if (const auto equals = extents.find('='); equals != std::string::npos)
        std::sscanf(extents.c_str() + equals + 1, " %d, %d, %d, %d", &left, &right, &top, &bottom);
    window.frame = window.inside.adjusted(-left, -top, right, bottom);
    return window;
}

// One property of a window as xprop prints it, after its "=" (or ":").
std::string property(unsigned long id, const std::string& name) {
    std::string line =
        commandOutput("xprop -id " + std::to_string(id) + " " + name + " 2>/dev/null");
    while (!line.empty() && line.back() == '\n') line.pop_back();
    const auto at = line.find_first_of("=:");
    return at == std::string::npos ? line : line.substr(at + 1);
}

class ChoosersOnScreen : public ChooserOnScreenFixture {
  protected:
    ChoosersOnScreen() : ChooserOnScreenFixture("drivlet-choosers-on-screen") {}

    // A few things for the choosers to show.
    void fillHome() override {
        std::ofstream(home / "Drivlet Export.json") << "{}";
        std::ofstream(home / "Notes.txt") << "notes";
    }

    // Runs the steps one after another from the event loop, whatever modal loop runs meanwhile:
    // each is called every 50 ms until it says it is done (it may act when called). False when
    // a step failed, or they did not all finish within `milliseconds`: the test fails then and
    // there, and the choosers still up are ended, so that the application's wait for one (inside
    // which the steps run once a chooser is up) ends as well, instead of holding the test.
    bool runSteps(const std::vector<std::function<bool()>>& steps, int milliseconds) {
        stepFailure().clear();
        std::size_t next = 0;
        bool stopped = false;
        const Steady::time_point deadline = Steady::now() + std::chrono::milliseconds(milliseconds);
        const auto stop = [&] {
            if (stopped) return;
            stopped = true;
            if (stepFailure().empty() && !HasFatalFailure())
                ADD_FAILURE() << "step " << next + 1 << " of " << steps.size() << " not done "
                              << milliseconds << " ms after the first began";
            // A chooser's process that waits in a volume may outlive the kill for a while: its
            // windows go with its X connection, ended here as by a window manager's force-quit.
            for (const pid_t pid : choosers())
                if (running(pid))
                    for (const unsigned long id : shownWindowsOf(pid))
                        commandOutput("xdotool windowkill " + std::to_string(id) + " 2>&1");
            stopChoosers();
        };
        QTimer timer;
        timer.setInterval(50);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            while (!stopped && next < steps.size()) {
                const bool done = steps[next]();
                if (!stepFailure().empty() || HasFatalFailure()) stop();
                if (!done) break;
                ++next;
            }
            if (!stopped && next < steps.size() && Steady::now() > deadline) stop();
        });
        timer.start();
        pumpUntil([&] { return stopped || next == steps.size(); }, milliseconds + 1000);
        if (next < steps.size()) stop();
        timer.stop();
        return !stopped;
    }
};

// The issue the user meets first: Import… clicked again while its chooser is up. Behind a modal
// dialog the second click is lost; a second chooser must never follow the first.
TEST_F(ChoosersOnScreen, ASecondImportClickWhileAChooserIsUpOpensNoSecondChooser) {
    auto* more = window->findChild<QToolButton*>(QStringLiteral("moreActionsButton"));
    auto* menu = window->findChild<QMenu*>(QStringLiteral("moreActionsMenu"));
    ASSERT_TRUE(more && menu);
    QPoint importAt;
    std::size_t started = 0;
    bool firstEnded = false;
    bool menuOpenAfterwards = true;
    std::vector<std::function<bool()>> steps = chooseImport(&importAt);
    steps.insert(steps.end(),
                 {[&] { return shownChooser() != 0; }, pause(500),
                  // Import… again, as a person would: More, then its item.
                  [&] {
                      clickAt(centreOf(more));
                      return true;
                  },
                  pause(400),
                  [&] {
                      clickAt(importAt);
                      return true;
                  },
                  pause(500),
                  [&] {
                      cancelChooser();
                      return true;
                  },
                  [&] { return firstEnded = !running(choosers().front()); }, pause(1500),
                  [&] {
                      started = choosers().size();
                      menuOpenAfterwards = menu->isVisible();
                      menu->hide();
                      stopChoosers();
                      return true;
                  }});
    const bool done = runSteps(steps, 60'000);
    pumpFor(300);

    ASSERT_TRUE(done) << "the steps did not finish";
    EXPECT_TRUE(firstEnded);
    EXPECT_EQ(started, 1u) << "a click given while the chooser was up opened another";
    EXPECT_FALSE(menuOpenAfterwards) << "a click given while the chooser was up opened the menu";
}

// The share editor's Cancel clicked, and its window closed through the window manager, while
// Choose Folder… is up: both are lost, and the editor stays with what was typed into it.
TEST_F(ChoosersOnScreen, AnEditorsCancelClickedWhileChooseFolderIsUpLeavesItOpenWithWhatWasTyped) {
    state().editor.set(ui::Editor::share(Share(Uuid::random(), "", "", "", "", "", false), true,
                                         std::set<Uuid>{}));
    ASSERT_TRUE(pumpUntil([&] { return shownSheet() != nullptr; }));
    QPointer<QDialog> sheet = shownSheet();
    pumpFor(800);  // placed by the window manager
    auto* name = sheet->findChild<QLineEdit*>(QStringLiteral("name"));
    auto* cancel = sheet->findChild<QPushButton*>(QStringLiteral("cancel"));
    auto* location = sheet->findChild<QComboBox*>(QStringLiteral("mountLocation"));
    auto* chooseFolder = sheet->findChild<QPushButton*>(QStringLiteral("chooseFolder"));
    auto* form = sheet->findChild<QScrollArea*>(QStringLiteral("form"));
    ASSERT_TRUE(name && cancel && location && chooseFolder && form);
    // Custom location, whose Choose Folder… shows, chosen as the user chooses it.
    location->setCurrentIndex(1);
    Q_EMIT location->activated(1);
    ASSERT_TRUE(pumpUntil([&] { return chooseFolder->isVisible(); }));
    form->ensureWidgetVisible(chooseFolder);
    pumpFor(200);

    const QString typed = QStringLiteral("Typed Share");
    bool cancelCovered = true;
    bool sheetOpen = false;
    QString nameAfterwards;
    const bool done =
        runSteps({[&] {
                      clickAt(centreOf(name));
                      return true;
                  },
                  [&] {
                      xdo("type --delay 20 '" + typed.toStdString() + "'");
                      return true;
                  },
                  [&] { return name->text() == typed; },
                  [&] {
                      clickAt(centreOf(chooseFolder));
                      return true;
                  },
                  [&] { return shownChooser() != 0; }, pause(500),
                  [&] {
                      cancelCovered = xWindow(shownChooser()).frame.contains(centreOf(cancel));
                      clickAt(centreOf(cancel));
                      return true;
                  },
                  pause(400),
                  // The window manager's close, as its close button gives it (the sheet
                  // never has the keyboard for Alt+F4 while its modal chooser is up).
                  [&] {
                      askWindowManagerToClose(sheet->winId());
                      return true;
                  },
                  pause(600),
                  [&] {
                      cancelChooser();
                      return true;
                  },
                  [&] { return !running(choosers().front()); }, pause(1500),
                  [&] {
                      sheetOpen = sheet != nullptr && sheet->isVisible();
                      nameAfterwards = sheet != nullptr ? name->text() : QString();
                      stopChoosers();
                      return true;
                  }},
                 60'000);
    pumpFor(300);

    ASSERT_TRUE(done) << "the steps did not finish";
    EXPECT_FALSE(cancelCovered) << "the chooser covered Cancel: the click shows nothing";
    EXPECT_EQ(choosers().size(), 1u);
    EXPECT_TRUE(sheetOpen) << "a click given while the chooser was up closed the editor";
    EXPECT_EQ(nameAfterwards.toStdString(), typed.toStdString());
    EXPECT_TRUE(state().editor.value());
}

// A chooser whose folder holds a volume that stopped answering (its server reads each request and
// never answers): the chooser never waits there itself, and its window goes each way a user closes
// it. Drivlet takes input again at once, and the chooser's process is gone.
TEST_F(ChoosersOnScreen, AChooserBesideAStuckVolumeClosesAndEndsAtOnce) {
    if (!inOwnMountNamespace()) GTEST_SKIP() << "needs root in a mount namespace of its own";
    int index = 0;
    for (const WayToClose& way : waysToClose()) {
        SCOPED_TRACE(way.name);
        const fs::path stuck = home / ("Stuck" + std::to_string(index++));
        fs::create_directories(stuck);
        SilentFuseServer volume;
        ASSERT_TRUE(volume.mount(stuck.string())) << std::strerror(errno);

        std::optional<Steady::time_point> closed;
        bool waitedInTheVolume = false;
        // Should the application wait on for the chooser's process, the volume goes after a
        // while and lets it end, so that the test fails instead of hanging.
        QTimer release;
        release.setSingleShot(true);
        QObject::connect(&release, &QTimer::timeout, [&] { volume.stop(); });
        std::vector<std::function<bool()>> steps = chooseImport();
        steps.insert(steps.end(),
                     {// The chooser lists the home folder, and Drivlet asks whether the volume
                      // there answers.
                      [&] { return shownChooser() != 0 && volume.requestsHeld() > 0; }, pause(300),
                      [&] {
                          waitedInTheVolume = volume.requesters().contains(choosers().back());
                          way.close(shownChooser());
                          closed = Steady::now();
                          release.start(30'000);
                          return true;
                      }});
        const bool done = runSteps(steps, 60'000);
        // The last step ran inside the application's wait for the chooser, which has ended now.
        const bool volumeStillHeld = release.isActive();
        release.stop();

        ASSERT_TRUE(done) << "the chooser did not show, or never looked into the volume";
        ASSERT_TRUE(closed);
        EXPECT_FALSE(waitedInTheVolume) << "the chooser itself waited in the volume";
        EXPECT_TRUE(volumeStillHeld)
            << "the application waited until the volume let the chooser's process go, "
            << millisecondsSince(*closed) << " ms after its window went";
        pumpUntil([&] { return !running(choosers().back()); }, 1000);
        EXPECT_FALSE(running(choosers().back())) << "the chooser's process lived on";
        volume.stop();
        pumpFor(300);
    }
}

// Each chooser, opened as the user opens it, stands centred over the window it was opened from
// (the main window for Import…, the sheet for Export… and Choose Folder…), above it, in its
// appearance, under Drivlet's name. The pictures are build/pictures/chooser-*.png.
TEST_F(ChoosersOnScreen, EachChooserStandsCentredOverItsWindowInLightAndDark) {
    // How each chooser is opened, step by step (see runSteps): each sets the window it stands
    // over.
    QPointer<QWidget> over;
    const auto sheetShown = [&] {
        over = shownSheet();
        return over != nullptr;
    };
    struct Kind {
        std::string name;
        std::string title;
        std::vector<std::function<bool()>> open;
    };
    const std::vector<Kind> kinds = {
        {"import", "\"Choose a Drivlet export to preview.\"",
         [&] {
             std::vector<std::function<bool()>> steps = chooseImport();
             steps.insert(steps.begin(), [&] {
                 over = window.get();
                 return true;
             });
             return steps;
         }()},
        {"export",
         "\"Export selected shares and groups without passwords.\"",
         {[&] {
              state().editor.set(ui::Editor::exportLibrary());
              return true;
          },
          sheetShown, pause(800),
          [&] {
              clickAt(centreOf(over->findChild<QPushButton*>(QStringLiteral("export"))));
              return true;
          }}},
        {"folder",
         "\"Choose the empty local folder that will become the mount point.\"",
         {[&] {
              state().editor.set(ui::Editor::share(
                  Share(Uuid::random(), "Media", "nas.local", "Media", "alice", "", false), true,
                  std::set<Uuid>{}));
              return true;
          },
          sheetShown,
          [&] {
              auto* location = over->findChild<QComboBox*>(QStringLiteral("mountLocation"));
              location->setCurrentIndex(1);
              Q_EMIT location->activated(1);
              return true;
          },
          pause(800),
          [&] {
              auto* button = over->findChild<QPushButton*>(QStringLiteral("chooseFolder"));
              over->findChild<QScrollArea*>(QStringLiteral("form"))->ensureWidgetVisible(button);
              return true;
          },
          pause(300),
          [&] {
              clickAt(centreOf(over->findChild<QPushButton*>(QStringLiteral("chooseFolder"))));
              return true;
          }}},
    };
    for (const char* appearance : {"light", "dark"}) {
        state().appearance.set(appearance);
        pumpFor(300);
        const bool dark = std::string(appearance) == "dark";
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(kind.name + " " + appearance);
            const std::size_t before = choosers().size();
            over = nullptr;
            XWindow chooser;
            QRect overFrame;
            std::string transientFor, title, chooserClass;
            QImage screen;
            std::vector<std::function<bool()>> steps = kind.open;
            steps.insert(
                steps.end(),
                {[&] { return choosers().size() > before && shownChooser() != 0; }, pause(1000),
                 [&] {
                     chooser = xWindow(shownChooser());
                     // Where the X server has it: Qt's idea may lag behind the window manager.
                     overFrame = over ? xWindow(over->winId()).frame : QRect();
                     transientFor = property(chooser.id, "WM_TRANSIENT_FOR");
                     title = property(chooser.id, "WM_NAME");
                     chooserClass = property(chooser.id, "WM_CLASS");
                     screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
                     cancelChooser();
                     return true;
                 },
                 [&] { return !running(choosers().back()); }});
            const bool done = runSteps(steps, 60'000);
            ASSERT_TRUE(done) << "the chooser did not show, or did not close";
            ASSERT_NE(over, nullptr);
            const auto path =
                pictureFolder() / ("chooser-" + kind.name + "-" + appearance + ".png");
            EXPECT_TRUE(screen.save(QString::fromStdString(path.string()))) << path;

            // Centred over its window, frame on frame, and whole on the screen.
            const QPoint offset = chooser.frame.center() - overFrame.center();
            EXPECT_LE(offset.manhattanLength(), 4)
                << "chooser frame " << chooser.frame.x() << "," << chooser.frame.y() << " "
                << chooser.frame.width() << "x" << chooser.frame.height() << " over "
                << overFrame.x() << "," << overFrame.y() << " " << overFrame.width() << "x"
                << overFrame.height();
            EXPECT_TRUE(QGuiApplication::primaryScreen()->geometry().contains(chooser.frame));
            // Above it, as its window manager keeps a dialog above its window.
            std::ostringstream overId;
            overId << "0x" << std::hex << over->winId();
            EXPECT_NE(transientFor.find(overId.str()), std::string::npos) << transientFor;
            // Drivlet's: its name, the title that says what the chooser is for, the window's look.
            EXPECT_EQ(chooserClass, " \"Drivlet\", \"Drivlet\"");
            EXPECT_EQ(title, " " + kind.title);
            const int lightness = meanLightness(screen.copy(chooser.inside));
            if (dark) {
                EXPECT_LT(lightness, 110) << "a chooser over a dark window drawn light";
            } else {
                EXPECT_GT(lightness, 150) << "a chooser over a light window drawn dark";
            }
            // What it shows selected (a place, or the proposed name) reads: its highlight is
            // the window's accent or the lists' tint, whichever it drew.
            const QColor accent = over->palette().color(QPalette::Highlight);
            const std::optional<QRect> selected =
                firstBlockOf(screen, chooser.inside, {accent, ui::selectionTint()});
            ASSERT_TRUE(selected) << "nothing shows selected in the chooser";
            EXPECT_GE(labelContrast(screen, *selected), 4.5)
                << "a selection at " << selected->x() << "," << selected->y();
            state().editor.set(std::nullopt);
            pumpUntil([&] { return shownSheet() == nullptr; });
            pumpFor(300);
        }
    }
}

}  // namespace
}  // namespace drivlet::testing
