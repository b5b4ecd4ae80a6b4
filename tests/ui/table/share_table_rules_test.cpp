// The share table's group header, empty states, sort clicks, duplication and group reordering.

#include "ui/table/share_table_rules.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace drivlet {
namespace {

// Mount all needs a known status, at least one unmounted member and no busy member. An empty group
// fails the second condition, and one busy member blocks the action for the whole group.
TEST(GroupHeader, SummaryAndMountAll) {
    using M = GroupMemberState;
    struct Case {
        const char* label;
        bool statusUnknown;
        // Each pair gives busy first and mounted second, so {true, false} is a busy member that is
        // not mounted.
        std::vector<M> members;
        std::string summary;
        bool mountAll;
    };
    const std::vector<Case> cases{
        {"empty group", false, {}, "0 of 0 mounted", false},
        {"one of two mounted", false, {{false, true}, {false, false}}, "1 of 2 mounted", true},
        {"all mounted", false, {{false, true}, {false, true}}, "2 of 2 mounted", false},
        {"one busy", false, {{false, false}, {true, false}}, "0 of 2 mounted", false},
        {"status unknown", true, {{false, false}}, "Status unknown", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(groupSummary(c.statusUnknown, c.members), c.summary) << c.label;
        EXPECT_EQ(mountAllEnabled(c.statusUnknown, c.members), c.mountAll) << c.label;
    }
    EXPECT_EQ(mountOrderNoticeText("Name"), "Sorted by Name · Drag is off.");
}

// Search text wins over the scope, but text made only of whitespace counts as no search. After
// that the mounted scope has its own state, and all shares, a group or no scope at all fall back
// to the library state.
TEST(EmptyStates, SearchThenMountedThenLibrary) {
    EXPECT_EQ(shareTableEmptyState("x", ShareScope::mounted()),
              ShareTableEmptyState::searchResults);
    EXPECT_EQ(shareTableEmptyState(" \n\t", ShareScope::mounted()), ShareTableEmptyState::mounted);
    EXPECT_EQ(shareTableEmptyState("  ", ShareScope::all()), ShareTableEmptyState::library);
    EXPECT_EQ(shareTableEmptyState("", std::nullopt), ShareTableEmptyState::library);
    EXPECT_EQ(shareTableEmptyState("", ShareScope::group(Uuid::random())),
              ShareTableEmptyState::library);

    // The argument says whether the mount status is unknown. That case offers a refresh rather
    // than claiming that nothing is mounted.
    const MountedEmptyState unknown = mountedEmptyState(true);
    EXPECT_EQ(unknown.label, "Mount status unavailable");
    EXPECT_EQ(unknown.description, "Refresh mount status to see connected shares.");
    EXPECT_EQ(unknown.actionTitle, "Refresh Status");
    EXPECT_EQ(unknown.action, MountedEmptyStateAction::refreshStatus);
    const MountedEmptyState known = mountedEmptyState(false);
    EXPECT_EQ(known.label, "No mounted shares");
    EXPECT_EQ(known.description, "Mount a saved share and it will appear here.");
    EXPECT_EQ(known.actionTitle, "Show All Shares");
    EXPECT_EQ(known.action, MountedEmptyStateAction::showAllShares);
}

// A click on the leading field flips its direction. A click on another field puts it in front,
// ascending, and keeps the earlier fields behind it as tie breakers. A field appears once:
// returning to name after server moves the existing name entry to the front and resets it to
// ascending.
TEST(SortClicks, FirstClickAscendingSecondReversesOthersFollow) {
    using F = ShareComparator::Field;
    std::vector<ShareComparator> order;
    order = sortOrderAfterHeaderClick(order, F::name);
    EXPECT_EQ(order, (std::vector<ShareComparator>{{F::name, true}}));
    order = sortOrderAfterHeaderClick(order, F::name);
    EXPECT_EQ(order, (std::vector<ShareComparator>{{F::name, false}}));
    order = sortOrderAfterHeaderClick(order, F::server);
    EXPECT_EQ(order, (std::vector<ShareComparator>{{F::server, true}, {F::name, false}}));
    order = sortOrderAfterHeaderClick(order, F::name);
    EXPECT_EQ(order, (std::vector<ShareComparator>{{F::name, true}, {F::server, true}}));
}

// Digits compare as numbers, so "share 2" comes before "share 10", where a plain character
// comparison would put the 1 first.
TEST(SortClicks, RowsFollowFileNameOrderAndKeepTiesStable) {
    auto share = [](std::string name, std::string server) {
        return Share(Uuid::random(), std::move(name), std::move(server), "s", "u", "s", false);
    };
    const std::vector<Share> shares{share("share 10", "b"), share("share 2", "a"),
                                    share("share 2", "c")};
    const auto names = [](const std::vector<Share>& list) {
        std::vector<std::string> result;
        for (const Share& s : list) result.push_back(s.name + "@" + s.server);
        return result;
    };
    using F = ShareComparator::Field;
    auto order = sortOrderAfterHeaderClick({}, F::name);
    EXPECT_EQ(names(ShareScope::sortedShares(shares, order)),
              (std::vector<std::string>{"share 2@a", "share 2@c", "share 10@b"}));
    // Descending order is not the ascending list read backwards: the two shares named "share 2"
    // compare equal and keep their input order, a before c, in both directions.
    order = sortOrderAfterHeaderClick(order, F::name);
    EXPECT_EQ(names(ShareScope::sortedShares(shares, order)),
              (std::vector<std::string>{"share 10@b", "share 2@a", "share 2@c"}));
    // With no comparators the rows stay in the order they were given.
    EXPECT_EQ(names(ShareScope::sortedShares(shares, {})), names(shares));
}

// Opening needs exactly one selected id that is in the library and whose share the predicate does
// not report as busy. Two ids, no id, an unknown id or a busy share each give nullopt.
TEST(OpenSelected, OneFreeLibraryShareOnly) {
    const Share a(Uuid::random(), "A", "s", "x", "u", "x", false);
    const Share b(Uuid::random(), "B", "s", "y", "u", "y", false);
    const std::vector<Share> library{a, b};
    const auto never = [](const Share&) { return false; };
    EXPECT_EQ(shareToOpen({b.id}, library, never), b);
    EXPECT_EQ(shareToOpen({a.id, b.id}, library, never), std::nullopt);
    EXPECT_EQ(shareToOpen({}, library, never), std::nullopt);
    EXPECT_EQ(shareToOpen({Uuid::random()}, library, never), std::nullopt);
    EXPECT_EQ(shareToOpen({a.id}, library, [](const Share&) { return true; }), std::nullopt);
}

TEST(DuplicateShare, SuffixesAndGroups) {
    Share photos(Uuid::random(), "Photos", "nas", "Photos", "DOM\\alice", "Photos", true,
                 std::nullopt, "Pictures", ShareConnectAs::guest);
    // The share belongs to the first and second groups but not to the one between them, so the
    // copy must pick groups by membership and not by position.
    const ShareGroup first{Uuid::random(), "First", {Uuid::random(), photos.id}};
    const ShareGroup other{Uuid::random(), "Other", {Uuid::random()}};
    const ShareGroup second{Uuid::random(), "Second", {photos.id}};
    const Uuid newID = Uuid::random();

    const DuplicatedShare copy = duplicateShare(photos, {first, other, second}, newID);
    EXPECT_EQ(copy.copy.id, newID);
    EXPECT_EQ(copy.copy.name, "Photos Copy");
    EXPECT_EQ(copy.copy.mountFolderName, "Photos-copy");
    EXPECT_EQ(copy.copy.mountAtPath, std::nullopt);
    EXPECT_EQ(copy.initialGroupIDs, (std::set<Uuid>{first.id, second.id}));
    // Starting from the original and changing just three fields makes the comparison catch any
    // other field that the copy loses or alters.
    Share expected = photos;
    expected.id = newID;
    expected.name = "Photos Copy";
    expected.mountFolderName = "Photos-copy";
    EXPECT_EQ(copy.copy, expected) << "every other field stays";

    // With an explicit mount path, its last component takes the same suffix as the folder name and
    // the parent folder stays.
    photos.mountAtPath = "/srv/mnt/Photos";
    // Without an id argument the copy gets a fresh one, different from the original's.
    const DuplicatedShare withPath = duplicateShare(photos, {});
    EXPECT_EQ(withPath.copy.mountAtPath, "/srv/mnt/Photos-copy");
    EXPECT_NE(withPath.copy.id, photos.id);
    EXPECT_TRUE(withPath.initialGroupIDs.empty());

    // Suffixes stack when a copy is duplicated; there is no numbering and no check for an existing
    // suffix.
    const DuplicatedShare twice = duplicateShare(withPath.copy, {});
    EXPECT_EQ(twice.copy.name, "Photos Copy Copy");
    EXPECT_EQ(twice.copy.mountFolderName, "Photos-copy-copy");
    EXPECT_EQ(twice.copy.mountAtPath, "/srv/mnt/Photos-copy-copy");
}

class Reorder : public ::testing::Test {
  protected:
    Uuid A = Uuid::random(), B = Uuid::random(), C = Uuid::random(), D = Uuid::random();
    std::vector<Uuid> members{A, B, C, D};
    // Turns ids into letters so that an order reads as text such as "BCAD". An id outside the four
    // members becomes '?', which makes a foreign entry visible in a failure.
    std::string names(const std::vector<Uuid>& ids) const {
        const std::map<Uuid, char> letters{{A, 'A'}, {B, 'B'}, {C, 'C'}, {D, 'D'}};
        std::string text;
        for (const Uuid& id : ids) text += letters.contains(id) ? letters.at(id) : '?';
        return text;
    }
};

// The target's index is taken before the dragged member is removed. Dragging A (0) onto C (2)
// leaves BCD and inserts at 2, giving BCAD; dragging D (3) onto B (1) gives ADBC. An unknown
// target or a drop on itself changes nothing.
TEST_F(Reorder, DraggedMemberEndsAtTheTargetsFormerIndex) {
    EXPECT_EQ(names(reorderedMembers(members, A, C)), "BCAD");
    EXPECT_EQ(names(reorderedMembers(members, D, B)), "ADBC");
    EXPECT_EQ(names(reorderedMembers(members, B, B)), "ABCD");
    EXPECT_EQ(names(reorderedMembers(members, A, Uuid::random())), "ABCD");
    // C sits at index 3. Removing the first A leaves BAC, and inserting at 3 gives BACA.
    EXPECT_EQ(names(reorderedMembers({A, B, A, C}, A, C)), "BACA") << "first occurrence";
}

// The destination is a gap in the original list, counted before anything is removed. Moving {0} to
// 3 puts A in front of D, while 0 and 1 are the gaps on either side of A and change nothing.
// Several offsets move as one block in their existing order: {0, 2} to 4 leaves BD and appends AC.
// Offsets outside the list are ignored, and a destination past the end means the end.
TEST_F(Reorder, MoveMembersOffsets) {
    struct Case {
        std::set<std::size_t> offsets;
        std::size_t destination;
        const char* result;
    };
    const std::vector<Case> cases{
        {{0}, 3, "BCAD"},    {{3}, 1, "ADBC"},  {{0, 2}, 4, "BDAC"}, {{1, 3}, 0, "BDAC"},
        {{0}, 0, "ABCD"},    {{0}, 1, "ABCD"},  {{9}, 0, "ABCD"},    {{}, 2, "ABCD"},
        {{1, 9}, 4, "ACDB"}, {{2}, 99, "ABDC"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(names(moveMembers(members, c.offsets, c.destination)), c.result)
            << "destination " << c.destination;
    }
}

TEST_F(Reorder, DropOnRowRules) {
    const Uuid session = Uuid::random();
    const ShareGroup group{Uuid::random(), "G", members};
    const auto target = [](const Uuid& id) {
        Share s;
        s.id = id;
        return s;
    };
    // This context, with the single item below, accepts the drop on C. Each later refusal changes
    // one condition, so it fails for that reason alone.
    RowDropContext context{true, group, session};
    const std::vector<ui::ShareGroupDragItem> a{{A, session}};

    const auto result = reorderForDrop(context, a, target(C), false);
    ASSERT_TRUE(result);
    EXPECT_EQ(names(*result), "BCAD");
    EXPECT_FALSE(reorderForDrop(context, a, target(A), false)) << "on itself";
    EXPECT_FALSE(reorderForDrop(context, a, target(C), true)) << "busy target";
    // Both items are valid members of this session, yet a drop of more than one is refused.
    EXPECT_FALSE(reorderForDrop(context, {{A, session}, {B, session}}, target(C), false));
    // An item carries the session it was dragged from, and it must equal the context's session
    // even when the member id is known.
    EXPECT_FALSE(reorderForDrop(context, {{A, Uuid::random()}}, target(C), false))
        << "another process";
    EXPECT_FALSE(reorderForDrop(context, {{Uuid::random(), session}}, target(C), false))
        << "not a member";
    // Changes are made on copies so that each refusal starts again from the accepting context.
    RowDropContext sorted = context;
    sorted.canReorderShares = false;
    EXPECT_FALSE(reorderForDrop(sorted, a, target(C), false));
    RowDropContext noGroup = context;
    noGroup.selectedGroup.reset();
    EXPECT_FALSE(reorderForDrop(noGroup, a, target(C), false));
}

}  // namespace
}  // namespace drivlet
