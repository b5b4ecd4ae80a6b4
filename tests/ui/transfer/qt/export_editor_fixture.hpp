#pragma once
// What the export and group sheets' widget tests run over: the real app model on the Qt main
// executor, the real library repository with its library file in a temporary folder, passwords
// in memory (or, in the keyring program, in the private Secret Service of with_keyring.sh),
// and the test host's inert mount services.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "library/library_document_codec.hpp"
#include "library/library_repository.hpp"
#include "model/app_model.hpp"
#include "model/test_host_services.hpp"
#include "reconnect/system_reconnect_clock.hpp"
#include "support/in_memory_credential_store.hpp"
#include "support/temporary_folder.hpp"
#include "ui/common/qt/drivlet_palette.hpp"
#include "ui/common/qt/qt_main_executor.hpp"
#include "ui/transfer/qt/export_editor_save_chooser.hpp"

#if DRIVLET_EXPORT_KEYRING
#include "library/keychain_credential_store.hpp"
#endif

namespace drivlet::ui::testing {

// Answers the export sheet's save panel from a script and remembers what it was asked.
// A local path as a save chooser answers it: a file URL, fully encoded.
inline std::string chosenFileUrl(const std::string& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path))
        .toString(QUrl::FullyEncoded)
        .toStdString();
}

class ScriptedSaveChooser final : public SaveChooser {
  public:
    std::vector<Request> requests;
    // Each call takes the next answer; none left means the user cancelled.
    std::vector<std::optional<std::string>> answers;

    std::optional<std::string> chooseSaveTarget(QWidget*, const Request& request) override {
        requests.push_back(request);
        if (answers.empty()) return std::nullopt;
        std::optional<std::string> answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
};

// Holds the library repository's queue until released, so that a sheet stays in its saving
// state for as long as the test looks at it.
class RepositoryHold {
  public:
    explicit RepositoryHold(LibraryRepository& repository) {
        thread_ = std::thread([this, &repository] {
            repository.perform([this] {
                std::unique_lock lock(mutex_);
                entered_ = true;
                wake_.notify_all();
                wake_.wait(lock, [this] { return released_; });
                return 0;
            });
        });
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return entered_; });
    }
    ~RepositoryHold() { release(); }
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool entered_ = false;
    bool released_ = false;
    std::thread thread_;
};

// A share whose SMB share name and mount folder are plain words made from its display name,
// so that any display name passes the library's rules.
inline Share makeShare(const std::string& name, const std::string& server = "nas",
                       ShareConnectAs connectAs = ShareConnectAs::registeredUser) {
    std::string word;
    for (const char c : name) word += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return Share(Uuid::random(), name, server, word,
                 connectAs == ShareConnectAs::guest ? "guest" : "alice", word + "-folder", false,
                 std::nullopt, std::nullopt, connectAs);
}

class SheetTest : public ::testing::Test {
  protected:
    SheetTest() {
#if DRIVLET_EXPORT_KEYRING
        credentials = std::make_shared<KeychainCredentialStore>("local.pondrix.Pondrix.tests");
#else
        credentials = std::make_shared<drivlet::testing::InMemoryCredentialStore>();
#endif
        repository = std::make_shared<LibraryRepository>(libraryPath, credentials);
    }

    ~SheetTest() override {
        if (model) {
            model->stop();
            settle();
            model.reset();
        }
        settle();
    }

    // Writes the library file and starts the model over it; returns once it is loaded.
    void startModel(std::vector<Share> shares, std::vector<ShareGroup> groups = {}) {
        std::filesystem::create_directories(std::filesystem::path(libraryPath).parent_path());
        std::ofstream(libraryPath)
            << LibraryDocumentCodec::encode(LibraryDocument(std::move(shares), std::move(groups)));
        AppModel::Services services;
        services.repository = repository;
        services.mounts = std::make_shared<TestHostMounts>();
        services.discovery = std::make_shared<DisabledShareDiscovery>();
        services.serverPinger = std::make_shared<DisabledServerPinger>();
        services.clock = std::make_shared<SystemReconnectClock>();
        model = AppModel::make(executor, std::move(services));
        // The start gives up on the saved-password listing after a few seconds and says so; a
        // loaded machine can take that long to list even passwords held in memory. No sheet test
        // is about that deadline, so the listing is given as long as any wait here.
        model->savedPasswordDeadline = giveUpAfter / 1000.0;
        model->start();
        ASSERT_TRUE(waitFor([&] { return !model->isLoading.value(); }));
        ASSERT_FALSE(model->notice.value()) << *model->notice.value();
    }

