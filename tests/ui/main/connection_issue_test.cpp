// Connection issues: which shares have one and with which text, the banner's summary, and
// dismissal by key until the message changes.

#include "ui/main/connection_issue.hpp"

#include <gtest/gtest.h>

#include "main_fixture.hpp"
#include "ui/main/main_view_values.hpp"

namespace drivlet::testing {
namespace {

using ui::ConnectionIssue;

// Checks how connection issues are derived, joined into banner text and hidden. A test writes
// error texts into a plain model by share id, then asks for the issues or for the banner, and both
// are computed afresh on each call. Issues come straight from the model, whereas the banner first
// drops those whose key was dismissed in the view state. A dismissal therefore outlives changes to
// the model within a test, while each test starts with a new model and state.
class ConnectionIssueTest : public ::testing::Test {
  protected:
    ConnectionIssueTest() {
        alpha = makeLetterShare("Alpha");
        beta = makeLetterShare("Beta");
        gamma = makeLetterShare("Gamma");
        // This order, Alpha, Beta, Gamma, is the order in which the banner must name the shares.
        model.setLibrary(LibraryDocument({alpha, beta, gamma}, {}));
    }

    std::vector<ConnectionIssue> issues() const {
        return ConnectionIssue::issues(model.library().shares, model.operationErrors(),
                                       model.lastFailures(), *model.mountIndex());
    }
    // Goes through visibleIssues, so unlike issues() it respects dismissals.
    std::optional<std::string> banner() const {
        return ConnectionIssue::summary(ui::visibleIssues(*state, model));
    }

    Share alpha, beta, gamma;
    ui::PlainMainModel model;
    std::shared_ptr<ui::MainViewState> state = ui::MainViewState::make(nullptr);
};

TEST_F(ConnectionIssueTest, WhichMessageEachShareShows) {
    struct Case {
        std::string name;
        std::optional<std::string> operationError;
        std::optional<std::string> lastFailure;
        bool mounted;
        std::optional<std::string> message;
    };
    // Being mounted silences both kinds of message. An operation error hides the last failure by
    // being there, even when it is empty: "" over "Server unavailable." gives no issue. Only the
    // empty text counts as none, so a single blank is still shown.
    const std::vector<Case> cases = {
        {"none", std::nullopt, std::nullopt, false, std::nullopt},
        {"operation error", "Wrong password.", std::nullopt, false, "Wrong password."},
        {"last failure", std::nullopt, "Server unavailable.", false, "Server unavailable."},
        {"both: the operation error wins", "Wrong password.", "Server unavailable.", false,
         "Wrong password."},
        {"mounted share", "Wrong password.", "Server unavailable.", true, std::nullopt},
        {"empty operation error hides the last failure", "", "Server unavailable.", false,
         std::nullopt},
        {"blanks are text", " ", std::nullopt, false, " "},
    };
    for (const auto& c : cases) {
        // The model is shared by the rows, so texts left from the one before would leak into this
        // one.
        model.operationErrorTexts.clear();
        model.lastFailureTexts.clear();
        // An entry is made only when the row has a value, which keeps "no entry" apart from "an
        // entry with empty text".
        if (c.operationError) model.operationErrorTexts[beta.id] = *c.operationError;
        if (c.lastFailure) model.lastFailureTexts[beta.id] = *c.lastFailure;
        // Set on each pass, with an empty list too, so that a mount from an earlier row does not
        // last.
        model.setMountRecords(c.mounted ? std::vector<MountRecord>{mountedAt(beta)}
                                        : std::vector<MountRecord>{});
        const auto found = issues();
        if (!c.message) {
            EXPECT_TRUE(found.empty()) << c.name;
            continue;
        }
        // Stops here on a wrong count, because the next line reads the first element.
        ASSERT_EQ(found.size(), 1u) << c.name;
        EXPECT_EQ(found[0], (ConnectionIssue{beta.id, "Beta", *c.message})) << c.name;
    }
}

TEST_F(ConnectionIssueTest, SummaryTexts) {
    EXPECT_EQ(ConnectionIssue::summary({}), std::nullopt);
    EXPECT_EQ(ConnectionIssue::summary({{alpha.id, "Alpha", "Wrong password."}}),
              "Connection issue · Alpha: Wrong password.");

    // Library order, whatever order the maps hold the shares in.
    model.lastFailureTexts[gamma.id] = "Timed out.";
    model.operationErrorTexts[alpha.id] = "Wrong password.";
    EXPECT_EQ(banner(),
              "Connection issues on 2 shares.\nAlpha: Wrong password.\nGamma: Timed out.");

    // No grouping of the count.
    std::vector<ConnectionIssue> many;
    // Above 999, where a formatter that follows the locale could write "1,200".
    for (int i = 0; i < 1200; ++i) many.push_back({Uuid::random(), "S", "m"});
    // rfind with position 0 can match only at the start, which makes it a prefix test that does
    // not build the other 1200 lines.
    EXPECT_EQ(ConnectionIssue::summary(many)->rfind("Connection issues on 1200 shares.\n", 0), 0u);
}

TEST_F(ConnectionIssueTest, TwoSharesWithOneNameAndMessageAreSeparateIssues) {
    // The same name under another id: the id is what keeps the two apart.
    auto twin = makeLetterShare("Alpha");
    model.setLibrary(LibraryDocument({alpha, twin}, {}));
    model.operationErrorTexts[alpha.id] = "Wrong password.";
    model.operationErrorTexts[twin.id] = "Wrong password.";
    const auto found = issues();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NE(found[0].key(), found[1].key());
    // The key is the share's id and the message. The message in it is what lets a dismissed share
    // show up again once its text changes.
    EXPECT_EQ(found[0].key(), alpha.id.text() + "|Wrong password.");
    EXPECT_EQ(banner(),
              "Connection issues on 2 shares.\nAlpha: Wrong password.\nAlpha: Wrong password.");
}

TEST_F(ConnectionIssueTest, ADismissedIssueComesBackAloneWithANewMessage) {
    model.operationErrorTexts[alpha.id] = "Wrong password.";
    model.lastFailureTexts[beta.id] = "Timed out.";
    // Stores the keys of the two issues visible now; the messages in the model stay as they are.
    ui::dismissVisibleIssues(*state, model);
    EXPECT_EQ(banner(), std::nullopt);
    EXPECT_EQ(state->dismissedIssues.value().size(), 2u);

    // A new message for Beta brings back Beta alone, in the one-issue form.
    model.lastFailureTexts[beta.id] = "Server unavailable.";
    // Beta's key now ends in the new message and is not among the stored ones, while Alpha's still
    // is.
    EXPECT_EQ(banner(), "Connection issue · Beta: Server unavailable.");

    // An issue that goes away and returns with the same message stays hidden.
    model.operationErrorTexts.erase(alpha.id);
    EXPECT_EQ(banner(), "Connection issue · Beta: Server unavailable.");
    model.operationErrorTexts[alpha.id] = "Wrong password.";
    // The stored key was not removed while Alpha had no issue, so the same message matches it
    // again.
    EXPECT_EQ(banner(), "Connection issue · Beta: Server unavailable.");

    // A share that had no issue before is never hidden by earlier dismissals.
    model.operationErrorTexts[gamma.id] = "Wrong password.";
    // Alpha still has an issue but is left out of the count as well as the list.
    EXPECT_EQ(banner(),
              "Connection issues on 2 shares.\nBeta: Server unavailable.\nGamma: Wrong password.");
}

}  // namespace
}  // namespace drivlet::testing
