// Export… into a folder whose volume stops answering after the chooser looked at it (its server
// reads each request and never answers): the write waits in a child process, drivlet-cli's
// `status` is answered throughout, and the sheet says so plainly once the write's deadline has
// passed, the sheet open again with its choices. And into a folder whose volume holds only the
// move of the written file into place: the sheet says what is known at the deadline and can be
// closed at once, and what became of the file is said once the volume answers.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>

#include "support/answering_control_server.hpp"
#include "support/holding_fuse_server.hpp"
#include "support/private_mounts.hpp"
#include "support/silent_fuse_server.hpp"
#include "support/status_asker.hpp"
#include "transfer/chosen_file_work.hpp"
#include "ui/transfer/qt/export_editor_fixture.hpp"
#include "ui/transfer/qt/export_editor_sheet.hpp"

namespace drivlet::ui {
namespace {

using namespace std::chrono_literals;

class ExportEditorStuckVolumeTest : public testing::SheetTest {
  protected:
    // One mount namespace for the whole program: a thread sees the namespace it was made in,
    // and the children's reaper, made in an earlier test, would look at the volumes of that one.
    static void SetUpTestSuite() { reason() = drivlet::testing::enterPrivateMountNamespace(); }
    static std::string& reason() {
        static std::string text = "not set up";
        return text;
    }
};

TEST_F(ExportEditorStuckVolumeTest, StatusAnswersThroughoutAndTheDeadlineIsSaidPlainly) {
    if (!reason().empty()) GTEST_SKIP() << reason();
    drivlet::testing::TemporaryFolder disk("drivlet-export-stuck");
    const std::filesystem::path stuck = disk.path() / "Stuck";
    std::filesystem::create_directory(stuck);
    drivlet::testing::SilentFuseServer volume;
    ASSERT_TRUE(volume.mount(stuck.string()));
    const std::string socket = (disk.path() / "control.sock").string();
    auto server = drivlet::testing::answeringControlServer(socket, executor);

    ASSERT_NO_FATAL_FAILURE(startModel({testing::makeShare("Projects")}));
    testing::ScriptedSaveChooser chooser;
    const std::string target = (stuck / "Drivlet Export.json").string();
    chooser.answers = {testing::chosenFileUrl(target)};
    ExportEditorSheet sheet(*model, executor, chooser);
    sheet.show();
    ASSERT_TRUE(waitFor([&] { return sheet.isVisible(); }));

    drivlet::testing::StatusAsker asker(socket);
    const auto started = std::chrono::steady_clock::now();
    click(child<QPushButton>(&sheet, "export"));
    const bool ended = waitFor([&] { return !sheet.editor().saving; },
                               static_cast<int>((chosenFileDeadline + 20s) / 1ms));
    const auto took = std::chrono::steady_clock::now() - started;
    asker.stop();

    ASSERT_TRUE(ended) << "the export never ended";
    EXPECT_GE(took, chosenFileDeadline);
    EXPECT_EQ(sheet.editor().error, "Could not save " + target + ": " +
                                        volumeDidNotAnswerText("Its volume", chosenFileDeadline));
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_GE(volume.requestsHeld(), 1);
    EXPECT_GE(asker.asked(), 5);
    // An application that wrote the file itself would answer nothing before the write's
    // deadline.
    EXPECT_LT(asker.longest(), chosenFileDeadline)
        << std::chrono::duration_cast<std::chrono::milliseconds>(asker.longest()).count() << " ms";
    server->stop();
    volume.stop();
}

TEST_F(ExportEditorStuckVolumeTest, AMoveIntoPlaceTheVolumeHoldsLetsTheSheetGoAtTheDeadline) {
    if (!reason().empty()) GTEST_SKIP() << reason();
    drivlet::testing::TemporaryFolder disk("drivlet-export-held");
    const std::string socket = (disk.path() / "control.sock").string();
    auto server = drivlet::testing::answeringControlServer(socket, executor);
    ASSERT_NO_FATAL_FAILURE(startModel({testing::makeShare("Projects")}));

    struct Case {
        int moveError;  // what the volume answers the move with, at last
        bool saved;
        bool closed;  // whether the user closes the sheet before the volume answers
    };
    for (const Case& c : {Case{0, true, true}, Case{EIO, false, false}}) {
        SCOPED_TRACE(c.moveError);
        const std::filesystem::path held = disk.path() / ("Held" + std::to_string(c.moveError));
        std::filesystem::create_directory(held);
        drivlet::testing::HoldingFuseServer volume;
        ASSERT_TRUE(volume.mount(held.string())) << std::strerror(errno);
        volume.hold(FUSE_RENAME, c.moveError);
        volume.hold(FUSE_RENAME2, c.moveError);
        model->notice.set(std::nullopt);

        testing::ScriptedSaveChooser chooser;
        const std::string target = (held / "Drivlet Export.json").string();
        chooser.answers = {testing::chosenFileUrl(target)};
        ExportEditorSheet sheet(*model, executor, chooser);
        sheet.show();
        ASSERT_TRUE(waitFor([&] { return sheet.isVisible(); }));

        drivlet::testing::StatusAsker asker(socket);
        const auto started = std::chrono::steady_clock::now();
        click(child<QPushButton>(&sheet, "export"));
        const bool ended = waitFor([&] { return !sheet.editor().saving; },
                                   static_cast<int>((chosenFileDeadline + 20s) / 1ms));
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(ended) << "the sheet stays saving";
        EXPECT_GE(volume.requestsHeld(), 1) << "the move never reached the volume";
        EXPECT_GE(took, chosenFileDeadline);
        EXPECT_LT(took, chosenFileDeadline + 1s)
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        EXPECT_EQ(sheet.editor().error, ExportEditor::notKnownYetText(target));
        EXPECT_EQ(model->notice.value(), std::nullopt) << "told before the volume answered";
        // The user may close the sheet and go on.
        if (c.closed) {
            press(&sheet, Qt::Key_Escape);
            EXPECT_FALSE(sheet.isVisible());
        }
        asker.stop();
        EXPECT_GE(asker.asked(), 5);
        EXPECT_LT(asker.longest(), 1s)
            << std::chrono::duration_cast<std::chrono::milliseconds>(asker.longest()).count()
            << " ms";

        // The volume answers the move: the notice says what became of the file.
        volume.answerHeld();
        ASSERT_TRUE(waitFor([&] { return model->notice.value().has_value(); })) << "never told";
        if (c.saved) {
            EXPECT_EQ(model->notice.value(), "Export saved to " + target + ".");
            EXPECT_TRUE(model->noticeIsGoodNews());
            EXPECT_EQ(volume.files().size(), 1u);
            EXPECT_NE(volume.files()["Drivlet Export.json"].find("Projects"), std::string::npos);
        } else {
            EXPECT_EQ(model->notice.value(),
                      "Could not save " + target +
                          ": Its volume did not take the file before it stopped answering.");
            EXPECT_FALSE(model->noticeIsGoodNews());
            EXPECT_EQ(volume.files(), (std::map<std::string, std::string>{}));
            // The sheet still open says it too.
            EXPECT_EQ(sheet.editor().error, model->notice.value());
        }
    }
    server->stop();
}

}  // namespace
}  // namespace drivlet::ui
