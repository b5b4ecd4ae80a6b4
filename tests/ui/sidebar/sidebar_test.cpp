/*
 * Checks the sidebar's logic without widgets: the content built from the model and window state,
 * the actions a group's menu enables, and the flow that adds a dropped share to a group.
 * SidebarContent::make and GroupMenuState::make return values for the moment they are called, so
 * tests build them anew after a change, while SidebarActions writes to the same model and state.
 * An accepted drop leads to a queued save and then to a mark that a timer clears, so settle()
 * comes after the drop and before the clock is advanced.
 */
#include "ui/sidebar/sidebar.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/manual_executor.hpp"
#include "model/composition_root.hpp"
#include "support/temporary_folder.hpp"
#include "ui/main/share_group_drag_item.hpp"

namespace drivlet::ui {
namespace {

using testing::TemporaryFolder;

// Each call draws a new ID, so two shares of the same name are still different shares. The folder
// names derive from the name: "alpha" gives "alpha-data".
Share makeShare(const std::string& name) {
    Share share;
    share.id = Uuid::random();
    share.name = name;
    share.server = "nas.local";
    share.shareName = name + "-data";
    share.username = "alice";
    share.mountFolderName = name + "-data";
    return share;
}

// The sidebar over a started test-host model whose library file lives in a temporary folder;
// virtual time runs the "Share added" timers.
class SidebarTest : public ::testing::Test {
  protected:
    // The clock pointer is built from an empty owner, so it refers to the executor's clock without
    // owning or deleting it. The executor must therefore outlive the graph.
    SidebarTest()
        : graph(makeTestHostGraph(
              executor, folder.path().string(),
              std::shared_ptr<const Clock>(std::shared_ptr<void>(), &executor.clock()))),
          model(graph.model),
          state(MainViewState::make(nullptr)),
          actions(model, state, executor) {
        model->start();
        EXPECT_TRUE(executor.runUntil([&] { return !model->isLoading.value(); }));
    }
    // The predicate is never true, so the executor runs for the whole short limit and tasks ended
    // by stop() can finish while the model and state still exist.
    ~SidebarTest() override {
        model->stop();
        executor.runUntil([] { return false; }, 0.05);
    }

    void run(Task<> task) {
        bool done = false;
        std::string failure;
        // The lambda captures nothing and takes what it needs as parameters, because a coroutine's
        // frame keeps its parameters but not the closure it was called on. The exception is turned
        // into text so that the flag is set on failure too and the wait below ends.
        auto wrapped = [](Task<> inner, bool& flag, std::string& error) -> Task<> {
            try {
                co_await inner;
            } catch (const std::exception& e) {
                error = e.what();
            }
            flag = true;
        };
        spawn(executor, wrapped(std::move(task), done, failure));
        ASSERT_TRUE(executor.runUntil([&] { return done; }));
        EXPECT_EQ(failure, "");
    }

