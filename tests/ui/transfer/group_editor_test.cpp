// The group sheet's state: the lists it derives from its copy of the group and the library, the
// membership and order operations, the Save rule, and the save through the real app model.

#include "ui/transfer/group_editor.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "library/library_document_codec.hpp"
#include "model/model_fixture.hpp"

namespace drivlet::ui {
namespace {

// Four shares and two stored groups: "Work" holds b and a (in that order), "Home" holds a.
struct GroupLibrary {
    // Shares, groups and document depend on each other in this order: the groups use the ids of
    // the shares, and the document copies both. Reordering the members would read ids before they
    // exist.
    Share a = testing::makeShare("Alpha");
    Share b = testing::makeShare("Beta");
    Share c = testing::makeShare("R&D <b>");
    Share d = testing::makeShare("Delta");
    // The members are in the opposite order to the library, where Alpha comes before Beta, so a
    // list that wrongly followed the library would be noticed.
    ShareGroup work{Uuid::random(), "Work", {b.id, a.id}};
    ShareGroup home{Uuid::random(), "Home", {a.id}};
    LibraryDocument document{{a, b, c, d}, {work, home}};
};

std::vector<std::string> names(const std::vector<Share>& shares) {
    std::vector<std::string> result;
    for (const Share& s : shares) result.push_back(s.name);
    return result;
}

std::vector<std::string> selectedNames(const GroupEditor::Presentation& p) {
    std::vector<std::string> result;
    for (const auto& row : p.selected) result.push_back(row.name);
    return result;
}

// Flattens a row to one comparable line: "Beta | Also in Work" when the share is in other groups,
// plain "Delta" when the optional is empty. The parentheses are needed because `?:` binds weaker
// than `+`.
std::vector<std::string> availableLines(const GroupEditor::Presentation& p) {
    std::vector<std::string> result;
    for (const auto& row : p.available) {
        result.push_back(row.name + (row.alsoIn ? " | " + *row.alsoIn : ""));
    }
    return result;
}

TEST(GroupEditorLists, SelectedInMemberOrderAvailableInLibraryOrderWithOtherGroups) {
    const GroupLibrary l;
    // Editing "Home" (a): "Also in" never names the edited group and lists others in library
    // order.
    ShareGroup other{Uuid::random(), "Zeta", {l.b.id}};
    LibraryDocument document = l.document;
    // Placed in front so that library order differs from alphabetical order: Beta is reported in
    // "Zeta, Work", where sorting would give "Work, Zeta".
    document.groups.insert(document.groups.begin(), other);  // Zeta, Work, Home
    GroupEditor editor(l.home);
    // Changes the editor's own copy of the group. The document still has Home with Alpha alone, so
    // R&D in the selected list shows that the list is built from the copy.
    editor.setMember(l.c.id, true);
    const auto p = editor.present(document);
    EXPECT_EQ(p.title, "Edit Group");
    EXPECT_EQ(selectedNames(p), (std::vector<std::string>{"Alpha", "R&D <b>"}));
    EXPECT_EQ(availableLines(p), (std::vector<std::string>{"Beta | Also in Zeta, Work", "Delta"}));
    EXPECT_FALSE(p.showsHint);
    // The question can also be asked for a share that is already selected. Alpha is in both Work
    // and Home, and Home is left out because it is the group being edited.
    EXPECT_EQ(editor.otherGroupNames(l.a.id, document), (std::vector<std::string>{"Work"}));
}

TEST(GroupEditorLists, UnknownMembersAreSkippedInTheSelectedList) {
    const GroupLibrary l;
    // The middle id belongs to no share and leaves no gap in the list. The other two keep their
    // member order, Delta before Alpha, although the library has them the other way round; the
    // available list follows the library.
    GroupEditor editor(ShareGroup{Uuid::random(), "Gone", {l.d.id, Uuid::random(), l.a.id}});
    EXPECT_EQ(names(editor.selectedShares(l.document)),
              (std::vector<std::string>{"Delta", "Alpha"}));
    EXPECT_EQ(names(editor.availableShares(l.document)),
              (std::vector<std::string>{"Beta", "R&D <b>"}));
}

struct SectionCase {
    const char* name;
    // Library and group are functions because the ids are random for each `GroupLibrary`; a fixed
    // value in the table could not refer to the shares of the running test.
    std::function<LibraryDocument(const GroupLibrary&)> library;
    std::function<ShareGroup(const GroupLibrary&)> group;
    const char* title;
    std::vector<std::string> selected;
    std::vector<std::string> available;
    bool hint;
};

// Shared by two functions of the last section case, one adding the group to the library and one
// editing it. The title depends on both having the same id; two separate random ids would make it
// "Add Group".
const Uuid kLaterID = Uuid::random();

class GroupEditorSections : public ::testing::TestWithParam<SectionCase> {};

TEST_P(GroupEditorSections, TitleSectionsAndHint) {
    const SectionCase& c = GetParam();
    const GroupLibrary l;
    GroupEditor editor(c.group(l));
    const auto p = editor.present(c.library(l));
    EXPECT_EQ(p.title, c.title);
    EXPECT_EQ(selectedNames(p), c.selected);
    EXPECT_EQ(availableLines(p), c.available);
    EXPECT_EQ(p.showsHint, c.hint);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GroupEditorSections,
    ::testing::Values(
        SectionCase{"NewGroupInEmptyLibraryShowsOnlyTheHint",
                    [](const GroupLibrary&) { return LibraryDocument(); },
                    [](const GroupLibrary&) {
                        // A fresh id that the library does not know makes this a new group. With
                        // no shares in the library and no members both lists are empty, and this
                        // is the one case in the table that expects the hint.
                        return ShareGroup{Uuid::random(), "", {}};
                    },
                    "Add Group",
                    {},
                    {},
                    true},
        SectionCase{"NewGroupHasNoSelectedSection",
                    [](const GroupLibrary& l) { return l.document; },
                    [](const GroupLibrary&) {
                        return ShareGroup{Uuid::random(), "", {}};
                    },
                    "Add Group",
                    {},
                    {"Alpha | Also in Work, Home", "Beta | Also in Work", "R&D <b>", "Delta"},
                    false},
        SectionCase{"EveryShareAMemberHasNoAvailableSection",
                    [](const GroupLibrary& l) { return l.document; },
                    [](const GroupLibrary& l) {
                        ShareGroup g = l.work;
                        // All four shares in reverse library order: the selected list has to
                        // repeat exactly this order, and nothing is left for the available list.
                        g.memberIDs = {l.d.id, l.c.id, l.b.id, l.a.id};
                        return g;
                    },
                    "Edit Group",
                    {"Delta", "R&D <b>", "Beta", "Alpha"},
                    {},
                    false},
        SectionCase{"TitleFollowsTheLibraryWhenTheGroupWasDeleted",
                    [](const GroupLibrary& l) {
                        LibraryDocument d = l.document;
                        // Removes Work from the library while the editor still holds its copy. The
                        // title falls back to "Add Group", but the members Beta and Alpha stay
                        // selected, as they come from the copy.
                        d.groups.erase(d.groups.begin());  // Work
                        return d;
                    },
                    [](const GroupLibrary& l) { return l.work; },
                    "Add Group",
                    {"Beta", "Alpha"},
                    {"R&D <b>", "Delta"},
                    false},
        SectionCase{"TitleFollowsTheLibraryWhenTheGroupWasAdded",
                    [](const GroupLibrary& l) {
                        LibraryDocument d = l.document;
                        // The counterpart of the deleted group: the id is now found in the
                        // library, so the title is "Edit Group" even though the group has no
                        // members.
                        d.groups.push_back(ShareGroup{kLaterID, "Later", {}});
                        return d;
                    },
                    [](const GroupLibrary&) {
                        return ShareGroup{kLaterID, "Later", {}};
                    },
                    "Edit Group",
                    {},
                    {"Alpha | Also in Work, Home", "Beta | Also in Work", "R&D <b>", "Delta"},
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

struct MembershipCase {
    const char* name;
    std::function<void(GroupEditor&, const GroupLibrary&)> steps;
    std::vector<std::string> members;  // mount order
};

class GroupEditorMembership : public ::testing::TestWithParam<MembershipCase> {};

TEST_P(GroupEditorMembership, MountOrder) {
    const MembershipCase& c = GetParam();
    const GroupLibrary l;
    GroupEditor editor(l.work);  // Beta, Alpha
    c.steps(editor, l);
    // The order is read through `present`, so the check covers what the sheet lists and not just
    // the stored ids.
    EXPECT_EQ(selectedNames(editor.present(l.document)), c.members);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GroupEditorMembership,
    ::testing::Values(MembershipCase{"ThreeTicksComeLastInTheOrderTicked",
                                     [](GroupEditor& e, const GroupLibrary& l) {
                                         // Starting from Beta, Alpha the steps give Beta; then
                                         // Beta, Delta; then Beta, Delta, Alpha; and finally R&D
                                         // at the end. A share that is ticked again does not
                                         // return to its old place.
                                         e.setMember(l.a.id, false);
                                         e.setMember(l.d.id, true);
                                         e.setMember(l.a.id, true);
                                         e.setMember(l.c.id, true);
                                     },
                                     {"Beta", "Delta", "Alpha", "R&D <b>"}},
                      MembershipCase{"UntickAndRetickMovesToTheEnd",
                                     [](GroupEditor& e, const GroupLibrary& l) {
                                         e.setMember(l.b.id, false);
                                         e.setMember(l.b.id, true);
                                     },
                                     {"Alpha", "Beta"}},
                      MembershipCase{"UntickRemovesEveryOccurrence",
                                     [](GroupEditor& e, const GroupLibrary& l) {
                                         // The duplicate is written straight into the group.
                                         // Removing Alpha has to take out both the first and the
                                         // third entry, which leaves Beta and R&D.
                                         e.group.memberIDs = {l.a.id, l.b.id, l.a.id, l.c.id};
                                         e.setMember(l.a.id, false);
                                     },
                                     {"Beta", "R&D <b>"}},
                      MembershipCase{"MoveUpSwapsWithThePreviousMember",
                                     [](GroupEditor& e, const GroupLibrary&) { e.move(1, -1); },
                                     {"Alpha", "Beta"}},
                      MembershipCase{"MoveDownSwapsWithTheNextMember",
                                     [](GroupEditor& e, const GroupLibrary&) { e.move(0, +1); },
                                     {"Alpha", "Beta"}},
                      MembershipCase{"MovesOutsideTheListDoNothing",
                                     [](GroupEditor& e, const GroupLibrary&) {
                                         // Both the starting place and the destination must be
                                         // inside the list, here 0 and 1. The first two calls aim
                                         // at -1 and 2. The third starts at 2, one past the end,
                                         // although its destination 1 would be valid; the last
                                         // starts far outside.
                                         e.move(0, -1);
                                         e.move(1, +1);
                                         e.move(2, -1);
                                         e.move(7, +1);
                                     },
                                     {"Beta", "Alpha"}},
                      MembershipCase{"EachClickMovesOnePlace",
                                     [](GroupEditor& e, const GroupLibrary& l) {
                                         e.setMember(l.c.id, true);  // Beta, Alpha, R&D
                                         // The second call uses the place the share has after the
                                         // first one: Beta, Alpha, R&D becomes Beta, R&D, Alpha
                                         // and then R&D, Beta, Alpha. Calling with 2 again would
                                         // move Alpha instead.
                                         e.move(2, -1);
                                         e.move(1, -1);
                                     },
                                     {"R&D <b>", "Beta", "Alpha"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GroupEditorRows, ArrowsAndTooltipsByPosition) {
    const GroupLibrary l;
    // A single member is first and last at once, so both arrows are off. The tooltips are filled
    // in all the same and carry the name unescaped.
    GroupEditor one(ShareGroup{Uuid::random(), "One", {l.c.id}});
    const auto single = one.present(l.document).selected;
    ASSERT_EQ(single.size(), 1u);
    EXPECT_FALSE(single[0].canMoveUp);
    EXPECT_FALSE(single[0].canMoveDown);
    EXPECT_EQ(single[0].moveUpHelp, "Move R&D <b> up");
    EXPECT_EQ(single[0].moveDownHelp, "Move R&D <b> down");

    GroupEditor three(ShareGroup{Uuid::random(), "Three", {l.a.id, l.b.id, l.c.id}});
    const auto rows = three.present(l.document).selected;
    ASSERT_EQ(rows.size(), 3u);
    // Pairs of up and down for the first, middle and last row.
    const std::vector<std::pair<bool, bool>> arrows{{false, true}, {true, true}, {true, false}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].position, i);
        EXPECT_EQ(std::make_pair(rows[i].canMoveUp, rows[i].canMoveDown), arrows[i]);
    }
}

TEST(GroupEditorSave, NameRuleAndSavingState) {
    struct Case {
        const char* name;
        bool enabled;
    };
    // A name needs at least one character that is not white space, and the no-break space U+00A0
    // and the em space U+2003 count as white space too. Blanks around other text do no harm, as "
    // x " shows.
    const std::vector<Case> cases{{"", false},        {"   ", false},
                                  {"\n\t \r", false}, {"\u00A0\u2003", false},
                                  {" x ", true},      {"Office", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GroupEditor editor(ShareGroup{Uuid::random(), c.name, {}});
        EXPECT_EQ(editor.canSave(), c.enabled);
        EXPECT_EQ(editor.present({}).saveEnabled, c.enabled);
    }

    GroupEditor editor(ShareGroup{Uuid::random(), " Office ", {}});
    editor.error = "A group with this name already exists.";
    // The returned group is a copy, so the later change of the editor's name does not reach it.
    // The error set above is cleared by the same call.
    const ShareGroup taken = editor.beginSave();
    EXPECT_EQ(taken.name, " Office ");  // not trimmed
    editor.group.name = "Changed while saving";
    EXPECT_EQ(taken.name, " Office ");
    // The name is not blank at this point, so the disabled Save button can only be due to the
    // running save.
    const auto p = editor.present({});
    EXPECT_FALSE(p.error);
    EXPECT_FALSE(p.listEnabled);
    EXPECT_FALSE(p.cancelEnabled);
    EXPECT_FALSE(p.saveEnabled);
}

// The save through the real app model and repository (library file and passwords in memory).
class GroupEditorRun : public testing::ModelTest {
  protected:
    // The library file has to be written before the model starts, so that loading finds the shares
    // and groups whose ids the tests use.
    GroupEditorRun() {
        writeLibrary({l.a, l.b, l.c, l.d}, {l.work, l.home});
        startAndLoad();
    }

    // Each test creates its own editor, so the callbacks are connected here and not in the
    // constructor. They capture the fixture, which has to outlive the editor's use of them.
    void attach(GroupEditor& e) {
        e.dismiss = [this] { ++dismissals; };
        e.changed = [this] { ++changes; };
    }

    GroupLibrary l;
    int dismissals = 0;
    int changes = 0;
};

TEST_F(GroupEditorRun, SaveWritesTheGroupAsItStoodWhenItStartedAndCloses) {
    auto editor = std::make_shared<GroupEditor>(ShareGroup{Uuid::random(), "", {}});
    attach(*editor);
    editor->group.name = "Office";
    // Ticking in the order R&D, Alpha, Delta gives that mount order; the move below then swaps the
    // first two.
    for (const Share* s : {&l.c, &l.a, &l.d}) editor->setMember(s->id, true);
    editor->move(1, -1);  // Alpha, R&D, Delta
    // The hold must be set before the save is started. Waiting until one operation is held proves
    // that the save is under way when the name is changed, so "Office" in the file shows that the
    // later typing had no influence.
    held->hold();
    const TaskHandle handle = spawn(executor, GroupEditor::run(editor, model, editor->beginSave()));
    ASSERT_TRUE(waitFor([&] { return held->waiting() == 1; }));
    editor->group.name = "Typed meanwhile";
    held->letGo();
    ASSERT_TRUE(waitFor([&] { return handle.done(); }));
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(changes, 0);
    const LibraryDocument stored = LibraryDocumentCodec::decode(*file->contents);
    ASSERT_EQ(stored.groups.size(), 3u);
    // A new group goes to the end, after Work and Home, so it is at index 2.
    EXPECT_EQ(stored.groups[2].name, "Office");
    EXPECT_EQ(stored.groups[2].memberIDs, (std::vector<Uuid>{l.a.id, l.c.id, l.d.id}));
    // The loaded model must show the same groups as the file, without a separate reload in this
    // test.
    EXPECT_EQ(model->library->groups, stored.groups);
}

TEST_F(GroupEditorRun, ARefusedSaveShowsItsSentenceAndLeavesTheLibrary) {
    const std::string before = *file->contents;
    auto editor = std::make_shared<GroupEditor>(l.home);
    attach(*editor);
    // Clashes with the stored "Work" although the case differs and blanks surround it, so neither
    // makes a name distinct.
    editor->group.name = " WORK ";
    editor->setMember(l.d.id, true);
    const TaskHandle handle = spawn(executor, GroupEditor::run(editor, model, editor->beginSave()));
    ASSERT_TRUE(waitFor([&] { return handle.done(); }));
    EXPECT_EQ(editor->error, std::optional<std::string>("A group with this name already exists."));
    EXPECT_FALSE(editor->saving);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(dismissals, 0);
    // The whole text is compared, which shows that the added member was not written either: a
    // refused save changes nothing in the file.
    EXPECT_EQ(*file->contents, before);
    // The edits stay, and the next save clears the error line when it starts.
    EXPECT_EQ(editor->group.memberIDs, (std::vector<Uuid>{l.a.id, l.d.id}));
    // No task is started this time; calling `beginSave` alone is enough to clear the error.
    editor->group.name = "Home";
    (void)editor->beginSave();
    EXPECT_FALSE(editor->error);
}

TEST_F(GroupEditorRun, ASaveFinishingAfterTheSheetIsGoneStillSaves) {
    auto editor = std::make_shared<GroupEditor>(ShareGroup{Uuid::random(), "Later", {l.b.id}});
    attach(*editor);
    const TaskHandle handle = spawn(executor, GroupEditor::run(editor, model, editor->beginSave()));
    // Releases the test's reference before the save has finished. The group was already copied by
    // `beginSave`, so the model still gains a third group, while no dismiss call is expected.
    editor.reset();
    ASSERT_TRUE(waitFor([&] { return handle.done(); }));
    EXPECT_FALSE(handle.error());
    EXPECT_EQ(dismissals, 0);
    EXPECT_EQ(model->library->groups.size(), 3u);
}

}  // namespace
}  // namespace drivlet::ui
