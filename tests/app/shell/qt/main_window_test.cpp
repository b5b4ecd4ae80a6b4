/*
 * Shows the main window over a library file written beforehand and reports which widget has the
 * keyboard once the share list is visible. The two runs differ in when the model starts: before
 * the window is built, where the list should take the focus, or after a search has been typed,
 * where the focus should stay in the field.
 */
#include "app/shell/qt/main_window.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <filesystem>
#include <string>

#include "base/atomic_write.hpp"
#include "base/private_file.hpp"
#include "library/library_document_codec.hpp"
#include "model/app_model.hpp"
#include "model/composition_root.hpp"
#include "support/temporary_folder.hpp"
#include "ui/common/qt/qt_main_executor.hpp"

namespace drivlet {
namespace {

// Opens the window over a library of one share; with `typeBeforeLoad`, a search is typed while
// the library is still loading, before the list has ever shown. Answers what has the focus once
// the list shows.
std::string focusOnceTheListShows(bool typeBeforeLoad) {
    testing::TemporaryFolder folder("drivlet-main-window");
    QtMainExecutor executor;
    const AppModelGraph graph = makeTestHostGraph(executor, folder.path().string());
    const std::filesystem::path file(graph.libraryURL);
    // The file is written before the model starts, so its folder has to be made here.
    createPrivateFolder(file.parent_path().string());
    const Share share(Uuid::random(), "Media", "nas.local", "media", "alice", "media", false);
    AtomicWrite::replaceFile(LibraryDocumentCodec::encode(LibraryDocument({share}, {})),
                             file.string(), ".lib-");
    // Loading first means the window finds its share as it is built; in the other run the model
    // starts only after the typing.
    if (!typeBeforeLoad) {
        graph.model->start();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return graph.model->library.value().shares.size() == 1; }, 5000));
    }
    QString answer;
    {
        // The inner block destroys the window before the model stops. The answer is kept as text,
        // because the widgets are gone by then.
        MainWindow window(graph.model, executor, nullptr, nullptr);
        auto* table = window.findChild<QTableView*>();
        EXPECT_NE(table, nullptr);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        if (typeBeforeLoad) {
            EXPECT_FALSE(table->isVisible()) << "the list shows before the library has loaded";
            auto* field = window.findChild<QLineEdit*>();
            EXPECT_NE(field, nullptr);
            QTest::mouseClick(field, Qt::LeftButton);
            QTest::keyClicks(field, "Med");
            graph.model->start();
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return table->isVisible(); }, 5000));
        // Lets a focus change that was queued by the list's showing take effect before the focus
        // is read.
        QCoreApplication::processEvents();
        QWidget* focused = QApplication::focusWidget();
        // Any widget other than the list is named by its class, so the search field answers
        // "QLineEdit".
        answer = focused == nullptr ? QStringLiteral("nothing")
                 : focused == table ? QStringLiteral("the list")
                                    : QString::fromLatin1(focused->metaObject()->className());
    }
    graph.model->stop();
    return answer.toStdString();
}

TEST(MainWindowTest, OpensWithTheKeyboardOnTheShareListAndKeepsASearchTypedBeforeIt) {
    EXPECT_EQ(focusOnceTheListShows(false), "the list");
    EXPECT_EQ(focusOnceTheListShows(true), "QLineEdit");
}

}  // namespace
}  // namespace drivlet
