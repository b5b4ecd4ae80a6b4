// The menu-bar menu's items over plain facts, and its actions over a model in virtual time.

#include "ui/menu/mount_menu.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "model/model_fixture.hpp"
#include "reconnect/reconnect_status.hpp"

namespace drivlet {
namespace {

// One line per item: kind, title, and "off" for a disabled command; submenus list their items.
std::vector<std::string> lines(const std::vector<MountMenuItem>& items, std::string indent = "") {
    std::vector<std::string> out;
    for (const MountMenuItem& item : items) {
        // The marks keep the kinds apart in a flat list: a text line stands in brackets, and only
        // commands and submenus can carry "(off)", so a text item's enabled flag never shows here.
        switch (item.kind) {
            case MountMenuItem::Kind::separator:
                out.push_back(indent + "---");
                break;
            case MountMenuItem::Kind::text:
                out.push_back(indent + "[" + item.title + "]");
                break;
            case MountMenuItem::Kind::action:
            case MountMenuItem::Kind::submenu:
                // The off mark comes before the arrow, so a disabled submenu titled Gone reads
                // "Gone (off) >".
                out.push_back(indent + item.title + (item.enabled ? "" : " (off)") +
                              (item.kind == MountMenuItem::Kind::submenu ? " >" : ""));
                // Children follow their parent at once, two spaces deeper, so one flat vector
                // still shows the nesting. An item without children adds nothing more.
                for (const std::string& child : lines(item.children, indent + "  "))
                    out.push_back(child);
                break;
        }
    }
    return out;
}

// Searches the given level only, not the children of a submenu, and takes the first exact title.
// The pointer aims into the caller's vector, so the vector must be kept in a variable for as long
// as the item is used. Null means that no item has the title.
const MountMenuItem* find(const std::vector<MountMenuItem>& items, std::string_view title) {
    for (const MountMenuItem& item : items)
        if (item.title == title) return &item;
    return nullptr;
}

// The id is random on each call, so two entries of one name are still different shares. The state
// flags keep their defaults, and a test sets just those its case is about.
MountMenuShare entry(std::string name, bool autoReconnect = false) {
    MountMenuShare share;
    share.share = Share(Uuid::random(), name, "nas", name, "alice", name, autoReconnect);
    return share;
}

TEST(MountMenuTest, EmptyLibraryGivesExactlyTheDocumentedItems) {
    const std::vector<std::string> expected = {
        "Open Drivlet", "[0 of 0 shares mounted]",
        "---",          "[Add a share in Drivlet to get started.]",
        "---",          "Unmount All Shares (off)",
        "Settings…",    "Quit Drivlet",
    };
    const auto items = buildMountMenu(MountMenuInputs{});
    EXPECT_EQ(lines(items), expected);
    EXPECT_EQ(find(items, "Quit Drivlet")->shortcut, "Ctrl+Q");
}

// While the start has not read the library (another process keeps its lock, say), the menu
// neither counts it nor invites the user to add a first share.
TEST(MountMenuTest, ALibraryNotReadYetIsNoEmptyOne) {
    MountMenuInputs inputs;
    inputs.loading = true;
    // Nothing stands between the two separators while the library loads, yet both stay, so they
    // appear side by side.
    const std::vector<std::string> expected = {
        "Open Drivlet", "[Loading shares…]", "---", "---", "Unmount All Shares (off)",
        "Settings…",    "Quit Drivlet",
    };
    EXPECT_EQ(lines(buildMountMenu(inputs)), expected);
}

TEST(MountMenuTest, GroupsCountsAndGroupCommands) {
    MountMenuInputs inputs;
    MountMenuShare mounted = entry("Photos & Videos");
    mounted.mounted = true;
    mounted.canUnmount = true;
    inputs.shares = {mounted, entry("Backup")};
    // The count is given as a fact of its own beside the share's mounted flag. The two agree here:
    // one mounted out of two shares gives "1 of 2".
    inputs.mountedShareCount = 1;
    inputs.canUnmountAll = true;
    // The three flags after the group work in this order: the first enables the submenu itself,
    // the second turns its Mount All off, and the third turns its Unmount All on. Here true,
    // false, true leaves everything on.
    MountMenuGroup live{ShareGroup{Uuid::random(), "Studio", {mounted.share.id}}, true, false,
                        true};
    // Its only member is an id that no share in the inputs has. The submenu is off, but Mount All
    // inside it still reads as on, because the children follow the other two flags and not the
    // submenu's own state.
    MountMenuGroup deleted{ShareGroup{Uuid::random(), "Gone", {Uuid::random()}}, false, false,
                           false};
    MountMenuGroup busy{ShareGroup{Uuid::random(), "Busy", {mounted.share.id}}, true, true, false};
    // Groups and shares are expected in the order given here, not sorted by name: Studio, Gone,
    // Busy, then Photos & Videos before Backup.
    inputs.groups = {live, deleted, busy};

    const std::vector<std::string> expected = {
        "Open Drivlet",
        "[1 of 2 shares mounted]",
        "---",
        "Studio >",
        "  Mount All",
        "  Unmount All",
        "Gone (off) >",
        "  Mount All",
        "  Unmount All (off)",
        "Busy >",
        "  Mount All (off)",
        "  Unmount All (off)",
        "---",
        "Unmount Photos & Videos",
        "Mount Backup",
        "---",
        "Unmount All Shares",
        "Settings…",
        "Quit Drivlet",
    };
    const auto items = buildMountMenu(inputs);
    EXPECT_EQ(lines(items), expected);
    EXPECT_EQ(find(items, "Unmount Photos & Videos")->symbol, "eject");
    EXPECT_EQ(find(items, "Mount Backup")->symbol, "externaldrive");
}

TEST(MountMenuTest, ShareItemTitleAndEnablingPerState) {
    // The flags stand in the order of the struct, and each row also names the one title and
    // enabled state they must give.
    struct Case {
        const char* what;
        bool mounted, busy, reconnecting, canUnmount, autoReconnect, statusUnavailable;
        const char* title;
        bool enabled;
    };
    // The title is Unmount when the share is mounted or an automatic attempt runs, otherwise
    // Mount. Busy turns the item off, except during that attempt, where unmounting is the way to
    // stop it, even with canUnmount false. An unreadable status turns Mount off only for a share
    // that does not reconnect by itself, and leaves Unmount alone.
    const Case cases[] = {
        {"idle", false, false, false, false, false, false, "Mount X", true},
        {"mounted", true, false, false, true, false, false, "Unmount X", true},
        {"mounted, unmount refused", true, true, false, false, false, false, "Unmount X", false},
        {"automatic attempt, no mount", false, true, true, false, true, false, "Unmount X", true},
        {"barrier, not mounted", false, true, false, false, false, false, "Mount X", false},
        {"barrier, mounted", true, true, false, false, false, false, "Unmount X", false},
        {"another operation owns it", false, true, false, false, true, false, "Mount X", false},
        {"status unreadable", false, false, false, false, false, true, "Mount X", false},
        {"status unreadable, reconnects", false, false, false, false, true, true, "Mount X", true},
        {"status unreadable, mounted", true, false, false, true, false, true, "Unmount X", true},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since all rows share the same checks.
        SCOPED_TRACE(c.what);
        MountMenuInputs inputs;
        MountMenuShare share = entry("X", c.autoReconnect);
        share.mounted = c.mounted;
        share.busy = c.busy;
        share.reconnecting = c.reconnecting;
        share.canUnmount = c.canUnmount;
        inputs.shares = {share};
        inputs.statusUnavailable = c.statusUnavailable;
        const auto items = buildMountMenu(inputs);
        // Looking the item up by its expected title checks the verb as well: a Mount item where
        // Unmount was expected gives null, and the assertion then ends the whole test, not just
        // this row.
        const MountMenuItem* item = find(items, c.title);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->enabled, c.enabled);
        EXPECT_EQ(item->symbol,
                  std::string(c.title).starts_with("Unmount") ? "eject" : "externaldrive");
    }
}

TEST(MountMenuTest, ReviewItemsFollowTheRequestAndTheErrors) {
    MountMenuInputs inputs;
    inputs.shares = {entry("A")};
    const auto none = buildMountMenu(inputs);
    EXPECT_EQ(find(none, "Review Connection Errors…"), nullptr);

    // One busy volume takes the singular title and three the plural, so the count is tried on both
    // sides of the change.
    inputs.busyVolumeCount = 1;
    const auto one = buildMountMenu(inputs);
    EXPECT_NE(find(one, "Review 1 Busy Share…"), nullptr);
    inputs.busyVolumeCount = 3;
    const auto three = buildMountMenu(inputs);
    EXPECT_NE(find(three, "Review 3 Busy Shares…"), nullptr);
    EXPECT_EQ(find(three, "Review Connection Errors…"), nullptr);

    // Without the reset the busy request would still be there, and the errors would not be tested
    // by themselves.
    inputs.busyVolumeCount.reset();
    inputs.hasConnectionErrors = true;  // a notice alone is enough
    // The trailing underscore keeps the variable from hiding the helper function lines, which its
    // own initializer calls.
    const auto lines_ = lines(buildMountMenu(inputs));
    // Five lines from the end reach from the review item to Quit, which also pins the review item
    // directly above the last separator.
    const std::vector<std::string> tail(lines_.end() - 5, lines_.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{"Review Connection Errors…", "---",
                                        "Unmount All Shares (off)", "Settings…", "Quit Drivlet"}));
}

