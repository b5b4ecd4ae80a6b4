#include "app/shell/qt/pondrix_app.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QSystemTrayIcon>
#include <QTimer>
#include <filesystem>

#include "base/manual_executor.hpp"
#include "model/composition_root.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet {
namespace {

class PondrixAppTest : public ::testing::Test {
  protected:
    PondrixAppTest() {
        graph = makeTestHostGraph(
            executor, folder.path().string(),
            std::shared_ptr<const Clock>(std::shared_ptr<void>(), &executor.clock()));
    }
    ~PondrixAppTest() override {
        app.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        graph.model->stop();
        executor.runUntil([] { return false; }, 0.05);
    }

    void make(bool startHidden = false) {
        AppDelegate::Collaborators c;
        c.model = [this] { return graph.model; };
        c.updater = [this]() -> UpdateController& { return updater; };
        c.makeStandardUpdater = [](UpdateController&) { return nullptr; };
        c.handleControlURL = [this](AppModel&, const std::string& url) { urls.push_back(url); };
        c.isRunningUnitTests = [] { return false; };
        c.hasStartedServices = &started;
        app =
            std::make_unique<PondrixApp>(executor, std::move(c), PondrixApp::Options{startHidden});
    }

    testing::TemporaryFolder folder{"drivlet-shell-qt"};
    ManualExecutor executor;
    AppModelGraph graph;
    UpdateController updater{json::Json::object()};
    bool started = false;
    std::vector<std::string> urls;
    std::unique_ptr<PondrixApp> app;
};

TEST_F(PondrixAppTest, WithoutATrayTheMainWindowShowsAtLaunchEvenWhenHidden) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "offscreen has no tray";
    make(/*startHidden=*/true);
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    EXPECT_EQ(app->mainWindow(), nullptr);
    ASSERT_TRUE(app->statusItem());
    EXPECT_FALSE(app->statusItem()->icon().isNull()) << "a blank slot would show without one";

    app->finishLaunching();
    EXPECT_TRUE(started);
    QWidget* window = app->mainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->objectName(), "main");
    EXPECT_EQ(window->windowTitle(), "Drivlet");
    EXPECT_EQ(window->size(), QSize(1180, 720));
    EXPECT_GE(window->size().width(), window->minimumSizeHint().width());

    // A look at the window as the user sees it.
    QCoreApplication::processEvents();
    const QImage picture = window->grab().toImage();
    EXPECT_EQ(picture.size(), QSize(1180, 720));
    const auto target = std::filesystem::path(DRIVLET_BINARY_DIR) / "shell-main-window.png";
    EXPECT_TRUE(picture.save(QString::fromStdString(target.string())));
    const auto icon = std::filesystem::path(DRIVLET_BINARY_DIR) / "shell-status-icon.png";
    EXPECT_TRUE(
        PondrixApp::statusIcon().pixmap(64, 64).save(QString::fromStdString(icon.string())));
}

TEST_F(PondrixAppTest, ClosingDestroysTheWindowAndOpeningBuildsOrRaisesTheOne) {
    make();
    app->openMainWindow();
    QPointer<QWidget> first = app->mainWindow();
    ASSERT_TRUE(first);
    app->openMainWindow();
    EXPECT_EQ(app->mainWindow(), first.data()) << "one main window, brought forward";

    first->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first) << "closing destroys the window and its state";
    EXPECT_EQ(app->mainWindow(), nullptr);
    EXPECT_TRUE(app->statusItem()) << "the tray icon stays";

    app->openMainWindow();
    ASSERT_TRUE(app->mainWindow());
    EXPECT_TRUE(app->mainWindow()->isVisible());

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
    executor.runUntilIdle();
    EXPECT_TRUE(started);
    EXPECT_TRUE(graph.model->polling);
}

TEST_F(PondrixAppTest, TheMenusFirstShowingStartsTheServicesInATask) {
    make();
    Q_EMIT app->statusMenu()->aboutToShow();
    EXPECT_FALSE(started);
    executor.runUntilIdle();
    EXPECT_TRUE(started);
}

TEST_F(PondrixAppTest, URLsWaitForTheEndOfLaunchingAndNeverOpenTheWindow) {
    make(/*startHidden=*/true);
    app->openURLs({"drivlet://connect?share=A"});
    app->receiveFromLaterCopy({"drivlet://connect?share=B", "drivlet://connect?share=C"});
    EXPECT_TRUE(urls.empty());
    EXPECT_EQ(app->mainWindow(), nullptr);

    app->finishLaunching();
    EXPECT_EQ(urls,
              (std::vector<std::string>{"drivlet://connect?share=A", "drivlet://connect?share=B",
                                        "drivlet://connect?share=C"}));
    app->mainWindow()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    app->receiveFromLaterCopy({"drivlet://connect?share=D"});
    EXPECT_EQ(urls.back(), "drivlet://connect?share=D");
    EXPECT_EQ(app->mainWindow(), nullptr) << "a URL must not bring the window forward";

    app->receiveFromLaterCopy({});
    ASSERT_NE(app->mainWindow(), nullptr) << "a launch without URLs brings the window back";
    EXPECT_TRUE(app->mainWindow()->isVisible());
}

TEST_F(PondrixAppTest, QuittingStopsTheModelThroughTheDelegate) {
    make();
    app->finishLaunching();
    ASSERT_TRUE(graph.model->polling);
    const auto generation = graph.model->lifecycleGeneration;
    // The loop's end, as a quit from anywhere reaches it.
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    EXPECT_FALSE(graph.model->polling);
    EXPECT_EQ(graph.model->lifecycleGeneration, generation + 1);
}

}  // namespace
}  // namespace drivlet
