/*
 * Drives the real settings widget over a store in a temporary home and checks its labels, buttons
 * and pickers and the file it writes. The view's work runs on the fixture's ManualExecutor, so a
 * load or an apply finishes only while a test pumps that executor; settle does this after a show
 * or a click. Where a test needs a conflict, it writes the user file itself between the view's
 * load and the next click on Apply.
 */
#include "app/smb/qt/smb_settings_view.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "base/manual_executor.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet {
namespace {

namespace fs = std::filesystem;

// A missing file gives nullopt and an empty one an empty string, so the two stay distinct.
std::optional<std::string> readFile(const std::string& path) {
    if (!fs::exists(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SMBSettingsViewTest : public ::testing::Test {
  protected:
    // Runs after the members below are initialised, so home already exists. Both settings files
    // start out missing.
    SMBSettingsViewTest() {
        fs::create_directories(home / ".config/drivlet");
        fs::create_directories(home / "etc");
    }

    std::unique_ptr<SMBSettingsView> shownView(std::shared_ptr<SMBPreferencesStore> withStore) {
        auto view = std::make_unique<SMBSettingsView>(std::move(withStore), executor);
        view->resize(560, 420);
        view->show();
        settle(*view);
        return view;
    }

    // Runs the main thread until no operation is running and the view has redrawn.
    void settle(SMBSettingsView& view) {
        // All three conditions are needed: a model, its working flag down and no job left in the
        // queue. A failed ASSERT leaves only this helper, so the calling test still runs on.
        ASSERT_TRUE(executor.runUntil([&] {
            return view.model() && !*view.model()->isWorking && executor.pendingJobCount() == 0;
        }));
        executor.runUntilIdle();
    }

    template <class T>
    T* find(SMBSettingsView& view, const char* name) {
        T* widget = view.findChild<T*>(name);
        // The message names the missing widget before the caller uses the null pointer. An ASSERT
        // cannot stand here, because it needs a function that returns void.
        EXPECT_NE(widget, nullptr) << "no widget named " << name;
        return widget;
    }

    void choose(SMBSettingsView& view, const char* picker, const char* text) {
        auto* box = find<QComboBox>(view, picker);
        const int index = box->findText(QString::fromUtf8(text));
        // findText gives -1 for a text that is not in the list, and setCurrentIndex(-1) would
        // silently clear the selection.
        ASSERT_GE(index, 0) << text;
        box->setCurrentIndex(index);
        executor.runUntilIdle();
    }

    bool enabled(SMBSettingsView& view, const char* button) {
        return find<QPushButton>(view, button)->isEnabled();
    }

    std::string labelText(SMBSettingsView& view, const char* name) {
        auto* label = find<QLabel>(view, name);
        // isVisible also depends on the parents, so this reads a label correctly only while the
        // view itself is shown.
        return label->isVisible() ? label->text().toStdString() : std::string("(hidden)");
    }

    // Comes first because userFile and store are built from it, and members are initialised in the
    // order of their declaration.
    testing::TemporaryFolder home{"drivlet-smb-view"};
    const std::string userFile = home / ".config/drivlet/nsmb.conf";
    ManualExecutor executor;
    std::shared_ptr<SMBPreferencesStore> store = std::make_shared<SMBPreferencesStore>(
        userFile, home / "etc/nsmb.conf", home / ".local/share/drivlet/nsmb.conf.previous");
};

TEST_F(SMBSettingsViewTest, PreferWiredEnablesApplyAndApplyWritesIt) {
    auto view = shownView(store);
    EXPECT_EQ(
        labelText(*view, "sourceLine"),
        "Current Multichannel source: system default. Network preference source: system default.");
    EXPECT_EQ(labelText(*view, "overrideNote"),
              "A system or server-specific setting may override these account defaults.");
    EXPECT_EQ(labelText(*view, "errorText"), "(hidden)");
    EXPECT_FALSE(enabled(*view, "applyButton"));
    EXPECT_TRUE(enabled(*view, "restoreButton"));

    choose(*view, "networkPreferencePicker", "Prefer wired");
    EXPECT_TRUE(enabled(*view, "applyButton"));
    // Going back to the loaded choice turns Apply off again: the button follows the difference
    // from the loaded settings, not the fact that a picker was touched.
    choose(*view, "networkPreferencePicker", "Use system defaults");
    EXPECT_FALSE(enabled(*view, "applyButton"));
    choose(*view, "networkPreferencePicker", "Prefer wired");

    find<QPushButton>(*view, "applyButton")->click();
    settle(*view);
    // Multichannel stayed on the system choice, so only the wired key is written.
    EXPECT_EQ(readFile(userFile), "[default]\nmc_prefer_wired=yes\n");
    EXPECT_FALSE(enabled(*view, "applyButton"));
    EXPECT_EQ(labelText(*view, "sourceLine"),
              "Current Multichannel source: system default. Network preference source: account "
              "default.");
    EXPECT_EQ(find<QComboBox>(*view, "networkPreferencePicker")->currentText().toStdString(),
              "Prefer wired");

    find<QPushButton>(*view, "restoreButton")->click();
    settle(*view);
    // The restore takes the key out but leaves the header and the file, although there was no file
    // before the apply.
    EXPECT_EQ(readFile(userFile), "[default]\n");
    EXPECT_EQ(find<QComboBox>(*view, "networkPreferencePicker")->currentText().toStdString(),
              "Use system defaults");
}

TEST_F(SMBSettingsViewTest, TheCaptionsSayWhereTheSettingsGoAndThatNothingHereReadsThem) {
    // Puts the fixture's settings file below HOME, which the caption's "~" relies on.
    const testing::ScopedEnvironment homeVariable("HOME", home.path().string());
    auto view = shownView(store);
    EXPECT_EQ(labelText(*view, "introduction"),
              "These settings are saved for this account in ~/.config/drivlet/nsmb.conf.");
    EXPECT_EQ(labelText(*view, "takesEffect"),
              "The SMB tools this system uses (smbclient and rclone) do not read these settings, "
              "so changing them has no effect yet.");
    // Goes through all labels at any depth, named or not, hidden or not.
    for (QLabel* label : view->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains("next connection")) << label->text().toStdString();
}

TEST_F(SMBSettingsViewTest, AHandEditBeforeApplyShowsTheConflictUntilReload) {
    auto view = shownView(store);
    choose(*view, "multichannelPicker", "Enabled");
    { std::ofstream(userFile) << "[default]\nmc_on=no\n"; }
    // The stream above is a temporary that closes at its semicolon, so the hand edit is on disk
    // before the click. The view still holds what it loaded when shown, a missing file.
    find<QPushButton>(*view, "applyButton")->click();
    settle(*view);
    EXPECT_EQ(labelText(*view, "errorText"),
              "The SMB configuration changed. Reload before applying.");
    EXPECT_FALSE(enabled(*view, "applyButton"));
    EXPECT_FALSE(enabled(*view, "restoreButton"));
    EXPECT_EQ(readFile(userFile), "[default]\nmc_on=no\n");
    EXPECT_EQ(find<QComboBox>(*view, "multichannelPicker")->currentText().toStdString(), "Enabled")
        << "a failed apply keeps the draft";

    // Reload drops the draft: Enabled gives way to the file's mc_on=no, shown as Disabled. Draft
    // and file agree again, so Apply stays off while Restore comes back.
    find<QPushButton>(*view, "reloadButton")->click();
    settle(*view);
    EXPECT_EQ(labelText(*view, "errorText"), "(hidden)");
    EXPECT_EQ(find<QComboBox>(*view, "multichannelPicker")->currentText().toStdString(),
              "Disabled");
    EXPECT_FALSE(enabled(*view, "applyButton"));
    EXPECT_TRUE(enabled(*view, "restoreButton"));
}

TEST_F(SMBSettingsViewTest, EveryShowingReadsTheFileAgain) {
    auto view = shownView(store);
    view->hide();
    { std::ofstream(userFile) << "[default]\nmc_on=yes\nmc_prefer_wired=no\n"; }
    // The file changed while the view was hidden and Reload is not pressed, so only the showing
    // can bring in the new values.
    view->show();
    settle(*view);
    EXPECT_EQ(find<QComboBox>(*view, "multichannelPicker")->currentText().toStdString(), "Enabled");
    EXPECT_EQ(find<QComboBox>(*view, "networkPreferencePicker")->currentText().toStdString(),
              "No wired preference");
    // Both values now come from the account file. In the first test both were system defaults and
    // the note was shown.
    EXPECT_EQ(labelText(*view, "overrideNote"), "(hidden)");
}

TEST_F(SMBSettingsViewTest, WithoutAStoreOnlyTheUnavailableTextShows) {
    auto view = shownView(nullptr);
    // The first round checks the state after showing, the second the state after a press of
    // Reload, which must change nothing.
    for (int press = 0; press < 2; ++press) {
        EXPECT_EQ(labelText(*view, "errorText"), "SMB settings are unavailable in this session.");
        EXPECT_EQ(labelText(*view, "sourceLine"), "(hidden)");
        EXPECT_FALSE(enabled(*view, "applyButton"));
        EXPECT_FALSE(enabled(*view, "restoreButton"));
        EXPECT_TRUE(find<QComboBox>(*view, "multichannelPicker")->isEnabled());
        find<QPushButton>(*view, "reloadButton")->click();
        executor.runUntilIdle();
    }
}

TEST_F(SMBSettingsViewTest, RendersEveryRowWithinItsWidth) {
    // A failed apply is the state with the most rows: source line, override note and error.
    auto view = shownView(store);
    choose(*view, "multichannelPicker", "Disabled");
    { std::ofstream(userFile) << "[default]\n"; }
    // The bare header sets no value, yet the file was missing at load time, so its appearance
    // alone makes this apply fail.
    find<QPushButton>(*view, "applyButton")->click();
    settle(*view);

    const QPixmap picture = view->grab();
    ASSERT_FALSE(picture.isNull());
    // Kept in the build tree for a look at the layout.
    picture.save(QString::fromUtf8(DRIVLET_BINARY_DIR "/smb_settings_view.png"));
    for (const char* name : {"introduction", "wiredExplanation", "sourceLine", "overrideNote",
                             "takesEffect", "errorText"}) {
        auto* label = find<QLabel>(*view, name);
        EXPECT_TRUE(label->isVisible()) << name;
        // mapTo turns the label's right edge into the view's coordinates, so labels nested in
        // inner layouts are measured against the same width.
        EXPECT_LE(label->mapTo(view.get(), label->rect().bottomRight()).x(), view->width()) << name;
        // A wrapped text needs more height the narrower its label is, so the height is compared
        // with the need at the width actually given.
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << name << " is cut";
    }
}

}  // namespace
}  // namespace drivlet
