/*
 * Pins the texts, the resume flag and the retry date shown for each reconnection status. One table
 * pairs a status with the full expected presentation, and its size is compared with the list of
 * reasons so that a new reason cannot go without a row. A second test checks which differences
 * make two presentations unequal.
 */
#include "reconnect/reconnect_presentation.hpp"

#include <gtest/gtest.h>

namespace drivlet {
namespace {

using Reason = ConnectionEventReason;

// Six reasons have no advice of their own and share this sentence: network or server unavailable,
// timed out, cancelled, busy and unknown.
const std::string generalDetail = "Check this connection, then resume reconnection.";

TEST(ReconnectPresentation, EveryStatusAndReason) {
    struct Case {
        ReconnectStatus status;
        std::string title;
        // Empty means that there is no second line at all, which is not the same as an empty text.
        std::optional<std::string> detail;
        // True for the paused status and for those that need attention, where reconnection goes on
        // only after someone acts. The others, off included, offer no resume.
        bool canResume;
        // Set for the waiting status alone.
        std::optional<double> retryAt;
    };
    const auto attention = [](Reason reason) { return ReconnectStatus::needsAttention(reason); };
    // There are six statuses without a reason and thirteen reasons, so nineteen rows. The texts
    // are compared letter by letter, including the ellipsis and the typographic apostrophe, so a
    // change of wording has to be made here too. The waiting row uses a date with a fraction to
    // show that it is passed on unrounded.
    const std::vector<Case> cases = {
        {ReconnectStatus::waiting(812345678.5), "Waiting to reconnect", std::nullopt, false,
         812345678.5},
        {ReconnectStatus::off(), "Off", std::nullopt, false, std::nullopt},
        {ReconnectStatus::waitingForNetwork(), "Waiting for network", std::nullopt, false,
         std::nullopt},
        {ReconnectStatus::reconnecting(), "Reconnecting", std::nullopt, false, std::nullopt},
        {ReconnectStatus::paused(), "Paused",
         "Mount this share or resume reconnection when you are ready.", true, std::nullopt},
        {ReconnectStatus::mounted(), "Connected", std::nullopt, false, std::nullopt},
        {attention(Reason::authentication), "Needs attention",
         "Check the saved account and password, then resume reconnection.", true, std::nullopt},
        {attention(Reason::credentialsUnavailable), "Needs attention",
         "Choose Edit… and enter its password under Password.", true, std::nullopt},
        {attention(Reason::keychainLocked), "Needs attention",
         "Mount manually to prepare or unlock the saved password.", true, std::nullopt},
        {attention(Reason::authorizationRequired), "Needs attention",
         "Mount manually to prepare saved credentials or the mount folder. Background access also "
         "requires a provisioned build of Drivlet.",
         true, std::nullopt},
        {attention(Reason::mountStatusUnavailable), "Needs attention",
         "Refresh mount status before reconnecting.", true, std::nullopt},
        {attention(Reason::ambiguousMount), "Needs attention",
         "The mounted volume\xE2\x80\x99s account could not be verified. Check it in the file "
         "manager.",
         true, std::nullopt},
        {attention(Reason::configuration), "Needs attention",
         "Check the share settings and local reconnection state.", true, std::nullopt},
        {attention(Reason::networkUnavailable), "Needs attention", generalDetail, true,
         std::nullopt},
        {attention(Reason::serverUnavailable), "Needs attention", generalDetail, true,
         std::nullopt},
        {attention(Reason::timedOut), "Needs attention", generalDetail, true, std::nullopt},
        {attention(Reason::cancelled), "Needs attention", generalDetail, true, std::nullopt},
        {attention(Reason::busy), "Needs attention", generalDetail, true, std::nullopt},
        {attention(Reason::unknown), "Needs attention", generalDetail, true, std::nullopt},
    };
    // Every reason has its row.
    ASSERT_EQ(cases.size(), 6 + allConnectionEventReasons.size());
    for (const auto& c : cases) {
        // The presentation is made from the status alone, without a clock. That is why it carries
        // the retry date itself and no remaining time.
        const ReconnectPresentation presentation(c.status);
        // The status is printed with each failure because many rows share the title "Needs
        // attention".
        EXPECT_EQ(presentation.title, c.title) << c.status.description();
        EXPECT_EQ(presentation.detail, c.detail) << c.status.description();
        EXPECT_EQ(presentation.canResume, c.canResume) << c.status.description();
        EXPECT_EQ(presentation.retryAt, c.retryAt) << c.status.description();
    }
}

TEST(ReconnectPresentation, EqualityComparesTheRetryDate) {
    // Both sides have the same title, no detail and no resume, so the date is the only thing that
    // can tell them apart. If it were left out of the comparison, a moved retry would look like no
    // change.
    EXPECT_NE(ReconnectPresentation(ReconnectStatus::waiting(100)),
              ReconnectPresentation(ReconnectStatus::waiting(101)));
    EXPECT_EQ(ReconnectPresentation(ReconnectStatus::waiting(100)),
              ReconnectPresentation(ReconnectStatus::waiting(100)));
    EXPECT_EQ(ReconnectPresentation(ReconnectStatus::paused()),
              ReconnectPresentation(ReconnectStatus::paused()));
    // Here the titles agree and the details differ: one reason has its own advice, the other the
    // general sentence.
    EXPECT_NE(ReconnectPresentation(ReconnectStatus::needsAttention(Reason::authentication)),
              ReconnectPresentation(ReconnectStatus::needsAttention(Reason::busy)));
}

}  // namespace
}  // namespace drivlet
