#pragma once
// The main window's content over a test-host app model (inert services, library file in a
// temporary folder) on the Qt main executor; the model's published fields are set directly.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/task.hpp"
#include "model/composition_root.hpp"
#include "platform/settings/user_defaults.hpp"
#include "support/temporary_folder.hpp"
#include "ui/common/qt/qt_main_executor.hpp"
#include "ui/main/qt/main_window_view.hpp"

namespace drivlet::testing {

// A share of its own on the server: no two of these reach the same SMB share, which would make
// them one connection to the model (one operation key, one mount).
inline Share namedShare(const std::string& name) {
    static int made = 0;
    Share share;
    share.id = Uuid::random();
    share.name = name;
    share.server = "nas.local";
    share.shareName = "data-" + std::to_string(++made);
    share.username = "alice";
    share.mountFolderName = share.shareName;
    return share;
}

class MainWindowFixture : public ::testing::Test {
  protected:
    MainWindowFixture()
        : graph(makeTestHostGraph(executor, folder.path().string())), model(graph.model) {
        model->isLoading.set(false);
        view = std::make_unique<ui::MainWindowView>(model, executor, defaults);
    }
    ~MainWindowFixture() override {
        view.reset();
        settle();
    }

    // Runs the posted refreshes (and anything they post) until the view is drawn.
    void settle() {
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
            if (!view || !view->isRefreshPending()) break;
        }
        QCoreApplication::processEvents();
    }

    // Runs `task` on the main executor and waits (up to 5 s) until it has finished.
    void run(Task<> task, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        // Shared with the task, which may outlive a wait that failed.
        auto done = std::make_shared<bool>(false);
        auto wrapped = [](Task<> inner, std::shared_ptr<bool> flag) -> Task<> {
            co_await inner;
            *flag = true;
        };
        spawn(executor, wrapped(std::move(task), done));
        waitFor([&] { return *done; }, file, line);
    }
    // Fails the test at the caller's line when `done` does not hold within 5 s.
    void waitFor(const std::function<bool()>& done, const char* file = __builtin_FILE(),
                 int line = __builtin_LINE()) {
        if (!QTest::qWaitFor(done, 5000)) ADD_FAILURE_AT(file, line) << "not done within 5 s";
        settle();
    }

    // A share saved under `name` with a password, and a group saved with `members`.
    Share saved(const std::string& name, const char* file = __builtin_FILE(),
                int line = __builtin_LINE()) {
        const Share share = namedShare(name);
        run(model->saveShare(share, SecretString(std::string_view("secret")), std::nullopt), file,
            line);
        return share;
    }
    ShareGroup savedGroup(const std::string& name, std::vector<Uuid> members = {},
                          const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        ShareGroup group;
        group.id = Uuid::random();
        group.name = name;
        group.memberIDs = std::move(members);
        run(model->saveGroup(group), file, line);
        return group;
    }

    TemporaryFolder folder{"ui-main"};
    QtMainExecutor executor;
    AppModelGraph graph;
    std::shared_ptr<AppModel> model;
    std::shared_ptr<platform::MemoryUserDefaults> defaults =
        std::make_shared<platform::MemoryUserDefaults>();
    std::unique_ptr<ui::MainWindowView> view;
};

}  // namespace drivlet::testing
