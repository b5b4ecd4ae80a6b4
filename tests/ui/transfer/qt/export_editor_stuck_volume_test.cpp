// Export… into a folder whose volume stops answering after the chooser looked at it (its server
// reads each request and never answers): the write waits in a child process, drivlet-cli's
// `status` is answered throughout, and the sheet says so plainly once the write's deadline has
// passed, the sheet open again with its choices. And into folders whose volumes hold only the
// move of the written file into place: the sheet says what is known at the deadline and can be
// closed at once, and what became of the file is said for every way the volume ends.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/mounts/kept_mount_table.hpp"
#include "platform/processes/children.hpp"
#include "support/answering_control_server.hpp"
#include "support/fuse_test_server.hpp"
#include "support/private_mounts.hpp"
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
    drivlet::testing::FuseTestServer volume;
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
        << std::chrono::duration_cast<std::chrono::milliseconds>(asker.longest()).count()
        << " ms: " << asker.longestWhy();
    server->stop();
    volume.stop();
}

// The threads of this process that serve no test volume: their IDs and names.
std::map<std::string, std::string> threadsOfThisProcess() {
    std::map<std::string, std::string> threads;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != drivlet::testing::FuseTestServer::threadName)
            threads[task.path().filename().string()] = name;
    }
    return threads;
}

