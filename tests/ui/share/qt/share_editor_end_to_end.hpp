#pragma once
// The share editor sheet end to end: the real app model on the Qt event loop over a library
// repository in a temporary folder, the live pinger (loopback only), an empty mount table and
// the credential store the test chooses. The sheet is driven with keyboard and mouse input.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "base/json.hpp"
#include "library/credential_store.hpp"
#include "library/library_repository.hpp"
#include "model/app_model.hpp"
#include "model/test_host_services.hpp"
#include "mount/folders/disabled_mount_folder_helper_manager.hpp"
#include "mount/inspect/system_server_pinger.hpp"
#include "platform/settings/user_defaults.hpp"
#include "reconnect/system_reconnect_clock.hpp"
#include "support/temporary_folder.hpp"
#include "ui/common/qt/qt_main_executor.hpp"
#include "ui/share/qt/share_editor_sheet.hpp"

namespace drivlet::testing {

class ShareEditorEndToEnd {
  public:
    explicit ShareEditorEndToEnd(std::shared_ptr<CredentialStore> credentials)
        : credentials(std::move(credentials)) {
        libraryPath = (folder.path() / "Pondrix" / "library.json").string();
        std::filesystem::create_directories(folder.path() / "Pondrix");
        repository = std::make_shared<LibraryRepository>(libraryPath, this->credentials);
        AppModel::Services services;
        services.repository = repository;
        services.mounts = std::make_shared<TestHostMounts>();
        services.discovery = std::make_shared<DisabledShareDiscovery>();
        services.serverPinger = std::make_shared<SystemServerPinger>();
        services.clock = std::make_shared<SystemReconnectClock>();
        services.mountFolderHelper = MountFolderHelperController::create(
            executor, std::make_shared<DisabledMountFolderHelperManager>(),
            std::make_shared<platform::MemoryUserDefaults>());
        model = AppModel::make(executor, std::move(services));
        model->start();
    }

    ~ShareEditorEndToEnd() {
        model->stop();
        spin([] { return false; }, 100);
        model.reset();
    }

    // Runs the event loop until `done` holds or `milliseconds` pass.
    static bool spin(const std::function<bool()>& done, int milliseconds = 10000) {
        return QTest::qWaitFor(done, milliseconds);
    }

    std::string libraryText() const {
        std::ifstream in(libraryPath);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    template <class T>
    static T* find(QWidget* sheet, const char* name) {
        T* widget = sheet->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << "no widget " << name;
        return widget;
    }

    // Types a share, a user and a password, creates a group and saves; true once the sheet has
    // closed.
    bool addShareThroughTheSheet(const std::string& groupName) {
        EXPECT_TRUE(spin([&] { return !model->isLoading.value(); }));
        auto* sheet = new ShareEditorSheet(model, Share(Uuid::random(), "", "", "", "", "", false),
                                           true, std::nullopt);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<ShareEditorSheet> alive(sheet);
        sheet->show();
        QTest::keyClicks(find<QLineEdit>(sheet, "server"), "smb://127.0.0.1/Media");
        QTest::keyClicks(find<QLineEdit>(sheet, "username"), "ann");
        QTest::keyClicks(find<QLineEdit>(sheet, "password"), "pa ss&word");
        auto* create = find<QWidget>(sheet, "createNewGroup");
        // On the box, where a check box takes clicks.
        QTest::mouseClick(create, Qt::LeftButton, {}, QPoint(8, create->height() / 2));
        QTest::keyClicks(find<QLineEdit>(sheet, "new-group-name"),
                         QString::fromStdString(groupName));
        auto* save = find<QPushButton>(sheet, "save");
        EXPECT_TRUE(save->isEnabled()) << save->toolTip().toStdString();
        QTest::mouseClick(save, Qt::LeftButton);
        return spin([&] { return alive.isNull(); });
    }

    // A sheet for a new guest share of "smb://nas/Media" at a custom location, shown.
    std::unique_ptr<ShareEditorSheet> openCustomLocationSheet(
        std::shared_ptr<ShareEditorFolderChooser> chooser = nullptr) {
        auto sheet = std::make_unique<ShareEditorSheet>(
            model, Share(Uuid::random(), "", "", "", "", "", false), true, std::nullopt, nullptr,
            std::move(chooser));
        sheet->show();
        QTest::keyClicks(find<QLineEdit>(sheet.get(), "server"), "smb://nas/Media");
        auto* connectAs = find<QComboBox>(sheet.get(), "connectAs");
        connectAs->setCurrentIndex(1);
        Q_EMIT connectAs->activated(1);
        auto* location = find<QComboBox>(sheet.get(), "mountLocation");
        location->setCurrentIndex(1);
        Q_EMIT location->activated(1);
        return sheet;
    }

    // Types `path` key by key over the custom location's field.
    static void typePath(ShareEditorSheet* sheet, const std::string& path) {
        auto* field = find<QLineEdit>(sheet, "localPath");
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, QString::fromStdString(path));
    }

    // Pings the server typed into a new sheet; the text of the result row.
    std::string pingThroughTheSheet(const char* server) {
        ShareEditorSheet sheet(model, Share(Uuid::random(), "", "", "", "", "", false), true,
                               std::nullopt);
        sheet.show();
        QTest::keyClicks(find<QLineEdit>(&sheet, "server"), server);
        QTest::mouseClick(find<QPushButton>(&sheet, "ping"), Qt::LeftButton);
        auto* result = find<QWidget>(&sheet, "pingResult");
        EXPECT_TRUE(spin([&] { return result->isVisible(); }));
        QLabel* text = nullptr;
        for (QLabel* label : result->findChildren<QLabel*>()) {
            if (!label->text().isEmpty()) text = label;
        }
        return text ? text->text().toStdString() : std::string();
    }

    TemporaryFolder folder{"drivlet-share-editor"};
    std::string libraryPath;
    QtMainExecutor executor;
    std::shared_ptr<CredentialStore> credentials;
    std::shared_ptr<LibraryRepository> repository;
    std::shared_ptr<AppModel> model;
};

// The library file's group of that name holds the one share, whose server and share name are
// the typed ones.
inline void expectShareInGroup(const std::string& libraryText, const std::string& groupName,
                               std::string* shareID) {
    const json::Json library = json::Json::parse(libraryText);
    ASSERT_EQ(library.at("shares").size(), 1u) << libraryText;
    const json::Json& share = library.at("shares").at(0);
    EXPECT_EQ(share.at("server"), "127.0.0.1");
    EXPECT_EQ(share.at("shareName"), "Media");
    EXPECT_EQ(share.at("username"), "ann");
    ASSERT_EQ(library.at("groups").size(), 1u) << libraryText;
    const json::Json& group = library.at("groups").at(0);
    EXPECT_EQ(group.at("name"), groupName);
    ASSERT_EQ(group.at("memberIDs").size(), 1u);
    EXPECT_EQ(group.at("memberIDs").at(0), share.at("id"));
    *shareID = share.at("id").get<std::string>();
}

}  // namespace drivlet::testing
