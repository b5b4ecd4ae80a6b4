/*
 * Checks that handControlURLToModel passes on a web address and a drivlet URL alike, by counting
 * the notices the model writes to a recording sink put in place of its control log.
 */
#include "app/shell/control_url_handoff.hpp"

#include <gtest/gtest.h>

#include "base/manual_executor.hpp"
#include "model/composition_root.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet {
namespace {

TEST(ControlURLHandoffTest, EveryURLReachesTheModelWhichIgnoresForeignOnes) {
    testing::TemporaryFolder folder{"drivlet-handoff"};
    ManualExecutor executor;
    auto model = makeTestHostGraph(executor, folder.path().string()).model;
    auto sink = std::make_shared<platform::RecordingLogSink>();
    model->controlLog = platform::UnifiedLog("local.pondrix.Pondrix", "control", sink);

    handControlURLToModel(*model, "https://example.com/connect?share=Media");
    handControlURLToModel(*model, "drivlet://disconnect?share=Media");
    // The condition never holds, so this runs the executor for 0.05 s and gives work the handoff
    // queued its chance to log.
    executor.runUntil([] { return false; }, 0.05);
    EXPECT_EQ(sink->count(platform::LogLevel::notice, "ignored control URL"), 2u);
    model->stop();
}

}  // namespace
}  // namespace drivlet
