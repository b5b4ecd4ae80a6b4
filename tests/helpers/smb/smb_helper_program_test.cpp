// The bundle's DrivletSMBHelper as a process. Only requests that end before the mount are sent:
// this helper reaches the system's mount call.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "helpers/smb/gate_test_support.hpp"
#include "helpers/smb/helper_process.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet {
namespace {

using testing::replyOf;
using testing::runHelper;

const std::string bundleHelper = DRIVLET_BUNDLE_HELPER;

std::string request(const std::string& path) {
    return R"({"version":1,"host":"fileserver","share":"Media","user":"alice",)"
           R"("password":"secret","path":")" +
           path + R"(","label":"Family Media"})";
}

struct EarlyCase {
    const char* name;
    std::string input;
    std::vector<std::string> arguments;
    std::string code;
    int exitStatus;
};

void PrintTo(const EarlyCase& c, std::ostream* os) {
    *os << c.name;
}

class BundleHelperEarlyRefusal : public ::testing::TestWithParam<EarlyCase> {};

TEST_P(BundleHelperEarlyRefusal, RepliesOnceAndExits) {
    const EarlyCase& c = GetParam();
    const testing::HelperRun run = runHelper(bundleHelper, c.input, c.arguments);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    const nlohmann::json reply = replyOf(run);
    EXPECT_EQ(reply.value("code", ""), c.code);
    EXPECT_EQ(reply.value("stage", ""), "request");
    EXPECT_EQ(reply.value("gateSeen", -1), 0);
    EXPECT_EQ(reply.value("nativeStatus", 1u), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BundleHelperEarlyRefusal,
    ::testing::Values(
        EarlyCase{"OneArgument", request("/tmp/x"), {"extra"}, "invalidRequest", 2},
        EarlyCase{"EmptyInput", "", {}, "invalidRequest", 2},
        EarlyCase{"InputOf32769Bytes", std::string(32769, ' '), {}, "invalidRequest", 2},
        EarlyCase{"JsonArray", "[1,2]", {}, "invalidRequest", 2},
        EarlyCase{"NotJson", "version=1", {}, "invalidRequest", 2},
        EarlyCase{"ObjectBreakingTheRules", R"({"version":2})", {}, "invalidRequest", 1},
        EarlyCase{"RequestOf32768BytesWithTooLongPassword",
                  [] {
                      std::string r = request("/tmp/x");
                      r.replace(r.find("secret"), 6, std::string(32768 - r.size() + 6, 'p'));
                      return r;
                  }(),
                  {},
                  "invalidRequest",
                  1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BundleHelper, RefusesUnsafeFolderBeforeTheGateIsArmed) {
    // Without the fixture port a folder directly in the shared temporary folder is never safe.
    testing::FixtureFolder folder("drivlet-helper");
    const testing::HelperRun run = runHelper(bundleHelper, request(folder.path()));
    EXPECT_EQ(run.exitStatus, 1);
    const nlohmann::json reply = replyOf(run);
    EXPECT_EQ(reply.value("code", ""), "invalidDestination");
    EXPECT_EQ(reply.value("stage", ""), "preflight");
    EXPECT_EQ(reply.value("gateSeen", -1), 0);
    EXPECT_EQ(reply.value("gateReason", 9u), 0u);
}

TEST(BundleHelper, CopiedBundleFindsItsLabelLibrary) {
    // The helper finds the library beside it in the bundle, not in the build tree.
    testing::TemporaryFolder copy("drivlet-bundle-copy");
    const std::filesystem::path helper = bundleHelper;
    const std::filesystem::path contents = helper.parent_path().parent_path();
    std::filesystem::create_directories(copy.path() / "Contents/Helpers");
    std::filesystem::copy(contents / "Frameworks", copy.path() / "Contents/Frameworks",
                          std::filesystem::copy_options::recursive);
    std::filesystem::copy_file(helper, copy.path() / "Contents/Helpers/DrivletSMBHelper");

    const testing::HelperRun run =
        runHelper((copy.path() / "Contents/Helpers/DrivletSMBHelper").string(), "", {"x"});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(replyOf(run).value("code", ""), "invalidRequest");

    // Without the library the loader refuses to start it at all.
    std::filesystem::remove_all(copy.path() / "Contents/Frameworks");
    const testing::HelperRun broken =
        runHelper((copy.path() / "Contents/Helpers/DrivletSMBHelper").string(), "", {"x"});
    EXPECT_NE(broken.exitStatus, 2);
    EXPECT_TRUE(broken.output.empty());
}

}  // namespace
}  // namespace drivlet
