// The system facts the diagnostics report shows: version numbers read from a kernel release,
// the distribution from an os-release file, the model from the firmware's product name, and
// the live facts against what uname reports of this machine.

#include "platform/facts/system_facts.hpp"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <filesystem>
#include <fstream>

#include "support/temporary_folder.hpp"

namespace drivlet::platform {
namespace {

// Up to three numbers are read in order, and the first part that isn't a number ends the reading,
// so "6.x.3" gives 6, 0, 0 and not 6, 0, 3. A number too large to hold is different: it counts as
// 0 and the parts after it are still read.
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
    // The comparison above would also hold if both sides came out as 0, 0, 0; a nonzero major
    // number rules that out.
    EXPECT_NE(facts.operatingSystemVersion().major, 0);
    EXPECT_FALSE(facts.sysctlString("kern.osversion").has_value());
    EXPECT_FALSE(facts.sysctlString("hw.model").has_value());
    // The test program has no bundle of its own.
    EXPECT_EQ(facts.mainBundleInfo(), json::Json::object());
}

TEST(SystemFacts, DistributionIsReadFromAnOsReleaseFile) {
    struct Case {
        const char* name;
        const char* text;
        std::optional<std::string> distribution;
    };
    // PRETTY_NAME comes first, and VERSION_ID is appended only when that name lacks it: 12 is
    // already in the Debian name, while "Fancy OS" with 7.1 becomes "Fancy OS 7.1". Without a
    // pretty name, NAME is joined with VERSION in preference to VERSION_ID, and a version alone
    // follows "Linux".
    const Case cases[] = {
        {"debian",
         "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
         "VERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\nID=debian\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"a pretty name without the version", "PRETTY_NAME='Fancy OS'\nVERSION_ID=7.1\n",
         "Fancy OS 7.1"},
        {"a rolling release has no version", "NAME=\"Arch Linux\"\nPRETTY_NAME=\"Arch Linux\"\n",
         "Arch Linux"},
        {"no pretty name", "NAME=Gadget\nVERSION=\"3 (Tern)\"\nVERSION_ID=3\n", "Gadget 3 (Tern)"},
        {"only a version", "VERSION_ID=9\n", "Linux 9"},
        {"escapes inside double quotes", "PRETTY_NAME=\"Say \\\"hi\\\" \\$5 \\\\ ok\"\n",
         "Say \"hi\" $5 \\ ok"},
        {"comments, blanks and spaces", "# PRETTY_NAME=\"Not this\"\n\n  NAME=Tiny  \n", "Tiny"},
        {"an empty value counts as none", "PRETTY_NAME=\"\"\nNAME=Tiny\n", "Tiny"},
        {"nothing named", "ID=debian\nHOME_URL=\"https://www.debian.org/\"\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(distributionFromOsRelease(c.text), c.distribution) << c.name;
    }
}

TEST(SystemFacts, LiveFactsReadTheDistributionAndModelUnderTheirRoot) {
    namespace fs = std::filesystem;
    const testing::TemporaryFolder root("drivlet-facts");
    // The stream is a temporary, so the text is flushed and closed when the statement ends, before
    // the next read. Opening it truncates, so a second write to a path replaces the first.
    const auto write = [&](const std::string& path, const std::string& text) {
        fs::create_directories((root.path() / path).parent_path());
        std::ofstream(root.path() / path) << text;
    };
    // One object serves the whole test while the files change beneath it, so an answer kept from
    // the empty folder would fail the later checks.
    const LiveSystemFacts facts(root.path().string());
    EXPECT_EQ(facts.distribution(), std::nullopt);
    EXPECT_EQ(facts.productName(), std::nullopt);

    // /etc/os-release is usually a link to the one under /usr/lib; either is read.
    write("usr/lib/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    EXPECT_EQ(facts.distribution(), "Debian GNU/Linux 12 (bookworm)");
    fs::create_directories(root.path() / "etc");
    // The relative target resolves from etc/, which keeps the link inside the temporary root; an
    // absolute one would lead to the host's own file.
    fs::create_symlink("../usr/lib/os-release", root.path() / "etc/os-release");
    EXPECT_EQ(facts.distribution(), "Debian GNU/Linux 12 (bookworm)");
    // With the link still in place, the next write would go through it and overwrite
    // usr/lib/os-release. As separate files, they show that etc is read ahead of usr/lib.
    fs::remove(root.path() / "etc/os-release");
    write("etc/os-release", "NAME=Local\nVERSION_ID=1\n");
    EXPECT_EQ(facts.distribution(), "Local 1");

    // A product name of only whitespace counts as none, just like a missing file.
    write("sys/class/dmi/id/product_name", "  \n");
    EXPECT_EQ(facts.productName(), std::nullopt);
    write("sys/class/dmi/id/product_name", "Standard PC (Q35 + ICH9, 2009)\nsecond line\n");
    EXPECT_EQ(facts.productName(), "Standard PC (Q35 + ICH9, 2009)");
}

TEST(SystemFacts, InertFactsReadTheirVariablesByTheKernelRule) {
    InertSystemFacts facts;
    // The explicit length of 8 keeps the NUL after the seven letters, so the check below shows
    // that the result drops it.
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
