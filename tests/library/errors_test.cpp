/*
 * Checks the two error types as values: the text they give, when two of them are equal, and which
 * handler catches them. Callers show the description to users and branch on the reason, so both
 * are compared exactly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "library/mount_failure.hpp"
#include "library/pondrix_error.hpp"

namespace drivlet {
namespace {

TEST(PondrixErrorTest, DescriptionsAndEquality) {
    EXPECT_EQ(PondrixError::busy("/Volumes/Data").description(),
              "The share at /Volumes/Data is in use.");
    EXPECT_EQ(PondrixError::message("Something failed.").description(), "Something failed.");
    EXPECT_EQ(PondrixError::cancelled().description(), "Operation cancelled.");

    // The first path has a single character for the accented e, the second a plain e with a
    // combining accent. They name the same text, so they must be equal although their bytes
    // differ.
    EXPECT_EQ(PondrixError::busy("/Volumes/Caf\u00E9"), PondrixError::busy("/Volumes/Cafe\u0301"));
    // The same text in another kind of error is not equal, and the next line shows that case
    // counts.
    EXPECT_FALSE(PondrixError::busy("/Volumes/Data") == PondrixError::message("/Volumes/Data"));
    EXPECT_FALSE(PondrixError::message("a") == PondrixError::message("A"));
    EXPECT_EQ(PondrixError::cancelled(), PondrixError::cancelled());
}

TEST(MountFailureTest, DetailSuffix) {
    struct Case {
        std::optional<std::uint32_t> status;
        std::optional<std::int32_t> error;
        std::string suffix;
    };
    // The status is printed as eight upper-case hex digits, so 3221225581 becomes 0xC000006D, and
    // the errno as a signed decimal. A status of 0 is still printed; only an absent value is left
    // out, and with both absent the suffix is empty.
    const std::vector<Case> cases = {
        {3221225581u, 13, " (SMB status 0xC000006D, errno 13)"},
        {0u, std::nullopt, " (SMB status 0x00000000)"},
        {std::nullopt, 60, " (errno 60)"},
        {std::nullopt, -2, " (errno -2)"},
        {0xFFFFFFFFu, INT32_MIN, " (SMB status 0xFFFFFFFF, errno -2147483648)"},
        {std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        MountFailure failure(ConnectionEventReason::unknown, "Failed.", c.status, c.error);
        EXPECT_EQ(failure.detailSuffix(), c.suffix);
    }
}

TEST(MountFailureTest, FieldsAndEquality) {
    MountFailure failure(ConnectionEventReason::authentication, "Wrong password.", 0xC000006Du, 13);
    EXPECT_EQ(failure.description(), "Wrong password.");
    EXPECT_EQ(failure.message(), "Wrong password.");
    EXPECT_EQ(failure.reason(), ConnectionEventReason::authentication);
    EXPECT_EQ(failure.commandOutput(), std::nullopt);

    MountFailure same = failure;
    EXPECT_EQ(same, failure);
    // Changes the copy alone: failure keeps no command output, so the two stop being equal.
    same.setCommandOutput("mount_smbfs: failed");
    EXPECT_FALSE(same == failure);
    EXPECT_EQ(same.commandOutput(), "mount_smbfs: failed");

    // Each entry differs from failure in a single field. The last has an empty command output,
    // which is not the same as having none.
    const std::vector<MountFailure> different = {
        MountFailure(ConnectionEventReason::timedOut, "Wrong password.", 0xC000006Du, 13),
        MountFailure(ConnectionEventReason::authentication, "Wrong password!", 0xC000006Du, 13),
        MountFailure(ConnectionEventReason::authentication, "Wrong password.", std::nullopt, 13),
        MountFailure(ConnectionEventReason::authentication, "Wrong password.", 0xC000006Du,
                     std::nullopt),
        MountFailure(ConnectionEventReason::authentication, "Wrong password.", 0xC000006Du, 13, ""),
    };
    for (const auto& other : different) EXPECT_FALSE(other == failure) << other.description();
}

TEST(MountFailureTest, CallersTellTheErrorsApart) {
    // Turns whatever the call throws into a word. Handlers are tried in order, so "error:" also
    // proves that the exception was not a MountFailure.
    auto classify = [](const std::function<void()>& call) -> std::string {
        try {
            call();
        } catch (const MountFailure& f) {
            return "failure:" + std::string(toString(f.reason()));
        } catch (const PondrixError& e) {
            return "error:" + e.description();
        }
        return "none";
    };
    EXPECT_EQ(classify([] { throw MountFailure(ConnectionEventReason::busy, "Busy."); }),
              "failure:busy");
    EXPECT_EQ(classify([] { throw PondrixError::busy("/Volumes/X"); }),
              "error:The share at /Volumes/X is in use.");
}

}  // namespace
}  // namespace drivlet
