// The main window with the share table and 5,000 shares, offscreen, over a test-host app model
// whose library lives in a scratch folder.
//
//   bench_share_table             types "share 4" into the search field and erases it again,
//                                 one key at a time, and reports how long each keystroke took
//                                 until the table was updated and repainted (target: a median
//                                 of 16 ms).
//   bench_share_table --idle      shows the application's main window (this view with its
//                                 sidebar and toolbar) over the same library, inactive as when
//                                 the user works in another application, and waits, for the
//                                 idle script (bench/share_table_idle.sh) to read memory and CPU
//                                 from /proc. `--idle --active` leaves the window active.

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/shell/allocator_settings.hpp"
#include "app/shell/qt/main_window.hpp"
#include "base/atomic_write.hpp"
#include "base/private_file.hpp"
#include "library/library_document_codec.hpp"
#include "model/app_model.hpp"
#include "model/composition_root.hpp"
#include "platform/settings/user_defaults.hpp"
#include "support/cpu_time.hpp"
#include "support/temporary_folder.hpp"
#include "ui/common/qt/qt_main_executor.hpp"
#include "ui/main/qt/main_window_view.hpp"
#include "ui/table/qt/share_table_installer.hpp"
#include "ui/table/qt/share_table_view.hpp"

namespace {

using namespace drivlet;

LibraryDocument bigLibrary() {
    std::vector<Share> shares;
    std::vector<ShareGroup> groups;
    for (int i = 0; i < 5000; ++i) {
        Share share(Uuid::random(), "share " + std::to_string(i),
                    "server" + std::to_string(i % 40) + ".local", "vol" + std::to_string(i), "user",
                    "vol" + std::to_string(i), i % 3 == 0);
        shares.push_back(share);
    }
    for (int g = 0; g < 200; ++g) {
        ShareGroup group{Uuid::random(), "group " + std::to_string(g), {}};
        for (int k = 0; k < 25; ++k) group.memberIDs.push_back(shares[(g * 25 + k) % 5000].id);
        groups.push_back(group);
    }
    return LibraryDocument(std::move(shares), std::move(groups));
}

void drain() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
    // As the application does, before any thread starts.
    configureAllocator();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    const bool idle = argc > 1 && std::strcmp(argv[1], "--idle") == 0;

    drivlet::testing::TemporaryFolder folder("bench-share-table");
    QtMainExecutor executor;
    const AppModelGraph graph = makeTestHostGraph(executor, folder.path().string());
    const std::filesystem::path file(graph.libraryURL);
    createPrivateFolder(file.parent_path().string());
    AtomicWrite::replaceFile(LibraryDocumentCodec::encode(bigLibrary()), file.string(), ".lib-");
    const auto model = graph.model;
    model->start();
    QElapsedTimer wait;
    wait.start();
    while (model->isLoading.value() || !model->hasObservedMounts) {
        if (wait.elapsed() > 30'000) {
            std::fprintf(stderr, "the library did not load\n");
            return 2;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }

    if (idle) {
        // At rest the whole window counts, as the application opens it: its sidebar, toolbar
        // and presentations too, with the share list holding the focus. By default the user
        // has left it for another application: its window stays open but is no longer the
        // active one (--active keeps it active).
        auto* window = new MainWindow(model, executor, nullptr, nullptr);
        window->show();
        window->activateWindow();
        drain();
        const bool active = argc > 2 && std::strcmp(argv[2], "--active") == 0;
        if (!active) QApplication::setActiveWindow(nullptr);
        drain();
        // The script stops this process with a signal: it removes the scratch folder itself.
        std::printf("ready %d %s\n", static_cast<int>(::getpid()), folder.path().c_str());
        std::fflush(stdout);
        return application.exec();
    }

    // The main window's view, with the share table in its detail column.
    ui::MainWindowView window(model, executor, std::make_shared<platform::MemoryUserDefaults>());
    ShareTableView* table = installShareTable(window);
    window.state().sortOrder.set({{ShareComparator::Field::name, true}});
    QLineEdit* search = window.searchField();
    window.resize(1180, 720);
    window.show();
    search->setFocus();
    drain();
    table->table()->viewport()->repaint();

    // Wall time, and this thread's processor time (a busy machine stretches the first only).
    std::vector<double> cpu;
    const auto keystroke = [&](int key, const QString& text) {
        QElapsedTimer timer;
        timer.start();
        const auto cpuStart = drivlet::testing::threadCPUTime();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(search, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(search, &release);
        // The table refreshes on the next turn of the event loop, then paints.
        QCoreApplication::processEvents();
        table->table()->viewport()->repaint();
        cpu.push_back((drivlet::testing::threadCPUTime() - cpuStart).count() * 1e3);
        return timer.nsecsElapsed() / 1e6;
    };
    std::vector<double> times;
    const QString typed = QStringLiteral("share 4");
    for (int round = 0; round < 3; ++round) {
        for (const QChar c : typed) times.push_back(keystroke(c.unicode(), QString(c)));
        for (int i = 0; i < typed.size(); ++i) times.push_back(keystroke(Qt::Key_Backspace, {}));
    }
    const int rows = table->rows()->rowCount();
    std::sort(times.begin(), times.end());
    double total = 0;
    for (double t : times) total += t;
    std::printf("keystrokes %zu, rows after erasing %d\n", times.size(), rows);
    std::sort(cpu.begin(), cpu.end());
    const double median = times[times.size() / 2];
    std::printf("wall: median %.2f ms (target 16 ms), mean %.2f ms, slowest %.2f ms\n", median,
                total / static_cast<double>(times.size()), times.back());
    std::printf("cpu:  median %.2f ms, slowest %.2f ms\n", cpu[cpu.size() / 2], cpu.back());
    // Other work on the machine stretches wall times: say how busy it was.
    if (std::FILE* load = std::fopen("/proc/loadavg", "r")) {
        char line[128] = {};
        if (std::fgets(line, sizeof line, load)) std::printf("load: %s", line);
        std::fclose(load);
    }
    model->stop();
    drain();
    return median <= 16.0 ? 0 : 1;
}
