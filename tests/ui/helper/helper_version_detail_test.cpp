// The version sentence under the mount-folder helper's settings.

#include "ui/helper/helper_version_detail.hpp"

#include <gtest/gtest.h>

namespace drivlet {
namespace {

using Version = MountFolderHelperVersionState;

// Pins the wording of helperVersionDetail and helperVersionDetailHelp, two functions that turn a
// version state into text or into nothing. The first test runs a table with a row per state, plus
// extra mismatched rows for how two protocol numbers compare, and matches each sentence whole. The
// second checks that the explanation of a bare number exists for the current state and for none of
// the other kinds. The tests share no state, so a change of wording means changing the matching
// row here.
TEST(HelperVersionDetailTest, OneSentencePerState) {
    // clang-format off
    const std::string matching = ". Turn the helper off and on again in this settings pane, or restart the computer, to load the matching helper.";
    // Both sides of the comparison are optionals, so a row tells "no sentence" (nullopt) apart
    // from an empty sentence, which would fail.
    struct Case {
        Version version;
        std::optional<std::string> text;
    };
    // The arguments of mismatched are the build, the helper's protocol and the expected one. Only
    // a lower protocol makes the helper "older": 1 and -5 against 2 do, while 3 and even an equal
    // 2 give "different". The reason passed to unreachable, stale or notListening is absent from
    // the expected sentence, so a path in it, such as /run/secret, must not reach the user.
    const Case cases[] = {
        {Version::current("1.4 (77)"), "Helper 1.4 (77) running (current). The helper (build 1.4 (77)) answers and matches this copy of Drivlet, so shares can mount at their default locations under /Volumes."},
        {Version::mismatched("1.2", 1, 2), "An older helper (1.2, protocol 1) is running; this version of Drivlet expects protocol 2" + matching},
        {Version::mismatched("9.0", 3, 2), "A different helper (9.0, protocol 3) is running; this version of Drivlet expects protocol 2" + matching},
        {Version::mismatched("2.0", 2, 2), "A different helper (2.0, protocol 2) is running; this version of Drivlet expects protocol 2" + matching},
        {Version::mismatched("x", -5, 2), "An older helper (x, protocol -5) is running; this version of Drivlet expects protocol 2" + matching},
        {Version::unreachable("socket timed out at /run/secret"), "The helper is enabled but did not respond. An administrator can see why with:\nsystemctl status local.pondrix.Pondrix.MountFolderHelper.socket local.pondrix.Pondrix.MountFolderHelper.service"},
        // No build of the helper answered: neither says that a previous version runs.
        {Version::stale("connection interrupted"), "The helper is turned on, but it closed every connection without answering, or what answers on its socket does not run as root. If Drivlet was installed again since it started, quit it and start it again; otherwise turn the helper off and on. An administrator can see why with:\nsystemctl status local.pondrix.Pondrix.MountFolderHelper.socket local.pondrix.Pondrix.MountFolderHelper.service"},
        {Version::notListening("connection refused"), "The helper is turned on, but nothing listens on its socket, so it cannot start. Turn the helper off and on again. An administrator can see why with:\nsystemctl status local.pondrix.Pondrix.MountFolderHelper.socket local.pondrix.Pondrix.MountFolderHelper.service"},
        {Version::legacy(), "An older helper (1) is running; this version of Drivlet expects protocol 2. Turn the helper off and on again in this settings pane, or restart the computer, to load the new helper."},
        {Version::notQueried(), std::nullopt},
        {Version::notApplicable(), std::nullopt},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(helperVersionDetail(c.version), c.text);
}

// Only the running-and-current sentence shows a bare number; its tooltip says what it is.
TEST(HelperVersionDetailTest, OnlyTheCurrentSentenceNeedsItsNumberExplained) {
    // The text is the same for any build because it explains the number without repeating it.
    EXPECT_EQ(helperVersionDetailHelp(Version::current("3")),
              "The number is the build of the mount folder helper that answered. “Current” "
              "means it speaks the protocol this copy of Drivlet expects, so nothing needs to be "
              "done.");
    // The mismatched and legacy sentences already say "protocol" beside their numbers, and the
    // rest show no version at all, so a tooltip would add nothing.
    for (const Version& other :
         {Version::mismatched("1.2", 1, 2), Version::unreachable("timed out"),
          Version::stale("refused"), Version::notListening("refused"), Version::legacy(),
          Version::notQueried(), Version::notApplicable()}) {
        // The kind is printed as a number on failure, since the loop alone would not show which
        // state got a tooltip.
        EXPECT_EQ(helperVersionDetailHelp(other), std::nullopt) << static_cast<int>(other.kind);
    }
}

}  // namespace
}  // namespace drivlet