    Share save(const std::string& name) {
        auto share = makeShare(name);
        run(model->saveShare(share, SecretString(std::string_view("secret")), std::nullopt));
        return share;
    }
    // The returned group is the value that was sent to the model. Later drops do not change it, so
    // use stored() to see the current members.
    ShareGroup saveGroup(const std::string& name, const std::vector<Share>& members) {
        ShareGroup group;
        group.id = Uuid::random();
        group.name = name;
        for (const auto& share : members) group.memberIDs.push_back(share.id);
        run(model->saveGroup(group));
        return group;
    }
    ShareGroup stored(const Uuid& id) const {
        for (const auto& group : model->library.value().groups)
            if (group.id == id) return group;
        // An unknown ID fails the test but does not stop it; the caller goes on with a default
        // group.
        ADD_FAILURE() << "no such group";
        return {};
    }
    std::string libraryFile() const {
        std::ifstream in(graph.libraryURL);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    SidebarContent content() {
        // The "#" shows that counts pass through the formatter given here: a count of 3 must
        // appear as "#3", not "3".
        return SidebarContent::make(*model, *state,
                                    [](std::size_t n) { return "#" + std::to_string(n); });
    }
    // The result says only whether the drop was accepted. The membership is saved afterwards, once
    // the executor runs.
    bool drop(const Share& share, const ShareGroup& group) {
        return actions.acceptDrop({ShareGroupDragItem::forShare(share.id).encoded()}, group);
    }
    // Lets the add flow save and show its mark, without moving virtual time: the save runs on
    // a worker, so wait for its transaction to end rather than for a fixed time.
    void settle() {
        // The queued add has to start first, otherwise no transaction is in flight yet and the
        // wait below would end at once. The short run at the end lets the flow go on from the
        // finished save to setting the mark.
        executor.runUntilIdle();
        EXPECT_TRUE(executor.runUntil([&] { return !model->transactionInFlight; }, 20));
        executor.runUntil([] { return false; }, 0.05);
    }

    // Members are initialised in this order and destroyed in reverse. The graph needs the folder
    // and executor, the model comes from the graph, and the actions need the model, state and
    // executor, so reordering them would use objects not yet built.
    TemporaryFolder folder{"ui-sidebar"};
    ManualExecutor executor;
    AppModelGraph graph;
    std::shared_ptr<AppModel> model;
    std::shared_ptr<MainViewState> state;
    SidebarActions actions;
};

TEST_F(SidebarTest, AnEmptyLibraryShowsZeroCountsAndTheAddAGroupButtonUntilAGroupExists) {
    auto c = content();
    ASSERT_EQ(c.libraryEntries.size(), 2u);
    EXPECT_EQ(c.libraryEntries[0].title, "All shares");
    EXPECT_EQ(c.libraryEntries[0].count, "#0");
    EXPECT_EQ(c.libraryEntries[1].title, "Mounted");
    EXPECT_EQ(c.libraryEntries[1].count, "#0");
    EXPECT_TRUE(c.groupEntries.empty());
    EXPECT_TRUE(c.showsAddGroupButton);

    saveGroup("Work", {});
    c = content();
    ASSERT_EQ(c.groupEntries.size(), 1u);
    EXPECT_EQ(c.groupEntries[0].count, "#0");
    EXPECT_FALSE(c.showsAddGroupButton);
}

TEST_F(SidebarTest, CountsIgnoreMissingMembersAndTheMountedBadgeGoesWithAStatusError) {
    const auto a = save("alpha");
    const auto b = save("beta");
    save("gamma");
    auto group = saveGroup("Work", {a, b});
    auto c = content();
    EXPECT_EQ(c.libraryEntries[0].count, "#3");
    EXPECT_EQ(c.groupEntries.at(0).count, "#2");
    EXPECT_EQ(c.libraryEntries[1].count, "#0");
    // A member that names no library share is neither counted nor mounted.
    group.memberIDs.push_back(Uuid::random());
    // The changed group is only a local copy with three member IDs, two of which name library
    // shares.
    EXPECT_EQ(GroupMenuState::make(*model, group).members.size(), 2u);

    model->statusError.set(std::string("Mount status unavailable"));
    c = content();
    // An unknown mount status gives no count at all, unlike the "#0" above, which states that
    // nothing is mounted.
    EXPECT_FALSE(c.libraryEntries[1].count);
    EXPECT_FALSE(GroupMenuState::make(*model, stored(group.id)).mountAllEnabled);
}

TEST_F(SidebarTest, OnlyTheSelectedEntrysSymbolLosesTheAccent) {
    const auto group = saveGroup("Work", {});
    state->scope.set(ShareScope::group(group.id));
    auto c = content();
    EXPECT_TRUE(c.libraryEntries[0].accented);
    EXPECT_TRUE(c.libraryEntries[1].accented);
    EXPECT_FALSE(c.groupEntries[0].accented);
    // With no scope no entry is selected, so the group's symbol gets its accent back.
    state->scope.set(std::nullopt);
    c = content();
    EXPECT_TRUE(c.libraryEntries[0].accented);
    EXPECT_TRUE(c.groupEntries[0].accented);
}

TEST_F(SidebarTest, AnEmptyGroupsMenuCanOnlyEditAndDelete) {
    const auto menu = GroupMenuState::make(*model, saveGroup("Empty", {}));
    EXPECT_FALSE(menu.mountAllEnabled);
    EXPECT_FALSE(menu.unmountAllEnabled);
    EXPECT_TRUE(menu.editEnabled);
    EXPECT_TRUE(menu.deleteEnabled);
}

TEST_F(SidebarTest, ABusyMemberDisablesMountEditAndDeleteAndRefusesItsDrop) {
    const auto a = save("alpha");
    const auto b = save("beta");
    const auto group = saveGroup("Work", {a});
    const auto holding = saveGroup("Holding", {a, b});
    // Holding the lease makes only beta busy. "Holding" contains beta and loses its actions, while
    // "Work" contains just alpha and can still be edited.
    auto lease = model->operationCoordinator->acquire({model->operationKey(b)},
                                                      MountOperationKind::manualMount);
    ASSERT_TRUE(lease);
    const auto release = [&] { model->operationCoordinator->release(*lease); };
    const auto menu = GroupMenuState::make(*model, holding);
    EXPECT_FALSE(menu.mountAllEnabled);
    EXPECT_FALSE(menu.editEnabled);
    EXPECT_FALSE(menu.deleteEnabled);
    EXPECT_EQ(menu.unmountAllEnabled, model->canUnmount(menu.members));
    EXPECT_TRUE(GroupMenuState::make(*model, group).editEnabled);
    // Beta is in the library and not yet in "Work", so the lease, still held here, is what refuses
    // the drop.
    EXPECT_FALSE(drop(b, group));
    release();
}

TEST_F(SidebarTest, AddGroupAndTheMenuActionsWriteTheWindowState) {
    actions.addGroup();
    ASSERT_TRUE(state->editor.value());
    const auto* added = std::get_if<Editor::GroupCase>(&state->editor.value()->value());
    ASSERT_TRUE(added);
    EXPECT_TRUE(added->group.name.empty());
    EXPECT_TRUE(added->group.memberIDs.empty());
    // A new group needs an ID of its own before it is edited, not the default one.
    EXPECT_NE(added->group.id, Uuid());

    const auto group = saveGroup("Work", {});
    actions.editGroup(group);
    EXPECT_EQ(state->editor.value(), Editor::group(group));
    actions.deleteGroup(group);
    EXPECT_EQ(state->deletion.value(), Deletion::group(group));
}

TEST_F(SidebarTest, LeavingAnEntryClearsTheTargetOnlyWhileItStillNamesThatGroup) {
    const Uuid a = Uuid::random();
    const Uuid b = Uuid::random();
    actions.setDropTarget(true, a);
    EXPECT_EQ(state->targetedGroupID.value(), a);
    actions.setDropTarget(true, b);  // entered B before A's leave arrived
    actions.setDropTarget(false, a);
    // The late leave names A while the target is B, so it is ignored; clearing without comparing
    // would remove the highlight from the entry under the pointer.
    EXPECT_EQ(state->targetedGroupID.value(), b);
    actions.setDropTarget(false, b);
    EXPECT_FALSE(state->targetedGroupID.value());
}

TEST_F(SidebarTest, ADropSavesTheMembershipAndShowsTheMarkForTwoSeconds) {
    const auto share = save("alpha");
    const auto group = saveGroup("Work", {});
    ASSERT_TRUE(drop(share, group));
    settle();
    EXPECT_EQ(stored(group.id).memberIDs, std::vector<Uuid>{share.id});
    EXPECT_NE(libraryFile().find(share.id.text()), libraryFile().rfind(share.id.text()))
        << "the membership is in library.json";
    EXPECT_EQ(state->recentlyAddedGroupID.value(), group.id);
    EXPECT_TRUE(content().groupEntries.at(0).showsShareAdded);
    // Settling does not move virtual time, so the two seconds count from here: the mark is still
    // there at 1.9 and gone at 2.1.
    executor.advance(1.9);
    EXPECT_EQ(state->recentlyAddedGroupID.value(), group.id);
    executor.advance(0.2);
    EXPECT_FALSE(state->recentlyAddedGroupID.value());
}

TEST_F(SidebarTest, TwoDropsOnOneGroupEndTheMarkTwoSecondsAfterTheFirst) {
    const auto a = save("alpha");
    const auto b = save("beta");
    const auto group = saveGroup("Work", {});
    ASSERT_TRUE(drop(a, group));
    settle();
    executor.advance(1.0);
    // The stored group is passed because the local one still has no members and would not show
    // that alpha has joined.
    ASSERT_TRUE(drop(b, stored(group.id)));
    settle();
    EXPECT_EQ(state->recentlyAddedGroupID.value(), group.id);
    // The clock is now at 2.05 from the first drop but only 1.05 from the second. The first timer
    // finds its own group still marked and clears it, so a second drop does not extend the mark.
    executor.advance(1.05);
    EXPECT_FALSE(state->recentlyAddedGroupID.value());
}

TEST_F(SidebarTest, ADropOnAnotherGroupMovesTheMarkAndTheFirstTimerLeavesIt) {
    const auto a = save("alpha");
    const auto first = saveGroup("A", {});
    const auto second = saveGroup("B", {});
    ASSERT_TRUE(drop(a, first));
    settle();
    executor.advance(1.0);
    ASSERT_TRUE(drop(a, second));
    settle();
    EXPECT_EQ(state->recentlyAddedGroupID.value(), second.id);
    executor.advance(1.05);  // A's timer has run out
    // A's timer ends at 2.0, finds the mark on B and leaves it. B's timer began at 1.0 and ends at
    // 3.0, so the last advance, to 3.05, clears the mark.
    EXPECT_EQ(state->recentlyAddedGroupID.value(), second.id);
    executor.advance(1.0);
    EXPECT_FALSE(state->recentlyAddedGroupID.value());
}

TEST_F(SidebarTest, RefusedDropsChangeNothing) {
    const auto a = save("alpha");
    const auto b = save("beta");
    const auto group = saveGroup("Work", {a});
    const auto before = model->library.value();
    // Beta is saved and not a member, so this item would be accepted alone. The two cases that use
    // beta are thus refused for the item count and for the session, not for the share.
    const auto item = ShareGroupDragItem::forShare(b.id).encoded();
    const auto foreign = ShareGroupDragItem{b.id, Uuid::random()}.encoded();
    EXPECT_FALSE(actions.acceptDrop({item, item}, group)) << "two items";
    EXPECT_FALSE(actions.acceptDrop({foreign}, group)) << "another session";
    EXPECT_FALSE(drop(a, group)) << "already a member";
    EXPECT_FALSE(drop(makeShare("unsaved"), group)) << "not in the library";
    settle();
    EXPECT_EQ(model->library.value(), before);
    EXPECT_FALSE(state->recentlyAddedGroupID.value());
    EXPECT_FALSE(model->notice.value());
}

TEST_F(SidebarTest, AFailedAddSetsTheNoticeAndShowsNoMark) {
    const auto a = save("alpha");
    const auto group = saveGroup("Work", {});
    // Runs the add step directly, because acceptDrop refuses a share that is not in the library.
    // This reaches the case where the share disappears between the drop and the save. The failure
    // arrives as a notice; an exception would fail run().
    run(SidebarActions::addDroppedShare(model, state, Uuid::random(), group.id));
    EXPECT_EQ(model->notice.value(), "Share no longer exists.");
    EXPECT_FALSE(state->recentlyAddedGroupID.value());
    (void)a;
}

TEST_F(SidebarTest, AClosedWindowEndsTheMarkFlowQuietly) {
    const auto a = save("alpha");
    const auto group = saveGroup("Work", {});
    ASSERT_TRUE(drop(a, group));
    settle();
    // The mark's timer is still pending here and runs out within the 2.5 seconds below. After this
    // reset content() must not be called, since it dereferences the state; the last check reads
    // only the model.
    state.reset();
    executor.advance(2.5);
    EXPECT_EQ(stored(group.id).memberIDs, std::vector<Uuid>{a.id});
}

}  // namespace
}  // namespace drivlet::ui