TEST(MountMenuTest, MountStatusUnavailableDisablesMountAllAndSaysSo) {
    MountMenuInputs inputs;
    inputs.shares = {entry("A")};
    // The group's own flags allow both commands, so only the unreadable status can be what turns
    // Mount All off.
    inputs.groups = {MountMenuGroup{ShareGroup{Uuid::random(), "G", {}}, true, false, true}};
    inputs.statusUnavailable = true;
    const auto items = buildMountMenu(inputs);
    EXPECT_EQ(lines(items)[1], "[Mount status unavailable]");
    const MountMenuItem* group = find(items, "G");
    ASSERT_NE(group, nullptr);
    // Child 0 is Mount All and child 1 is Unmount All. Unmounting stays possible while the status
    // cannot be read.
    EXPECT_FALSE(group->children[0].enabled);
    EXPECT_TRUE(group->children[1].enabled);
}

TEST(MountMenuTest, ReconnectionLinesOnlyForAutomaticSharesWithAStatus) {
    // These two statuses cover both values of canResume, which decides whether a share's command
    // reads Resume or Pause. The assertions below make sure of that before the menu is built on
    // it.
    const ReconnectPresentation paused(ReconnectStatus::paused());
    const ReconnectPresentation waiting(ReconnectStatus::waiting(testing::kWallStart + 30));
    ASSERT_TRUE(paused.canResume);
    ASSERT_FALSE(waiting.canResume);

    MountMenuInputs inputs;
    // It has a status but does not reconnect automatically, so its Mount line must stand alone.
    MountMenuShare manual = entry("Manual", false);
    manual.reconnection = paused;
    MountMenuShare held = entry("Held", true);
    held.reconnection = paused;
    MountMenuShare retrying = entry("Retrying", true);
    retrying.reconnection = waiting;
    MountMenuShare attempt = entry("Attempt", true);
    attempt.reconnection = waiting;
    // Busy with its own automatic attempt: Unmount and Pause both stay on. The share named Owned
    // below is busy without reconnecting, and there both its commands are off.
    attempt.busy = attempt.reconnecting = true;
    MountMenuShare owned = entry("Owned", true);
    owned.reconnection = waiting;
    owned.busy = true;
    MountMenuShare heldBusy = entry("HeldBusy", true);
    heldBusy.reconnection = paused;
    // Same flags as Attempt but paused: Resume is off while the attempt is still under way,
    // although Unmount is on.
    heldBusy.busy = heldBusy.reconnecting = true;
    MountMenuShare noStatus = entry("Quiet", true);
    inputs.shares = {manual, held, retrying, attempt, owned, heldBusy, noStatus};

    // The titles come from the presentations themselves, so the test checks where they are placed
    // and not how they are worded.
    const std::vector<std::string> expected = {
        "Mount Manual",
        "Mount Held",
        "[Held: " + paused.title + "]",
        "Resume reconnection · Held",
        "Mount Retrying",
        "[Retrying: " + waiting.title + "]",
        "Pause reconnection · Retrying",
        "Unmount Attempt",
        "[Attempt: " + waiting.title + "]",
        "Pause reconnection · Attempt",
        "Mount Owned (off)",
        "[Owned: " + waiting.title + "]",
        "Pause reconnection · Owned (off)",
        "Unmount HeldBusy",
        "[HeldBusy: " + paused.title + "]",
        "Resume reconnection · HeldBusy (off)",
        "Mount Quiet",
    };
    const auto all = lines(buildMountMenu(inputs));
    // The first three lines are Open Drivlet, the count and a separator, and with no groups the
    // shares start at index 3. The 17 expected lines are therefore indexes 3 to 19.
    const std::vector<std::string> shares(all.begin() + 3, all.begin() + 3 + expected.size());
    EXPECT_EQ(shares, expected);
}

