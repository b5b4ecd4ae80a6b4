// The chooser's request and reports on the wire: what the application sends comes back whole,
// and anything else is no request or report at all.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/chooser/wire/file_chooser_report.hpp"
#include "ui/chooser/wire/file_chooser_request.hpp"
#include "ui/chooser/wire/volume_answer.hpp"

namespace drivlet::ui {
namespace {

// Round-trips the three messages that pass between application and chooser, then feeds the
// decoders lines they have to refuse. An encoder yields one line of JSON closed by a newline, and
// a decoder yields an empty optional when the line breaks a rule. The report and answer tests take
// the newline off before decoding, while the request goes in with it. The tests share no state.
TEST(FileChooserCodecTest, ARequestComesBackWhole) {
    FileChooserRequest request;
    request.kind = FileChooserRequest::Kind::saveFile;
    request.title = "Export \"R&D\" <b>\n";
    request.acceptLabel = "Mount Here";
    // The empty second entry must survive too: the lists are compared whole, so a codec that
    // dropped it would fail.
    request.startFolders = {"/home/ü/Exports", ""};
    request.nameFilters = {"JSON (*.json)"};
    request.defaultSuffix = "json";
    request.proposedName = "Drivlet Export.json";
    request.parent = ChooserParentWindow{0x3a00007, -20, 24, 900, 600, 1, 20, 1, 5};
    request.palette = {{"Window", "#ff1e1e1e", "#ff1e1e1e", "#ff2a2a2a"}};
    const std::string line = encodeFileChooserRequest(request);
    // find gives the first newline, so the one inside the title must have been escaped for the
    // first to be the last character.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
    const std::optional<FileChooserRequest> back = decodeFileChooserRequest(line);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, request.kind);
    EXPECT_EQ(back->title, request.title);
    EXPECT_EQ(back->acceptLabel, request.acceptLabel);
    EXPECT_EQ(back->startFolders, request.startFolders);
    EXPECT_EQ(back->nameFilters, request.nameFilters);
    EXPECT_EQ(back->defaultSuffix, request.defaultSuffix);
    EXPECT_EQ(back->proposedName, request.proposedName);
    ASSERT_TRUE(back->parent);
    EXPECT_EQ(back->parent->window, 0x3a00007u);
    EXPECT_EQ(back->parent->x, -20);
    EXPECT_EQ(back->parent->height, 600);
    EXPECT_EQ(back->parent->frameLeft, 1);
    EXPECT_EQ(back->parent->frameTop, 20);
    EXPECT_EQ(back->parent->frameBottom, 5);
    ASSERT_EQ(back->palette.size(), 1u);
    EXPECT_EQ(back->palette[0].disabled, "#ff2a2a2a");
    request.parent.reset();
    // The parent is optional: without one the request still decodes, and parent comes back empty.
    EXPECT_FALSE(decodeFileChooserRequest(encodeFileChooserRequest(request))->parent);
}

TEST(FileChooserCodecTest, ReportsComeBackWholeAndAnythingElseIsNone) {
    for (const FileChooserReport& report :
         {FileChooserReport::shown(77), FileChooserReport::choice("/a b/ü.json"),
          FileChooserReport::cancel(), FileChooserReport::askVolume("/home/ü/Shares/Media")}) {
        std::string line = encodeFileChooserReport(report);
        ASSERT_EQ(line.back(), '\n');
        line.pop_back();
        const std::optional<FileChooserReport> back = decodeFileChooserReport(line);
        ASSERT_TRUE(back) << line;
        EXPECT_EQ(back->kind, report.kind);
        EXPECT_EQ(back->window, report.window);
        EXPECT_EQ(back->chosen, report.chosen);
    }
    // Refused here are an empty or non-text choice, a false cancellation, a negative window, two
    // reports in one object, text after the object, a volume that is not an absolute path, and a
    // line one character over the limit.
    for (const std::string& line : std::vector<std::string>{
             "", "[]", R"({"chosen":""})", R"({"chosen":7})", R"({"cancelled":false})",
             R"({"shown":-1})", R"({"chosen":"/a","cancelled":true})", "{\"chosen\":\"/a\"} x",
             R"({"kind":"open"})", R"({"volume":"Media"})", R"({"volume":""})",
             std::string(fileChooserReportLimit + 1, ' ')}) {
        EXPECT_FALSE(decodeFileChooserReport(line)) << line;
    }
    // A parent needs its place, size and four frame widths, none of them negative: [1,2,3] is one
    // short and -2 is refused, though x may be -20 as above. A palette row of two strings is short
    // of the four a request carries.
    for (
        const std::string& line : std::vector<std::string>{
            "", "{}", R"({"kind":"delete"})", R"({"kind":"open","start":"/"})",
            R"({"kind":"open","parent":{"window":1}})",
            R"({"kind":"open","parent":{"window":1,"x":0,"y":0,"width":9,"height":9,"frame":[1,2,3]}})",
            R"({"kind":"open","parent":{"window":1,"x":0,"y":0,"width":9,"height":9,"frame":[1,-2,3,4]}})",
            R"({"kind":"open","palette":[["Window","#fff"]]})"}) {
        EXPECT_FALSE(decodeFileChooserRequest(line)) << line;
    }
}

// The application's word on a volume the chooser asked about.
TEST(FileChooserCodecTest, AVolumeAnswerComesBackWholeAndAnythingElseIsNone) {
    for (const ChooserVolumeAnswer& answer : {ChooserVolumeAnswer{"/home/ü/Shares/a \"b\"", true},
                                              ChooserVolumeAnswer{"/Volumes/Media", false}}) {
        std::string line = encodeChooserVolumeAnswer(answer);
        ASSERT_EQ(line.find('\n'), line.size() - 1) << "one line";
        line.pop_back();
        // An empty optional never equals an answer, so this also fails when decoding does.
        EXPECT_EQ(decodeChooserVolumeAnswer(line), answer) << line;
    }
    // Both keys are required and the extra x is refused; answers must be a real boolean, not 1,
    // and the path must start at the root.
    for (const std::string& line : std::vector<std::string>{
             "", "{}", R"({"volume":"/a"})", R"({"volume":"/a","answers":1})",
             R"({"volume":"a","answers":true})", R"({"volume":"/a","answers":true,"x":0})",
             R"({"answers":true})", std::string(fileChooserReportLimit + 1, ' ')}) {
        EXPECT_FALSE(decodeChooserVolumeAnswer(line)) << line;
    }
}

}  // namespace
}  // namespace drivlet::ui