// Exports into folders whose volumes hold the move of the written file into place, one sheet and
// one volume for each way a volume can end, all at once: each sheet lets the user go at the
// deadline, and what became of each export is told, once its volume lets it be known, with
// nothing of the export left waiting.
TEST_F(ExportEditorStuckVolumeTest, WhatBecameOfTheExportIsToldForEveryWayTheVolumeEnds) {
    if (!reason().empty()) GTEST_SKIP() << reason();
    using Steady = std::chrono::steady_clock;
    using drivlet::testing::FuseTestServer;
    drivlet::testing::TemporaryFolder disk("drivlet-export-held");
    ASSERT_NO_FATAL_FAILURE(startModel({testing::makeShare("Projects")}));
    std::vector<std::pair<std::string, Steady::time_point>> notices;
    const Connection watch = model->notice.subscribe([&](const std::optional<std::string>& text) {
        if (text) notices.emplace_back(*text, Steady::now());
    });
    const auto toldAbout = [&](const std::string& target) {
        std::vector<std::string> told;
        for (const auto& notice : notices)
            if (notice.first.find(target) != std::string::npos) told.push_back(notice.first);
        return told;
    };

    // One export into a folder that answers first: what lives as long as the process starts.
    {
        testing::ScriptedSaveChooser chooser;
        const std::string target = (disk.path() / "Answering Export.json").string();
        chooser.answers = {testing::chosenFileUrl(target)};
        ExportEditorSheet sheet(*model, executor, chooser);
        sheet.show();
        ASSERT_TRUE(waitFor([&] { return sheet.isVisible(); }));
        click(child<QPushButton>(&sheet, "export"));
        ASSERT_TRUE(waitFor([&] { return !sheet.isVisible(); }));
    }

    const auto saved = [](const std::string& target) { return "Export saved to " + target + "."; };
    const auto notSaved = [](const std::string& target) {
        return "Could not save " + target +
               ": Its volume did not take the file before it stopped answering.";
    };
    const auto away = [](const std::string& target) {
        return "Drivlet cannot tell yet whether the export was saved to " + target +
               ": its volume went away before it answered (Transport endpoint is not "
               "connected). Drivlet will say which once the volume is mounted there again.";
    };
    struct Held {
        std::filesystem::path folder;
        std::string target;
        std::unique_ptr<FuseTestServer> volume =
            std::make_unique<FuseTestServer>(FuseTestServer::Policy::answer);
        testing::ScriptedSaveChooser chooser;
        std::unique_ptr<ExportEditorSheet> sheet;
        Steady::time_point clicked;
        Steady::time_point ended;
    };
    // The server ends; once that was told, its dead mount goes and the files it kept are
    // mounted there again.
    const auto mountAgain = [&](Held& held) {
        const std::map<std::string, std::string> files = held.volume->files();
        held.volume->stop();
        ASSERT_TRUE(waitFor([&] { return !toldAbout(held.target).empty(); }))
            << "the volume's end was never told";
        ASSERT_EQ(::umount2(held.folder.c_str(), MNT_DETACH), 0) << std::strerror(errno);
        held.volume = std::make_unique<FuseTestServer>(FuseTestServer::Policy::answer);
        for (const auto& [name, contents] : files) held.volume->putFile(name, contents);
        ASSERT_TRUE(held.volume->mount(held.folder.string())) << std::strerror(errno);
    };
    struct Way {
        std::string name;
        int moveError;  // what the volume answers the move with, should it answer
        bool closed;    // whether the user closes the sheet before the volume ends
        std::function<void(Held&)> end;
        std::function<std::vector<std::string>(const std::string& target)> told;
    };
    const std::vector<Way> ways = {
        {"it answers", 0, true, [](Held& held) { held.volume->answerHeld(); },
         [&](const std::string& target) { return std::vector{saved(target)}; }},
        {"it fails the move", EIO, false, [](Held& held) { held.volume->answerHeld(); },
         [&](const std::string& target) { return std::vector{notSaved(target)}; }},
        {"it answers, then another writer replaces the file", 0, true,
         [](Held& held) { held.volume->answerHeldThenPut("Drivlet Export.json", "theirs"); },
         [&](const std::string& target) { return std::vector{saved(target)}; }},
        {"its server ends", 0, false, [](Held& held) { held.volume->stop(); },
         [&](const std::string& target) { return std::vector{away(target)}; }},
        {"its server moves the file and ends; the same files are mounted again", 0, true,
         [&](Held& held) {
             held.volume->carryOutHeldUnanswered();
             mountAgain(held);
         },
         [&](const std::string& target) {
             return std::vector{away(target), saved(target)};
         }},
        {"its server ends before it moves the file; the same files are mounted again", 0, false,
         [&](Held& held) { mountAgain(held); },
         [&](const std::string& target) {
             return std::vector{away(target), notSaved(target)};
         }},
    };

    std::vector<std::unique_ptr<Held>> helds;
    for (std::size_t index = 0; index < ways.size(); ++index) {
        auto held = std::make_unique<Held>();
        held->folder = disk.path() / ("Held" + std::to_string(index));
        std::filesystem::create_directory(held->folder);
        ASSERT_TRUE(held->volume->mount(held->folder.string())) << std::strerror(errno);
        held->volume->hold(FUSE_RENAME, ways[index].moveError);
        held->volume->hold(FUSE_RENAME2, ways[index].moveError);
        held->target = (held->folder / "Drivlet Export.json").string();
        held->chooser.answers = {testing::chosenFileUrl(held->target)};
        held->sheet = std::make_unique<ExportEditorSheet>(*model, executor, held->chooser);
        held->sheet->show();
        helds.push_back(std::move(held));
    }
    ASSERT_TRUE(waitFor([&] {
        return std::all_of(helds.begin(), helds.end(),
                           [](const auto& held) { return held->sheet->isVisible(); });
    }));
    // The threads that serve the whole process once started (the children's reaping thread, the
    // keeper of the mount table) are not the exports': started before the count.
    ASSERT_TRUE(platform::soon(Steady::now(), [] {}));
    ASSERT_TRUE(platform::KeptMountTable::rows());
    const std::map<std::string, std::string> threadsBefore = threadsOfThisProcess();
    notices.clear();
    // One export after the other reaches its volume, so that each runs up to its write as it
    // would alone; then all wait there together.
    for (const auto& held : helds) {
        held->clicked = Steady::now();
        click(child<QPushButton>(held->sheet.get(), "export"));
        ASSERT_TRUE(waitFor([&] { return held->volume->requestsHeld() > 0; }))
            << "the move never reached the volume; the sheet says: "
            << held->sheet->editor().error.value_or("nothing");
    }

    // Each sheet stops saving at its deadline, says what is known, and lets the user go.
    for (std::size_t index = 0; index < ways.size(); ++index) {
        SCOPED_TRACE(ways[index].name);
        Held& held = *helds[index];
        const bool ended = waitFor([&] { return !held.sheet->editor().saving; },
                                   static_cast<int>((chosenFileDeadline + 20s) / 1ms));
        const auto took = Steady::now() - held.clicked;
        ASSERT_TRUE(ended) << "the sheet stays saving";
        EXPECT_GE(took, chosenFileDeadline);
        EXPECT_LT(took, chosenFileDeadline + 1s)
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        EXPECT_EQ(held.sheet->editor().error, ExportEditor::notKnownYetText(held.target));
        if (ways[index].closed) {
            press(held.sheet.get(), Qt::Key_Escape);
            EXPECT_FALSE(held.sheet->isVisible()) << "Escape did not close the sheet";
        }
    }
    settle();
    EXPECT_EQ(notices, (std::vector<std::pair<std::string, Steady::time_point>>{}))
        << "told before the volume ended";

    // Each volume ends its own way; what became of each export is told.
    for (std::size_t index = 0; index < ways.size(); ++index) {
        SCOPED_TRACE(ways[index].name);
        Held& held = *helds[index];
        ways[index].end(held);
        held.ended = Steady::now();
        const std::vector<std::string> told = ways[index].told(held.target);
        const bool allTold = waitFor([&] { return toldAbout(held.target).size() >= told.size(); });
        EXPECT_TRUE(allTold) << "never told";
        EXPECT_EQ(toldAbout(held.target), told);
        // The sheet left open says it too.
        if (!ways[index].closed && allTold) {
            EXPECT_EQ(held.sheet->editor().error, told.back());
        }
        // The temporary file went with the export, unless its volume is gone for good.
        if (ways[index].name != "its server ends") {
            EXPECT_EQ(held.volume->files().count("Drivlet Export.json"),
                      held.volume->files().size())
                << "a temporary file is left";
        }
    }
    // The volume that ended and stays gone was told of within 2 s of its end.
    for (std::size_t index = 0; index < ways.size(); ++index) {
        const Held& held = *helds[index];
        for (const auto& [text, when] : notices) {
            if (text == away(held.target)) {
                EXPECT_LT(when - held.ended, 2s) << ways[index].name;
            }
        }
    }
    // Nothing of the exports waits any more.
    const bool settled = waitFor([&] {
        const std::map<std::string, std::string> now = threadsOfThisProcess();
        return std::all_of(now.begin(), now.end(), [&](const auto& thread) {
            return threadsBefore.contains(thread.first);
        });
    });
    std::string left;
    for (const auto& [id, name] : threadsOfThisProcess())
        if (!threadsBefore.contains(id)) left += " " + id + " (" + name + ")";
    EXPECT_TRUE(settled) << "a thread of an export is left:" << left;
}

}  // namespace
}  // namespace drivlet::ui
