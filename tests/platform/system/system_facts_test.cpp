// The system facts the diagnostics report shows: version numbers read from a kernel release,
// and the live facts against what uname reports of this machine.

#include "platform/system/system_facts.hpp"

#include <gtest/gtest.h>
#include <sys/utsname.h>

namespace drivlet::platform {
namespace {

TEST(SystemFacts, VersionIsTheFirstThreeNumbersOfTheRelease) {
    struct Case {
        const char* release;
        OperatingSystemVersion expected;
    };
    const Case cases[] = {
        {"6.18.44-1-amd64", {6, 18, 44}},
        {"6.1.0-18-cloud-amd64", {6, 1, 0}},
        {"5.10.0+", {5, 10, 0}},
        {"6.1", {6, 1, 0}},      // missing parts are 0
        {"6.1-rc3", {6, 1, 0}},  // a suffix ends the numbers
        {"6", {6, 0, 0}},
        {"6.", {6, 0, 0}},
        {"6.x.3", {6, 0, 0}},    // nothing after an unreadable part
        {"6.1.2.7", {6, 1, 2}},  // a fourth number is ignored
        {"", {0, 0, 0}},
        {"Linux", {0, 0, 0}},
        {"-6.1.2", {0, 0, 0}},
        {"99999999999999999999.1.2", {0, 1, 2}},  // too large to hold
    };
    for (const Case& c : cases) {
        EXPECT_EQ(operatingSystemVersionFromRelease(c.release), c.expected) << c.release;
    }
}

TEST(SystemFacts, LiveFactsDescribeThisMachine) {
    struct utsname names {};
    ASSERT_EQ(uname(&names), 0);
    const LiveSystemFacts facts;
    EXPECT_EQ(facts.sysctlString("hw.machine"), std::string(names.machine));
    EXPECT_EQ(facts.operatingSystemVersion(), operatingSystemVersionFromRelease(names.release));
    EXPECT_NE(facts.operatingSystemVersion().major, 0);
    EXPECT_FALSE(facts.sysctlString("kern.osversion").has_value());
    EXPECT_FALSE(facts.sysctlString("hw.model").has_value());
    // The test program has no bundle of its own.
    EXPECT_EQ(facts.mainBundleInfo(), json::Json::object());
}

TEST(SystemFacts, InertFactsReadTheirVariablesByTheKernelRule) {
    InertSystemFacts facts;
    facts.kernelVariables["hw.machine"] = std::string("riscv64\0", 8);
    facts.kernelVariables["kern.osversion"] = std::string(300, 'A') + '\0';
    facts.kernelVariables["hw.model"] = "";
    EXPECT_EQ(facts.sysctlString("hw.machine"), "riscv64");
    EXPECT_FALSE(facts.sysctlString("kern.osversion").has_value());  // over 256 bytes
    EXPECT_FALSE(facts.sysctlString("hw.model").has_value());        // empty
    EXPECT_FALSE(facts.sysctlString("kern.ostype").has_value());     // not set
}

}  // namespace
}  // namespace drivlet::platform
