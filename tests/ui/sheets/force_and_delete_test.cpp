/*
 * Checks the wording and the effects of the two questions asked before something is lost: the
 * force-unmount confirmation and the deletion alert. The confirmation depends on a flag and a held
 * request in the model; a button acts first, and hiding the confirmation then clears both. The
 * alert's text and action follow from whether a share or a group is to be deleted. A recording
 * model logs each call, so order and arguments can be compared.
 */
#include <gtest/gtest.h>

#include "ui/sheets/deletion_alert.hpp"
#include "ui/sheets/force_confirmation.hpp"
#include "ui/sheets/recording_presentation_model.hpp"

namespace drivlet::ui {
namespace {

using testing::requestFor;

// Only the path varies, since it is the one part of a record that the message shows.
MountRecord recordAt(const std::string& path) {
    return MountRecord{"nas.local", "data", "alice", path, "1:2"};
}

TEST(ForceConfirmation, MessageListsEveryPathInOrder) {
    struct Case {
        std::optional<ForceUnmountRequest> request;
        std::string expected;
    };
    // Paths keep the order of the request, so B stays before A, and a comma inside a path is left
    // as it is. Without a request the sentence is still built, with nothing in the place of the
    // paths.
    const std::vector<Case> cases = {
        {requestFor({recordAt("/Volumes/Photos")}),
         "Files are still in use on /Volumes/Photos. Force unmounting can lose unsaved changes."},
        {requestFor({recordAt("/Volumes/B"), recordAt("/Volumes/A"), recordAt("/Users/me/Mnt, x")}),
         "Files are still in use on /Volumes/B, /Volumes/A, /Users/me/Mnt, x. Force unmounting "
         "can lose unsaved changes."},
        {std::nullopt, "Files are still in use on . Force unmounting can lose unsaved changes."},
    };
    for (const Case& c : cases) EXPECT_EQ(ForceConfirmation::message(c.request), c.expected);
}

TEST(ForceConfirmation, ShownOnlyWhileAskedForWithARequestHeld) {
    testing::RecordingPresentationModel model;
    struct Case {
        bool asked;
        bool held;
        bool shown;
    };
    // All four combinations: the flag without a request, or a request without the flag, shows
    // nothing.
    for (const Case c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false},
                         Case{false, false, false}}) {
        model.confirmation = c.asked;
        model.force = c.held ? std::optional(requestFor({recordAt("/Volumes/A")})) : std::nullopt;
        EXPECT_EQ(ForceConfirmation::isPresented(model), c.shown) << c.asked << c.held;
    }
}

TEST(ForceConfirmation, EachButtonActsBeforeTheHiddenConfirmationReleasesTheRest) {
    using Steps = std::vector<std::string>;
    const ForceUnmountRequest request = requestFor({recordAt("/Volumes/A")});
    struct Case {
        const char* name;
        void (*button)(PresentationModel&);
        Steps expected;
    };
    // Force Unmount has to pass the request on before hidden() releases it, or there would be
    // nothing left to hand over. Keep Mounted already clears both values, so hidden() clears them
    // again and the log shows each twice.
    const std::vector<Case> cases = {
        {"Force Unmount hands the held request over",
         &ForceConfirmation::forceUnmount,
         {"confirmForceUnmount(/Volumes/A)", "showForceConfirmation=false", "forceRequest=none"}},
        {"Keep Mounted releases it",
         &ForceConfirmation::keepMounted,
         {"forceRequest=none", "showForceConfirmation=false", "showForceConfirmation=false",
          "forceRequest=none"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::RecordingPresentationModel model;
        model.force = request;
        model.confirmation = true;
        c.button(model);
        ForceConfirmation::hidden(model);
        EXPECT_EQ(model.log, c.expected);
        EXPECT_FALSE(model.force);
        EXPECT_FALSE(model.confirmation);
    }
}

TEST(DeletionAlert, TitlesQuoteTheNameTypographicallyAndUnchanged) {
    Share share;
    share.id = Uuid::random();
    // The name contains straight quotes, markup and an ampersand, to show that the title neither
    // escapes nor alters it; only the outer pair of curly quotes is added.
    share.name = "Say \"hi\" <b>& bye</b>";
    ShareGroup group;
    group.id = Uuid::random();
    group.name = "Team “A”";

    const DeletionAlert forShare = DeletionAlert::make(Deletion::share(share));
    EXPECT_EQ(forShare.title, "Delete \u201CSay \"hi\" <b>& bye</b>\u201D?");
    EXPECT_EQ(forShare.message,
              "This removes the saved share and its password. Any mounted volume stays connected.");
    const DeletionAlert forGroup = DeletionAlert::make(Deletion::group(group));
    EXPECT_EQ(forGroup.title, "Delete \u201CTeam \u201CA\u201D\u201D?");
    EXPECT_EQ(forGroup.message, "Its shares will remain in your library.");

    testing::RecordingPresentationModel model;
    // The kind of deletion picks the call: a share goes to deleteShare and a group to deleteGroup,
    // each logged with its unchanged name.
    DeletionAlert::confirm(Deletion::share(share), model);
    DeletionAlert::confirm(Deletion::group(group), model);
    EXPECT_EQ(model.log, (std::vector<std::string>{"deleteShare(" + share.name + ")",
                                                   "deleteGroup(" + group.name + ")"}));
}

}  // namespace
}  // namespace drivlet::ui