// The actions, over the app model with a real coordinator and reconnection controller.
class MountMenuActionsTest : public testing::ModelTest {
  protected:
    // Each call builds a new object over the same model and counters. A temporary one is enough
    // for a single trigger, since the operations it starts are kept in the model.
    MountMenuActions actions() {
        return MountMenuActions(*model, {[this] { ++opened; }, [this] { ++settingsOpened; },
                                         [this] { terminated.push_back(model->polling); }});
    }
    int opened = 0;
    int settingsOpened = 0;
    // Holds the model's polling handle as it was at each request to terminate, so a test can tell
    // whether polling had already ended by then.
    std::vector<TaskHandle> terminated;
};

TEST_F(MountMenuActionsTest, ShareUnderAnAutomaticAttemptIsUnmountedNotMounted) {
    const Share share = testing::makeShare("Media", "nas", "alice", true);
    writeLibrary({share});
    startAndLoad();
    // Taking the lease directly stands for a running automatic attempt, without needing a real
    // one.
    const auto lease = model->operationCoordinator->acquire({model->operationKey(share)},
                                                            MountOperationKind::automaticMount);
    ASSERT_TRUE(lease);
    // The lease was taken behind the model's back, so the model has to refresh its identities
    // before the menu inputs are read from it.
    model->refreshActiveIdentities();

    const MountMenuInputs inputs = MountMenuInputs::read(*model);
    ASSERT_EQ(inputs.shares.size(), 1u);
    EXPECT_TRUE(inputs.shares[0].reconnecting);
    const auto items = buildMountMenu(inputs);
    const MountMenuItem* item = find(items, "Unmount Media");
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->enabled);

    actions().trigger(item->identifier);
    // The unmount runs as an operation behind its barrier; a mount would have been refused.
    EXPECT_EQ(model->operationTasks.size(), 1u);
    // A second barrier on the same share is refused, which shows that the unmount just triggered
    // holds the first.
    EXPECT_FALSE(model->placeUnmountBarrier({share}));
    EXPECT_TRUE(model->operationErrors->empty());
    model->operationCoordinator->release(*lease);
}

