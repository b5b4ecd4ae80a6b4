/*
 * Tests for turning a typed target into one saved share or a typed error, for the word that
 * describes a share's state, for the text names of connection event reasons and for the socket
 * path. The share tests go through a fixture whose small library is built to collide: names that
 * differ only in case, an identifier used twice, and a share named like another's identifier. Its
 * two helpers unwrap the lookup result, one expecting a share and the other an error. The
 * remaining tests need no fixture and compare returned text with fixed values.
 */
#include "control/server/control_support.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <variant>

#include "control/place/control_paths.hpp"

namespace drivlet {
namespace {

// The parse result is dereferenced unchecked, so id must be a well-formed UUID. The name is passed
// twice, and the other values are the same for every share.
Share supportShare(const char* id, const char* name) {
    return Share(*Uuid::parse(id), name, "nas.local", "media", "alice", name, false);
}

// Upper case on purpose: the lookup by the lower-case form shows that case is ignored, and the
// ambiguity test expects this exact spelling back.
const char* const kFirst = "A1B2C3D4-1111-4111-8111-111111111111";
const char* const kSecond = "22222222-2222-4222-8222-222222222222";
const char* const kThird = "33333333-3333-4333-8333-333333333333";

// GoogleTest builds a new fixture for each test, so a share added to the library in one test is
// not seen by the others.
class ResolveControlShare : public ::testing::Test {
  protected:
    // The third share is named after the first one's identifier.
    std::vector<Share> library = {supportShare(kFirst, "Media"), supportShare(kSecond, "media"),
                                  supportShare(kThird, kFirst), supportShare(kSecond, "Backup")};

    // The name of the share found.
    std::string found(std::string_view target) {
        const auto result = resolveControlShare(target, library);
        if (const auto* error = std::get_if<ControlError>(&result)) {
            ADD_FAILURE() << target << ": " << error->message();
            // ADD_FAILURE does not stop the test, so return here; std::get below would throw on a
            // result that holds an error.
            return "";
        }
        return std::get<Share>(result).name;
    }
    ControlError refused(std::string_view target) {
        const auto result = resolveControlShare(target, library);
        if (const auto* error = std::get_if<ControlError>(&result)) return *error;
        ADD_FAILURE() << target << " found a share";
        return ControlError(ControlErrorCode::usage, "");
    }
};

TEST_F(ResolveControlShare, FindsByIdentifierBeforeName) {
    // Lower case with blanks around it; the identifier match wins over the share named by it.
    EXPECT_EQ(found("  a1b2c3d4-1111-4111-8111-111111111111\n"), "Media");
    // The first share of that identifier in library order.
    EXPECT_EQ(found("22222222-2222-4222-8222-222222222222"), "media");
    // Found by name despite the blanks and the case, although its identifier belongs to an earlier
    // share too.
    EXPECT_EQ(found(" backup "), "Backup");
}

TEST_F(ResolveControlShare, AnUnknownIdentifierIsTriedAsAName) {
    // The name has the form of an identifier that no share carries, so only the name step can find
    // it.
    library.push_back(supportShare(kFirst, "44444444-4444-4444-8444-444444444444"));
    EXPECT_EQ(found("44444444-4444-4444-8444-444444444444"),
              "44444444-4444-4444-8444-444444444444");
    // The message quotes the target without its surrounding blanks.
    EXPECT_EQ(refused(" 55555555-5555-4555-8555-555555555555 "),
              ControlError(ControlErrorCode::shareNotFound,
                           "No saved share matches “55555555-5555-4555-8555-555555555555”."));
}

TEST_F(ResolveControlShare, SeveralNamesAreAmbiguousInLibraryOrder) {
    // Matches "Media" and "media", so the error carries both identifiers in library order, while
    // the message keeps the case as typed.
    EXPECT_EQ(refused("MEDIA"),
              ControlError(ControlErrorCode::shareAmbiguous,
                           "More than one saved share is named “MEDIA”. Use a share ID.",
                           std::nullopt, std::vector<std::string>{kFirst, kSecond}));
    EXPECT_EQ(refused(" Photos"),
              ControlError(ControlErrorCode::shareNotFound, "No saved share matches “Photos”."));
}

TEST(ControlStateWord, FirstRuleThatAppliesWins) {
    using S = ReconnectStatus;
    struct Case {
        bool busy;
        std::optional<ReconnectStatus> status;
        bool mounted;
        const char* word;
    };
    // Busy beats any status, and a waiting or reconnecting status beats the mounted flag. With
    // off, no status or even a mounted status, the flag decides: the last row has S::mounted() but
    // false, giving "unmounted".
    const std::vector<Case> cases = {
        {true, S::paused(), true, "connecting"},
        {false, S::waiting(740000000), true, "waiting"},
        {false, S::needsAttention(ConnectionEventReason::authentication), false, "needs_attention"},
        {false, S::waitingForNetwork(), false, "waiting_for_network"},
        {false, S::reconnecting(), true, "reconnecting"},
        {false, S::paused(), false, "paused"},
        {false, S::off(), false, "unmounted"},
        {false, S::off(), true, "mounted"},
        {false, std::nullopt, true, "mounted"},
        {false, S::mounted(), false, "unmounted"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(controlStateWord(c.busy, c.status, c.mounted), c.word)
            << (c.status ? c.status->description() : "none");
    }
}

TEST(SnakeCaseName, NamesEveryReason) {
    const std::vector<std::string> expected = {"authentication",
                                               "credentials_unavailable",
                                               "authorization_required",
                                               "keychain_locked",
                                               "network_unavailable",
                                               "server_unavailable",
                                               "timed_out",
                                               "cancelled",
                                               "busy",
                                               "mount_status_unavailable",
                                               "ambiguous_mount",
                                               "configuration",
                                               "unknown"};
    // Must be an ASSERT: the loop uses one index for both lists, which would run past the shorter
    // one if the sizes differed.
    ASSERT_EQ(allConnectionEventReasons.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(snakeCaseName(allConnectionEventReasons[i]), expected[i]);
    }
}

// A folder with or without a trailing slash gives exactly one slash before the socket name.
TEST(ControlPaths, SocketLivesInTheControlFolder) {
    EXPECT_EQ(ControlPaths::socketURL("/run/user/1000/drivlet/"),
              "/run/user/1000/drivlet/control.sock");
    EXPECT_EQ(ControlPaths::socketURL("/home/alice/.local/share/drivlet"),
              "/home/alice/.local/share/drivlet/control.sock");
}

}  // namespace
}  // namespace drivlet
