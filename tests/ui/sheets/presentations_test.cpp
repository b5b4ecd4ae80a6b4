/*
 * Checks the two decisions behind the window's dialogs, without any widgets. The first turns the
 * view state and the model into an ordered list of everything that wants to be shown; the second
 * picks one entry from such a list, given what is on screen now. Each entry has a kind and an
 * identity, and both count when deciding whether it is still the same dialog.
 */
#include "ui/sheets/presentations.hpp"

#include <gtest/gtest.h>

#include "ui/sheets/recording_presentation_model.hpp"

namespace drivlet::ui {
namespace {

using testing::busyShare;
using testing::requestFor;
using testing::volumeOf;

// Drops the identities so that a test can compare just the kinds and their order.
std::vector<PresentationKind> kinds(const std::vector<Presentation>& presentations) {
    std::vector<PresentationKind> result;
    for (const auto& p : presentations) result.push_back(p.kind);
    return result;
}

TEST(WantedPresentations, EveryDrivingValueInTheWindowsOrder) {
    using K = PresentationKind;
    const Share share = busyShare("Photos");
    const ForceUnmountRequest request = requestFor({volumeOf(share)});
    auto state = MainViewState::make(nullptr);
    testing::RecordingPresentationModel model;
    // Stays true for the whole test, so when the guidance is absent below, the open editor is the
    // reason.
    model.plain.guidanceDue = true;

    EXPECT_EQ(kinds(wantedPresentations(*state, model)), std::vector<K>{K::guidance});

    state->editor.set(Editor::share(share, false, std::nullopt));
    state->inspector.set(InspectorSelection{share.id, InspectorSection::activity});
    model.busy = request;
    state->deletion.set(Deletion::share(share));
    model.force = request;
    model.confirmation = true;
    const auto all = wantedPresentations(*state, model);
    // The guidance waits while an editor is open.
    EXPECT_EQ(kinds(all), (std::vector<K>{K::editor, K::inspector, K::busy, K::deletion,
                                          K::forceConfirmation}));
    // Identities differ by kind: the editor puts "share-" before the share's identifier, the
    // inspector and the deletion use the bare identifier, and the busy sheet uses that of the
    // request.
    EXPECT_EQ(all[0].identity, "share-" + share.id.text());
    EXPECT_EQ(all[1].identity, share.id.text());
    EXPECT_EQ(all[2].identity, request.id.text());
    EXPECT_EQ(all[3].identity, share.id.text());

    // The other values are still set, so this also shows that the guidance comes before them once
    // the editor is closed.
    state->editor.set(std::nullopt);
    EXPECT_EQ(kinds(wantedPresentations(*state, model)).front(), K::guidance);
}

TEST(WantedPresentations, GuidanceOnlyWhenDueAndNotHiddenThisSession) {
    struct Case {
        bool loading;
        bool hidden;
        bool due;
        bool shown;
    };
    // The first row is the one that shows the guidance; each of the others changes a single value,
    // and that is enough to keep it away.
    for (const Case c : {Case{false, false, true, true}, Case{true, false, true, false},
                         Case{false, true, true, false}, Case{false, false, false, false}}) {
        auto state = MainViewState::make(nullptr);
        testing::RecordingPresentationModel model;
        model.plain.loading = c.loading;
        model.plain.guidanceDue = c.due;
        state->guidanceHiddenThisSession.set(c.hidden);
        EXPECT_EQ(!wantedPresentations(*state, model).empty(), c.shown)
            << c.loading << c.hidden << c.due;
    }
}

TEST(NextPresentation, TheOneOnScreenStaysWhileWantedElseTheFirst) {
    using K = PresentationKind;
    const Presentation editorA{K::editor, "share-A"};
    const Presentation editorB{K::editor, "share-B"};
    const Presentation busy{K::busy, "R"};
    const Presentation guidance{K::guidance, ""};
    struct Case {
        const char* name;
        std::optional<Presentation> shown;
        std::vector<Presentation> wanted;
        std::optional<Presentation> expected;
    };
    // An exact match of kind and identity keeps its place: with the busy sheet shown and an editor
    // now wanted too, the busy sheet stays. Editor B does not match a shown editor A, so it takes
    // over as the first one wanted.
    const std::vector<Case> cases = {
        {"nothing wanted", std::nullopt, {}, std::nullopt},
        {"nothing shown: the first wanted", std::nullopt, {guidance, busy}, guidance},
        {"the shown one stays ahead of an earlier kind", busy, {editorA, busy}, busy},
        {"the shown kind with a new identity", editorA, {editorB}, editorB},
        {"the shown one is no longer wanted", busy, {editorA}, editorA},
        {"the shown one went and nothing else is wanted", editorA, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nextPresentation(c.shown, c.wanted), c.expected);
    }
}

}  // namespace
}  // namespace drivlet::ui