    // How long a wait for something that is to happen gives up after, in milliseconds: only a
    // fault ever takes it, so it is far beyond what the work takes on a machine loaded to four
    // times its cores, and within the test's own time limit.
    static constexpr int giveUpAfter = 60000;

    // Runs the event loop until `condition` holds or the time is up. Between events the loop
    // sleeps, as the application's own does, and looks at the condition every few milliseconds:
    // a loop that never slept would take the processor from the threads it waits for, and on a
    // busy machine the scheduler holds such a thread back for hundreds of milliseconds at a
    // time, which a test's time bound would count against what it measures.
    static bool waitFor(const std::function<bool()>& condition, int milliseconds = giveUpAfter) {
        QElapsedTimer timer;
        timer.start();
        QTimer look;
        look.start(5);
        while (!condition()) {
            if (timer.elapsed() > milliseconds) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        return true;
    }
    // Lets queued work run, for checks that nothing happened.
    static void settle() {
        waitFor([] { return false; }, 50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::string libraryFile() const {
        return contentsOf(libraryPath);
    }

    static std::string contentsOf(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The one visible child of the type with the object name; fails the test when there is
    // none or more than one.
    template <class T>
    static T* child(QWidget* root, const QString& name) {
        std::vector<T*> found;
        for (T* widget : root->findChildren<T*>(name)) {
            if (widget->isVisibleTo(root)) found.push_back(widget);
        }
        EXPECT_EQ(found.size(), 1u) << "visible " << name.toStdString();
        return found.empty() ? nullptr : found.front();
    }
    // The child of the type with the object name, shown or not.
    template <class T>
    static T* any(QWidget* root, const QString& name) {
        T* found = root->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    template <class T>
    static std::vector<T*> visible(QWidget* root, const QString& name) {
        std::vector<T*> found;
        for (T* widget : root->findChildren<T*>(name)) {
            if (widget->isVisibleTo(root)) found.push_back(widget);
        }
        return found;
    }
    static std::vector<QString> texts(const std::vector<QLabel*>& labels) {
        std::vector<QString> result;
        for (QLabel* label : labels) result.push_back(label->text());
        return result;
    }
    static std::vector<QString> buttonTexts(const std::vector<QCheckBox*>& boxes) {
        std::vector<QString> result;
        for (QCheckBox* box : boxes) result.push_back(box->text());
        return result;
    }

    // A click; fails the test on a disabled or missing button (whose click would do nothing).
    static void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString() << " is disabled";
        button->click();
    }

    // Keys as a user types them, to the widget that has them.
    static void press(QWidget* target, int key, const QString& text = {}) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(target, &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(target, &up);
    }
    static void type(QWidget* target, const QString& text) {
        for (const QChar c : text)
            press(target, c.isLetter() ? c.toUpper().unicode() : c.unicode(), c);
    }

    // Grabs the window in the appearance ("light" or "dark"), saves it as
    // <build>/renders/<name>-<appearance>.png and checks its size and its window colour.
    static void render(QWidget* window, const std::string& name, const char* appearance) {
        applyAppearance(window, appearance);
        settle();
        const QImage image = window->grab().toImage();
        EXPECT_EQ(image.size(), window->size() * image.devicePixelRatio());
        const bool dark = std::string_view(appearance) == "dark";
        EXPECT_EQ(image.pixelColor(2, 2).lightness() < 128, dark) << name << " " << appearance;
        const std::filesystem::path folder = std::filesystem::path(DRIVLET_BINARY_DIR) / "renders";
        std::filesystem::create_directories(folder);
        const std::string path = (folder / (name + "-" + appearance + ".png")).string();
        EXPECT_TRUE(image.save(QString::fromStdString(path))) << path;
    }

    QtMainExecutor executor;
    drivlet::testing::TemporaryFolder folder{"drivlet-transfer-sheets"};
    const std::string libraryPath = folder / "Pondrix/library.json";
    std::shared_ptr<CredentialStore> credentials;
    std::shared_ptr<LibraryRepository> repository;
    std::shared_ptr<AppModel> model;
};

}  // namespace drivlet::ui::testing

// Failure messages show texts, not code units.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
