#pragma once
// The share table over a test-host app model whose library lives in a temporary folder, in a
// window of its own, with helpers that click, double-click and wait on the Qt event loop.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTableView>
#include <QVBoxLayout>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "base/atomic_write.hpp"
#include "base/private_file.hpp"
#include "library/library_document_codec.hpp"
#include "model/app_model.hpp"
#include "model/composition_root.hpp"
#include "support/temporary_folder.hpp"
#include "ui/common/qt/qt_main_executor.hpp"
#include "ui/main/app_model_input.hpp"
#include "ui/main/editor.hpp"
#include "ui/main/main_view_state.hpp"
#include "ui/table/main_view_table_host.hpp"
#include "ui/table/qt/share_table_view.hpp"

namespace drivlet::testing {

// Records the folders it is asked to open; fails when told to.
class RecordingWorkspace final : public platform::Workspace {
  public:
    std::optional<platform::FolderOpeningFailure> openFolder(const std::string& path) override {
        opened.push_back(path);
        if (fail)
            return platform::FolderOpeningFailure{
                platform::FolderOpeningFailure::Kind::noApplication, "no handler"};
        return std::nullopt;
    }
    std::vector<std::string> opened;
    bool fail = false;
};

// How long a wait for something that is to happen gives up after, in milliseconds: only a fault
// ever takes it, so it is far beyond what the work takes on a machine loaded to four times its
// cores, and within the test's own time limit.
inline constexpr int giveUpAfter = 60000;

inline bool waitUntil(const std::function<bool()>& done, int milliseconds = giveUpAfter) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

inline void spin(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

inline void mouse(QWidget* target, QEvent::Type type, QPoint at) {
    QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

inline void click(QWidget* target, QPoint at) {
    mouse(target, QEvent::MouseButtonPress, at);
    mouse(target, QEvent::MouseButtonRelease, at);
}

inline void doubleClick(QWidget* target, QPoint at) {
    click(target, at);
    mouse(target, QEvent::MouseButtonDblClick, at);
    mouse(target, QEvent::MouseButtonRelease, at);
}

inline Share guestShare(const std::string& name, std::string server = "nas.local") {
    Share share(Uuid::random(), name, std::move(server), name, "guest", name, false);
    share.connectAs = ShareConnectAs::guest;
    return share;
}

class ShareTableFixture : public ::testing::Test {
  protected:
    // Writes the library the model loads on start, then starts it and shows the table. Call it
    // as ASSERT_NO_FATAL_FAILURE(start(...)): a start that failed shows no table to test.
    void start(const LibraryDocument& library) {
        const std::filesystem::path file(graph.libraryURL);
        createPrivateFolder(file.parent_path().string());
        AtomicWrite::replaceFile(LibraryDocumentCodec::encode(library), file.string(), ".library-");
        // The start gives up on the saved-password listing after a few seconds and says so; a
        // loaded machine can take that long to list even the test host's passwords. No table
        // test is about that deadline, so the listing is given as long as any wait here.
        model->savedPasswordDeadline = giveUpAfter / 1000.0;
        model->start();
        ASSERT_TRUE(waitUntil([&] {
            return !model->isLoading.value() && model->hasObservedMounts;
        })) << "the model did not start: "
            << model->notice->value_or("no notice");
        state = ui::MainViewState::make(nullptr);
        host =
            std::make_unique<MainViewTableHost>(state, std::make_shared<ui::AppModelInput>(model));
        window = std::make_unique<QWidget>();
        window->resize(900, 600);
        auto* layout = new QVBoxLayout(window.get());
        view = new ShareTableView(model, *host, workspace, window.get());
        layout->addWidget(view);
        window->show();
        activate(window.get());
        settle();
    }

    void activate(QWidget* target) {
        target->activateWindow();
        QApplication::setActiveWindow(target);
        waitUntil([&] { return target->isActiveWindow(); }, 1000);
    }

    // Lets queued refreshes and model tasks run.
    void settle(int milliseconds = 50) {
        spin(milliseconds);
        view->refresh();
    }

    void TearDown() override {
        window.reset();
        host.reset();
        state.reset();
        model->stop();
        spin(50);
    }

    QTableView* table() const { return view->table(); }
    QWidget* viewport() const { return view->table()->viewport(); }
    int rowOf(const Share& share) const { return *view->rows()->rowOf(share.id); }
    QPoint cellCentre(int row, int column) const {
        return table()->visualRect(view->rows()->index(row, column)).center();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const Share& share : view->rows()->shares()) result.push_back(share.name);
        return result;
    }
    // The share editor the window's state asks for, if any.
    std::optional<ui::Editor::ShareCase> shareEditor() const {
        if (!state->editor.value()) return std::nullopt;
        if (const auto* share = std::get_if<ui::Editor::ShareCase>(&state->editor.value()->value()))
            return *share;
        return std::nullopt;
    }

    // The library as its file holds it now.
    LibraryDocument storedLibrary() const {
        return LibraryDocumentCodec::decode(*readFileNoFollow(graph.libraryURL));
    }

    TemporaryFolder temporary{"ui-table"};
    QtMainExecutor executor;
    AppModelGraph graph = makeTestHostGraph(executor, temporary.path().string());
    std::shared_ptr<AppModel> model = graph.model;
    std::shared_ptr<RecordingWorkspace> workspace = std::make_shared<RecordingWorkspace>();
    std::shared_ptr<ui::MainViewState> state;
    std::unique_ptr<MainViewTableHost> host;
    std::unique_ptr<QWidget> window;
    ShareTableView* view = nullptr;
};

}  // namespace drivlet::testing
