// The main window's derived values over plain model values: title and subtitle, the shares shown
// per scope, the bulk mount action, the row density, row reordering, and the two observers that
// keep the scope and the selection valid.

#include "ui/main/main_view_values.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "main_fixture.hpp"

namespace drivlet::testing {
namespace {

using ui::MainViewState;
using ui::MainViewValues;
using ui::PlainMainModel;

// Gives each test a library of three shares and one group, plus a window state without stored
// defaults. Work lists Gamma before Alpha, the reverse of the library's order, so an expected list
// shows which of the two orders was used. Gamma alone sits on another server, which lets a search
// match it by server name.
class MainViewValuesTest : public ::testing::Test {
  protected:
    MainViewValuesTest() {
        alpha = makeLetterShare("Alpha");
        beta = makeLetterShare("Beta");
        gamma = makeLetterShare("Gamma", "files.example");
        work = makeGroup("Work", {gamma, alpha});
        model.setLibrary(LibraryDocument({alpha, beta, gamma}, {work}));
    }

    // Computes everything from the current state and model without earlier values. The carry-over
    // test relies on this as its reference, so nothing may be cached here.
    MainViewValues values() const { return MainViewValues::compute(*state, model); }

    Share alpha, beta, gamma;
    ShareGroup work;
    PlainMainModel model;
    std::shared_ptr<MainViewState> state = MainViewState::make(nullptr);
};

// The title depends on the scope alone, while the subtitle counts the shares left after scope and
// search. Searching Work for "gam" therefore keeps the title but leaves only Gamma, giving the
// singular "1 share". An unknown group id falls back to the title "All shares" and still counts 0,
// because no share is visible in it.
TEST_F(MainViewValuesTest, TitleAndSubtitleFollowTheScopeAndTheShareCount) {
    PlainMainModel empty;
    EXPECT_EQ(ui::scopeTitle(*state, empty), "All shares");
    EXPECT_EQ(MainViewValues::compute(*state, empty).subtitle, "0 shares");

    struct Case {
        std::optional<ShareScope> scope;
        std::string search;
        std::string title;
        std::string subtitle;
    };
    const std::vector<Case> cases = {
        {ShareScope::all(), "", "All shares", "3 shares"},
        {std::nullopt, "", "All shares", "3 shares"},
        {ShareScope::mounted(), "", "Mounted", "0 shares"},
        {ShareScope::group(work.id), "", "Work", "2 shares"},
        {ShareScope::group(work.id), "gam", "Work", "1 share"},
        {ShareScope::group(Uuid::random()), "", "All shares", "0 shares"},
    };
    for (const auto& c : cases) {
        state->scope.set(c.scope);
        state->search.set(c.search);
        EXPECT_EQ(ui::scopeTitle(*state, model), c.title) << c.title << " " << c.search;
        EXPECT_EQ(values().subtitle, c.subtitle) << c.title << " " << c.search;
    }
    EXPECT_EQ(ui::shareCountSubtitle(12), "12 shares");
}

TEST_F(MainViewValuesTest, VisibleSharesPerScope) {
    model.setMountRecords({mountedAt(beta)});
    EXPECT_EQ(namesOf(ui::visibleShares(*state, model)),
              (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));

    // A group shows its members in member order.
    state->scope.set(ShareScope::group(work.id));
    // Member order wins over library order, which would have put Alpha first.
    EXPECT_EQ(namesOf(ui::visibleShares(*state, model)),
              (std::vector<std::string>{"Gamma", "Alpha"}));

    // A vanished group shows nothing (until the observer moves the scope).
    state->scope.set(ShareScope::group(Uuid::random()));
    EXPECT_TRUE(ui::visibleShares(*state, model).empty());

    state->scope.set(ShareScope::mounted());
    EXPECT_EQ(namesOf(ui::visibleShares(*state, model)), (std::vector<std::string>{"Beta"}));
    // Mounted while the status is unknown: nothing, however many records are left.
    model.statusErrorText = "Mount status is unavailable: no table";
    // Beta's record is still in the model, so the empty result comes from the error text alone.
    // The title stays "Mounted" because it does not look at the status.
    EXPECT_TRUE(ui::visibleShares(*state, model).empty());
    EXPECT_EQ(ui::scopeTitle(*state, model), "Mounted");
    model.statusErrorText.reset();

    // A search of spaces and line breaks filters nothing; the group's name is searched too.
    state->scope.set(ShareScope::all());
    state->search.set("  \n\t ");
    EXPECT_EQ(ui::visibleShares(*state, model).size(), 3u);
    // The search is trimmed and ignores case, so " work " matches the group Work and brings in its
    // two members. The scope is all shares, so they come in library order, Alpha before Gamma, not
    // in member order.
    state->search.set(" work ");
    EXPECT_EQ(namesOf(ui::visibleShares(*state, model)),
              (std::vector<std::string>{"Alpha", "Gamma"}));
    // Only Gamma's server, files.example, contains this text, so the server is searched too, again
    // without regard to case.
    state->search.set("FILES");
    EXPECT_EQ(namesOf(ui::visibleShares(*state, model)), (std::vector<std::string>{"Gamma"}));
}

// The action is enabled when its scope holds at least one unmounted share, the mount status is
// known, and none of its shares is busy or behind a barrier. One busy share disables the action
// for the whole list. Disabling it changes neither the title nor the list of shares.
TEST_F(MainViewValuesTest, BulkMountAction) {
    struct Case {
        std::string name;
        // Runs after the loop has replaced model and state. The lambdas reach both through the
        // fixture, so they change the new objects and not the ones present when the table was
        // built.
        std::function<void()> arrange;
        std::string title;
        std::vector<std::string> shares;
        bool enabled;
    };
    const std::vector<std::string> all = {"Alpha", "Beta", "Gamma"};
    const std::vector<Case> cases = {
        {"nothing mounted", [] {}, "Mount All", all, true},
        {"status error", [&] { model.statusErrorText = "Mount status is unavailable: x"; },
         "Mount All", all, false},
        {"one busy share among unmounted ones",
         [&] { model.owners.emplace(MountOperationKey(beta), MountOperationKind::manualMount); },
         "Mount All", all, false},
        {"an unmount barrier", [&] { model.barriers.insert(MountOperationKey(gamma)); },
         "Mount All", all, false},
        {"all mounted",
         [&] {
             model.setMountRecords({mountedAt(alpha), mountedAt(beta), mountedAt(gamma)});
         },
         "Mount All", all, false},
        {"one of three unmounted",
         [&] {
             // Only Beta is left to mount, yet the action still carries all three shares: the
             // mounted ones are not filtered out of the list.
             model.setMountRecords({mountedAt(alpha), mountedAt(gamma)});
         },
         "Mount All", all, true},
        {"group",
         [&] { state->scope.set(ShareScope::group(work.id)); },
         "Mount Group",
         {"Gamma", "Alpha"},
         true},
        {"group all mounted",
         [&] {
             state->scope.set(ShareScope::group(work.id));
             // Beta is still unmounted but is no member of Work, so it does not keep the group's
             // action enabled.
             model.setMountRecords({mountedAt(alpha), mountedAt(gamma)});
         },
         "Mount Group",
         {"Gamma", "Alpha"},
         false},
        {"mounted scope acts on all", [&] { state->scope.set(ShareScope::mounted()); }, "Mount All",
         all, true},
        {"vanished group acts on all", [&] { state->scope.set(ShareScope::group(Uuid::random())); },
         "Mount All", all, true},
        {"a group whose members are all gone",
         [&] {
             // The member "Gone" is never added to the library, so its id resolves to no share.
             // The group itself exists, so the action stays "Mount Group" with an empty list,
             // unlike a vanished group, which falls back to all shares.
             ShareGroup ghosts = makeGroup("Ghosts", {makeLetterShare("Gone")});
             model.setLibrary(LibraryDocument({alpha, beta, gamma}, {work, ghosts}));
             state->scope.set(ShareScope::group(ghosts.id));
         },
         "Mount Group",
         {},
         false},
    };
    for (const auto& c : cases) {
        // Every case starts from a fresh model and state, otherwise mount records, owners or the
        // scope of one case would leak into the next. The reset has to come before arrange(), or
        // it would wipe out what the case sets up.
        model = PlainMainModel();
        model.setLibrary(LibraryDocument({alpha, beta, gamma}, {work}));
        state = MainViewState::make(nullptr);
        c.arrange();
        const auto action = ui::bulkMountAction(*state, model);
        EXPECT_EQ(action.title, c.title) << c.name;
        EXPECT_EQ(namesOf(*action.shares), c.shares) << c.name;
        EXPECT_EQ(action.isEnabled, c.enabled) << c.name;
    }

    // With no shares there is nothing to mount, so the action is disabled even though the status
    // is fine and nothing is busy.
    PlainMainModel empty;
    const auto none = ui::bulkMountAction(*MainViewState::make(nullptr), empty);
    EXPECT_EQ(none.title, "Mount All");
    EXPECT_FALSE(none.isEnabled);
}

// The window carries its values from one refresh to the next and works out again only what
// changed; after any change the carried values must read exactly as freshly computed ones.
TEST_F(MainViewValuesTest, ValuesCarriedOverFromTheLastRefreshReadAsFreshOnes) {
    // Flattens the values into one string so that a single comparison covers them and a failure
    // prints both sides. Share names are joined in order, so a wrong order fails as well as a
    // wrong member.
    const auto describe = [](const MainViewValues& v) {
        std::string text = v.scopeTitle + "|" + v.subtitle + "|" + v.bulkMountAction.title +
                           (v.bulkMountAction.isEnabled ? "|on|" : "|off|");
        for (const auto& share : *v.bulkMountAction.shares) text += share.name + ",";
        text += "|";
        for (const auto& share : v.visibleShares) text += share.name + ",";
        return text;
    };
    const auto busy = [&](const Share& share, bool held) {
        // As the app model keeps them: a held share's identity is among the active ones.
        if (held) {
            model.owners[MountOperationKey(share)] = MountOperationKind::manualMount;
            model.active.insert(share.name);
        } else {
            model.owners.erase(MountOperationKey(share));
            model.active.erase(share.name);
        }
    };
    // Created before the steps but left out of the library until the step that also adds it to the
    // group.
    const Share delta = makeLetterShare("Delta");
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    // The steps build on each other: nothing is reset between them, so moving or removing one
    // changes what the later ones start from. Repeating the same records covers a refresh in which
    // nothing changed, and each busy step is undone by the next one.
    const std::vector<Step> steps = {
        {"nothing", [] {}},
        {"the same records again", [&] { model.setMountRecords({}); }},
        {"two mounted",
         [&] {
             model.setMountRecords({mountedAt(alpha), mountedAt(gamma)});
         }},
        {"the same two again",
         [&] {
             model.setMountRecords({mountedAt(alpha), mountedAt(gamma)});
         }},
        {"beta busy", [&] { busy(beta, true); }},
        {"beta free", [&] { busy(beta, false); }},
        {"all mounted",
         [&] {
             model.setMountRecords({mountedAt(alpha), mountedAt(beta), mountedAt(gamma)});
         }},
        {"none mounted", [&] { model.setMountRecords({}); }},
        {"status unavailable", [&] { model.statusErrorText = "Mount status is unavailable."; }},
        {"status back", [&] { model.statusErrorText.reset(); }},
        {"group", [&] { state->scope.set(ShareScope::group(work.id)); }},
        {"group member busy", [&] { busy(gamma, true); }},
        {"group member free", [&] { busy(gamma, false); }},
        {"group gains a share",
         [&] {
             // The copy keeps Work's id, so the scope set earlier still points to it and the
             // group's shares must grow from Gamma, Alpha to Gamma, Alpha, Delta.
             auto grown = work;
             grown.memberIDs.push_back(delta.id);
             model.setLibrary(LibraryDocument({alpha, beta, gamma, delta}, {grown}));
         }},
        {"mounted scope", [&] { state->scope.set(ShareScope::mounted()); }},
        {"alpha mounted", [&] { model.setMountRecords({mountedAt(alpha)}); }},
        {"all scope searched",
         [&] {
             state->scope.set(ShareScope::all());
             state->search.set("ta");
         }},
        {"search cleared", [&] { state->search.set(""); }},
    };
    MainViewValues carried = values();
    for (const auto& step : steps) {
        step.change();
        // Each result is the input of the next step, so a value wrongly kept can show up in later
        // comparisons too. The expected side is computed without any carried values.
        carried = MainViewValues::compute(*state, model, carried);
        EXPECT_EQ(describe(carried), describe(values())) << step.name;
    }
}

// Under "automatic", six visible shares give comfortable rows and seven give compact ones. A
// stored "compact" or "comfortable" overrides the count: "compact" holds even when the search
// "share 7" leaves a single row. Unknown text such as "dense", or an empty value, gives the same
// result as "automatic".
TEST_F(MainViewValuesTest, RowDensity) {
    std::vector<Share> seven;
    for (int i = 1; i <= 7; ++i) seven.push_back(makeLetterShare("share " + std::to_string(i)));
    std::vector<Share> six(seven.begin(), seven.end() - 1);

    struct Case {
        std::vector<Share> shares;
        std::string stored;
        std::string search;
        ShareRowDensity expected;
    };
    const std::vector<Case> cases = {
        {six, "automatic", "", ShareRowDensity::comfortable},
        {seven, "automatic", "", ShareRowDensity::compact},
        {seven, "automatic", "share ", ShareRowDensity::compact},
        {seven, "automatic", "share", ShareRowDensity::compact},
        {seven, "compact", "share 7", ShareRowDensity::compact},
        {six, "compact", "", ShareRowDensity::compact},
        {seven, "comfortable", "", ShareRowDensity::comfortable},
        {seven, "Compact", "", ShareRowDensity::compact},
        {six, "dense", "", ShareRowDensity::comfortable},
        {seven, "", "", ShareRowDensity::compact},
    };
    for (const auto& c : cases) {
        model.setLibrary(LibraryDocument(c.shares, {}));
        state->rowDensityRawValue.set(c.stored);
        state->search.set(c.search);
        EXPECT_EQ(ui::rowDensity(*state, model), c.expected)
            << c.shares.size() << " " << c.stored << " '" << c.search << "'";
        EXPECT_EQ(values().rowDensity, c.expected);
    }

    // Seven shares, a search matching six of them.
    auto renamed = seven;
    renamed[6].name = "other";
    // The share name and mount folder change along with the name, so that no field of the seventh
    // share still contains "share". The search then shows six of seven, and the density turns
    // comfortable because it counts visible shares, not the library's.
    renamed[6].shareName = renamed[6].mountFolderName = "other";
    model.setLibrary(LibraryDocument(renamed, {}));
    state->rowDensityRawValue.set("automatic");
    state->search.set("");
    EXPECT_EQ(values().rowDensity, ShareRowDensity::compact);
    state->search.set("share");
    EXPECT_EQ(values().visibleShares.size(), 6u);
    EXPECT_EQ(values().rowDensity, ShareRowDensity::comfortable);
}

// A search made only of spaces and line breaks counts as none, while a single "." already blocks
// reordering. The sorted case fails even in a group with no search.
TEST_F(MainViewValuesTest, RowsReorderOnlyInAnUnsortedGroupWithoutASearch) {
    struct Case {
        bool group;
        std::vector<ShareComparator> sort;
        std::string search;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {true, {}, "", true},          {true, {}, "   ", true},
        {true, {}, " \n\r\n\t", true}, {true, {}, " a ", false},
        {true, {}, ".", false},        {true, {{ShareComparator::Field::name, true}}, "", false},
        {false, {}, "", false},
    };
    for (const auto& c : cases) {
        // The rule is checked first as a plain function of three inputs, then through the window
        // state and the computed values, so all three must agree.
        EXPECT_EQ(ui::rowReorderingAllowed(c.group, c.sort, c.search), c.allowed)
            << c.group << " '" << c.search << "'";
        state->scope.set(c.group ? ShareScope::group(work.id) : ShareScope::all());
        state->sortOrder.set(c.sort);
        state->search.set(c.search);
        EXPECT_EQ(ui::canReorderShares(*state, model), c.allowed);
        EXPECT_EQ(values().canReorderShares, c.allowed);
    }
    // A scope naming a deleted group never allows it.
    state->scope.set(ShareScope::group(Uuid::random()));
    state->sortOrder.set({});
    state->search.set("");
    EXPECT_FALSE(ui::canReorderShares(*state, model));
}

TEST_F(MainViewValuesTest, ASelectionHiddenByASearchIsClearedAndStaysCleared) {
    ui::MainViewChangeObserver observer;
    // The first update only records what it sees; later ones compare against it. Without this call
    // the next update would be the first and would react to nothing.
    observer.update(*state, model);
    state->selectedShare.set(beta.id);
    observer.update(*state, model);
    EXPECT_EQ(state->selectedShare.value(), beta.id);

    state->search.set("alp");
    observer.update(*state, model);
    EXPECT_FALSE(state->selectedShare.value().has_value());

    // Beta is visible again, but the observer does not bring back the selection it cleared.
    state->search.set("");
    observer.update(*state, model);
    EXPECT_FALSE(state->selectedShare.value().has_value());

    // A deleted share is deselected too.
    state->selectedShare.set(gamma.id);
    observer.update(*state, model);
    // Gamma leaves the library while Work still lists its id. The update just before recorded
    // Gamma as visible, so this one sees it disappear and clears the selection.
    model.setLibrary(LibraryDocument({alpha, beta}, {work}));
    observer.update(*state, model);
    EXPECT_FALSE(state->selectedShare.value().has_value());
}

// Neither the group id nor the selected id exists in the library, so an observer acting on its
// first call would reset both. The second update finds nothing changed since the first and leaves
// them alone as well.
TEST_F(MainViewValuesTest, TheObserversNeverRunForTheInitialValue) {
    // A window that opens on a scope and selection the library does not show keeps them until
    // something changes.
    state->scope.set(ShareScope::group(Uuid::random()));
    state->selectedShare.set(Uuid::random());
    ui::MainViewChangeObserver observer;
    observer.update(*state, model);
    observer.update(*state, model);
    EXPECT_EQ(state->scope.value()->kind(), ShareScope::Kind::group);
    EXPECT_TRUE(state->selectedShare.value().has_value());
}

TEST_F(MainViewValuesTest, ADeletedGroupMovesTheScopeToAllARenamedOneStays) {
    ui::MainViewChangeObserver observer;
    auto home = makeGroup("Home", {beta});
    model.setLibrary(LibraryDocument({alpha, beta, gamma}, {work, home}));
    state->scope.set(ShareScope::group(work.id));
    observer.update(*state, model);

    auto renamed = work;
    renamed.name = "Office";
    // The renamed group keeps its id but also changes place in the list, so the scope must follow
    // the id, not the name or the position.
    model.setLibrary(LibraryDocument({alpha, beta, gamma}, {home, renamed}));
    observer.update(*state, model);
    EXPECT_EQ(state->scope.value(), ShareScope::group(work.id));
    EXPECT_EQ(values().scopeTitle, "Office");

    model.setLibrary(LibraryDocument({alpha, beta, gamma}, {home}));
    observer.update(*state, model);
    EXPECT_EQ(state->scope.value(), ShareScope::all());
    EXPECT_EQ(values().scopeTitle, "All shares");

    // Other scopes are left alone.
    for (const std::optional<ShareScope>& scope :
         {std::optional<ShareScope>(ShareScope::mounted()), std::optional<ShareScope>()}) {
        state->scope.set(scope);
        model.setLibrary(LibraryDocument({alpha, beta, gamma}, {}));
        observer.update(*state, model);
        EXPECT_EQ(state->scope.value(), scope);
        // Puts Home back and lets the observer see it, so that the next pass again starts with a
        // group to delete.
        model.setLibrary(LibraryDocument({alpha, beta, gamma}, {home}));
        observer.update(*state, model);
    }
}

// Three conditions must hold: the model says guidance is due, loading has finished, and this
// window's state has not hidden it. Each negative check breaks just one of them, which is why the
// hidden flag is cleared again before guidanceDue is turned off.
TEST_F(MainViewValuesTest, HelperGuidanceIsDueOnlyAfterLoadingAndUntilHidden) {
    model.guidanceDue = true;
    model.loading = true;
    EXPECT_FALSE(ui::showsHelperGuidance(*state, model));
    model.loading = false;
    EXPECT_TRUE(ui::showsHelperGuidance(*state, model));
    state->guidanceHiddenThisSession.set(true);
    EXPECT_FALSE(ui::showsHelperGuidance(*state, model));
    state->guidanceHiddenThisSession.set(false);
    model.guidanceDue = false;
    EXPECT_FALSE(ui::showsHelperGuidance(*state, model));
}

}  // namespace
}  // namespace drivlet::testing
