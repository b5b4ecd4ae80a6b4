// Export… into a folder whose volume stops answering after the chooser looked at it (its server
// reads each request and never answers): the write waits in a child process, drivlet-cli's
// `status` is answered throughout, and the sheet says so plainly once the write's deadline has
// passed, the sheet open again with its choices.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <chrono>
#include <filesystem>

#include "support/answering_control_server.hpp"
#include "support/private_mounts.hpp"
#include "support/silent_fuse_server.hpp"
#include "support/status_asker.hpp"
#include "transfer/chosen_file_work.hpp"
#include "ui/transfer/qt/export_editor_fixture.hpp"
#include "ui/transfer/qt/export_editor_sheet.hpp"

namespace drivlet::ui {
namespace {

using namespace std::chrono_literals;

class ExportEditorStuckVolumeTest : public testing::SheetTest {};

TEST_F(ExportEditorStuckVolumeTest, StatusAnswersThroughoutAndTheDeadlineIsSaidPlainly) {
    if (const std::string reason = drivlet::testing::enterPrivateMountNamespace(); !reason.empty())
        GTEST_SKIP() << reason;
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
    chooser.answers = {QUrl::fromLocalFile(QString::fromStdString(target))
                           .toString(QUrl::FullyEncoded)
                           .toStdString()};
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

}  // namespace
}  // namespace drivlet::ui