TEST_F(MountMenuActionsTest, QuitStopsTheModelBeforeAskingToTerminate) {
    startAndLoad();
    // Polling has to be running here, or the empty handle found later would prove nothing.
    ASSERT_TRUE(model->polling);
    actions().trigger(mount_menu_id::quit);
    ASSERT_EQ(terminated.size(), 1u);
    EXPECT_FALSE(terminated[0]);  // the polling task was gone when termination was asked for
}

TEST_F(MountMenuActionsTest, WindowItemsAndUnknownItems) {
    startAndLoad();
    auto menu = actions();
    for (const char* id :
         {mount_menu_id::openMain, mount_menu_id::reviewBusy, mount_menu_id::reviewErrors})
        menu.trigger(id);
    menu.trigger(mount_menu_id::settings);
    // A well-formed id that belongs to no share, followed by text that is no id at all. Both must
    // be ignored without starting an operation.
    menu.trigger("share:" + Uuid::random().text());
    menu.trigger("share:not-an-id");
    // The two review items open the main window just as Open Drivlet does, hence three.
    EXPECT_EQ(opened, 3);
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_TRUE(model->operationTasks.empty());
}

TEST_F(MountMenuActionsTest, GroupMountStartsOneRunForTheMembers) {
    const Share a = testing::makeShare("A");
    const Share b = testing::makeShare("B");
    // The members are listed in the reverse of the library's order. Both must still fall into one
    // run.
    const ShareGroup group{Uuid::random(), "Both", {b.id, a.id}};
    writeLibrary({a, b}, {group});
    startAndLoad();
    // A group command's identifier is the command's prefix, a colon and the group's id.
    actions().trigger(std::string(mount_menu_id::groupMount) + ":" + group.id.text());
    // One task but two active identities: the members share a single run, and each is marked as in
    // use.
    EXPECT_EQ(model->operationTasks.size(), 1u);
    EXPECT_EQ(model->activeIdentities->size(), 2u);
}

}  // namespace
}  // namespace drivlet
