// Every sheet and confirmation of the main window opens whole on a 1366 x 768 screen and centred
// on its window, every time: 50 opens of each (600 of the delete confirmation), in turns, the
// appearance switched between light and dark before each turn, and each sheet opened right after
// another one closed. Offscreen, and (as pictures.SheetsOnScreenUnderAWindowManager) on an X server
// with a window manager, which builds each window's frame while the sheet is placed and reports a
// frame of 1 x 1 meanwhile.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/qt/main_window.hpp"
#include "pictures/main_window_sheets.hpp"
#include "pictures/picture_checks.hpp"
#include "pictures/picture_library.hpp"
#include "transfer/import_test_support.hpp"
#include "transfer/portable_import.hpp"
#include "ui/common/qt/window_placement.hpp"
#include "ui/main/qt/main_window_view.hpp"

namespace drivlet::testing {
namespace {

// How long the placement awaits the window manager's first placement (keepOnScreen's default).
constexpr int kSettleLimit = 3000;

using SheetsOnScreen = PictureLibrary;

TEST_F(SheetsOnScreen, EverySheetOpensWholeAndCentredOnItsWindowEveryTime) {
    QScreen* laptop = nullptr;
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->size() == QSize(1366, 768)) laptop = screen;
    ASSERT_NE(laptop, nullptr);
    const QRect available = laptop->availableGeometry();

    auto* window = new MainWindow(model, executor, nullptr, nullptr);
    std::unique_ptr<MainWindow> owner(window);
    window->setScreen(laptop);
    window->move(available.topLeft());
    ASSERT_TRUE(showActive(window));
    ASSERT_EQ(window->screen(), laptop);
    ui::MainViewState& state = window->content().state();
    ASSERT_TRUE(pumpUntil([&] { return !window->content().isRefreshPending(); }));

    struct Kind {
        MainWindowSheet sheet;
        int turns = 50;
    };
    std::vector<Kind> kinds;
    for (MainWindowSheet& sheet : mainWindowSheets(state, model, media)) {
        // A message box, which sets its own size as it is shown: the window manager, which may
        // place it by the size it had before, did so about once in a hundred and fifty opens.
        const int turns = sheet.name == "delete-confirmation" ? 600 : 50;
        kinds.push_back({std::move(sheet), turns});
    }

    // How far a sheet may lie from where it is wanted: the frame that a window manager adds to
    // a window (as it did to the main window), which the sheet may not have had when placed.
    const auto slack = [&] {
        const QSize margins = window->frameGeometry().size() - window->size();
        return std::max({margins.width(), margins.height(), 0}) + 1;
    };
    std::vector<std::string> faults;
    int turns = 0;
    for (const Kind& kind : kinds) turns = std::max(turns, kind.turns);
    for (int turn = 0; turn < turns; ++turn) {
        state.appearance.set(turn % 2 == 0 ? "dark" : "light");
        for (const Kind& kind : kinds) {
            if (turn >= kind.turns) continue;
            kind.sheet.open();
            QDialog* sheet = nullptr;
            ASSERT_TRUE(pumpUntil([&] { return (sheet = shownSheet(window)) != nullptr; }))
                << kind.sheet.name << ", turn " << turn;
            // Whole on the screen, and centred on the window up to the frame that a window
            // manager adds once it is placed; awaited for as long as the placement awaits the
            // window manager.
            const auto fault = [&]() -> std::optional<std::string> {
                // A frame smaller than the sheet is one the window manager is still making (and
                // that the X11 platform may go on reporting for a while): the sheet itself counts.
                const QRect frame = sheet->frameGeometry().width() >= sheet->width() &&
                                            sheet->frameGeometry().height() >= sheet->height()
                                        ? sheet->frameGeometry()
                                        : sheet->geometry();
                const QRect wanted =
                    ui::placedFrame(frame.size(), window->frameGeometry(), available);
                const QPoint off = frame.center() - wanted.center();
                if (available.contains(frame) && std::abs(off.x()) <= slack() &&
                    std::abs(off.y()) <= slack())
                    return std::nullopt;
                return std::string(kind.sheet.name) + ", turn " + std::to_string(turn) + ": at " +
                       std::to_string(frame.x()) + "," + std::to_string(frame.y()) + " size " +
                       std::to_string(frame.width()) + "x" + std::to_string(frame.height()) +
                       ", wanted at " + std::to_string(wanted.x()) + "," +
                       std::to_string(wanted.y());
            };
            // Never, meanwhile, past the screen's edge by more than a frame the window manager
            // adds (a frame smaller than the sheet is one it is still making).
            std::optional<QRect> pastTheEdge;
            pumpUntil(
                [&] {
                    const QRect frame = sheet->frameGeometry();
                    const QRect room = available.adjusted(-slack(), -slack(), slack(), slack());
                    if (frame.width() >= sheet->width() && frame.height() >= sheet->height() &&
                        !room.contains(frame) && !pastTheEdge)
                        pastTheEdge = frame;
                    return !fault();
                },
                kSettleLimit);
            if (const auto found = fault()) faults.push_back(*found);
            if (pastTheEdge) {
                faults.push_back(std::string(kind.sheet.name) + ", turn " + std::to_string(turn) +
                                 ": seen past the screen's edge at " +
                                 std::to_string(pastTheEdge->x()) + "," +
                                 std::to_string(pastTheEdge->y()) + " size " +
                                 std::to_string(pastTheEdge->width()) + "x" +
                                 std::to_string(pastTheEdge->height()));
            }
            kind.sheet.close();
            ASSERT_TRUE(pumpUntil([&] { return shownSheet(window) == nullptr; }))
                << kind.sheet.name << " did not close, turn " << turn;
        }
    }
    EXPECT_EQ(faults, std::vector<std::string>{});
}

}  // namespace
}  // namespace drivlet::testing
