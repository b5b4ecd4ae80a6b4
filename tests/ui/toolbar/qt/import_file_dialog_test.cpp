// Import… opens where the last import came from, as Export… does: the chooser program is asked
// to start in the folder of the file chosen last (and only the chooser looks at that folder).

#include "ui/toolbar/qt/import_file_dialog.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QString>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_environment.hpp"
#include "support/temporary_folder.hpp"
#include "ui/chooser/host/qt/file_chooser.hpp"
#include "ui/chooser/wire/file_chooser_report.hpp"
#include "ui/chooser/wire/file_chooser_request.hpp"

namespace drivlet::ui {
namespace {

using drivlet::testing::ScopedEnvironment;

TEST(ImportFileDialogTest, EachImportAfterTheFirstStartsInTheFolderOfTheFileChosenLast) {
    drivlet::testing::TemporaryFolder scratch("drivlet-import-dialog");
    const std::string requests = scratch / "requests";
    const std::string chooser = scratch / "chooser";
    // A chooser program that notes the request it is given, says it shows its window and
    // chooses the file the test names.
    std::ofstream(chooser) << "#!/bin/sh\n"
                              "IFS= read -r request\n"
                              "printf '%s\\n' \"$request\" >> \"$TEST_REQUESTS\"\n"
                              "printf '%s' \"$TEST_SHOWN\" \"$TEST_ANSWER\"\n";
    ASSERT_EQ(::chmod(chooser.c_str(), 0755), 0);
    useFileChooserProgram(QString::fromStdString(chooser));
    const ScopedEnvironment noted("TEST_REQUESTS", requests);
    const ScopedEnvironment shown("TEST_SHOWN",
                                  encodeFileChooserReport(FileChooserReport::shown(0)));

    const std::vector<std::string> chosen = {"/srv/exports/March/Drivlet Export.json",
                                             "/home/alice/Old exports/Drivlet Export.json"};
    for (const std::string& path : chosen) {
        const ScopedEnvironment answer("TEST_ANSWER",
                                       encodeFileChooserReport(FileChooserReport::choice(path)));
        EXPECT_EQ(chooseImportFile(nullptr), path);
    }
    chooseImportFile(nullptr);

    std::ifstream noted_(requests);
    std::vector<std::optional<std::string>> starts;
    for (std::string line; std::getline(noted_, line);) {
        const std::optional<FileChooserRequest> request = decodeFileChooserRequest(line);
        ASSERT_TRUE(request) << line;
        EXPECT_EQ(request->kind, FileChooserRequest::Kind::openFile);
        std::optional<std::string> first;
        for (const std::string& folder : request->startFolders) {
            if (!folder.empty()) {
                first = folder;
                break;
            }
        }
        starts.push_back(first);
    }
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_NE(starts[0], "/srv/exports/March");
    EXPECT_EQ(starts[1], "/srv/exports/March");
    EXPECT_EQ(starts[2], "/home/alice/Old exports");
}

}  // namespace
}  // namespace drivlet::ui
