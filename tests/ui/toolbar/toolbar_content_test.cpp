// The toolbar's Qt-free decisions: help texts, the appearance menu's pickers and check marks,
// the more-actions menu, the library's empty state, the bottom bar's text and activity, and the
// actions that open editors.

#include "ui/toolbar/toolbar_content.hpp"

#include <gtest/gtest.h>

#include "../main/main_fixture.hpp"
#include "ui/toolbar/bottom_bar.hpp"
#include "ui/toolbar/library_empty_state.hpp"
#include "ui/toolbar/toolbar_actions.hpp"

namespace drivlet::testing {
namespace {

using ui::MainViewState;
using ui::PlainMainModel;
using ui::ToolbarContent;

// Gives each test a library of two shares, Alpha and Beta, and a group, Work, that contains only
// Beta. The model is a plain object whose records, owners and active keys the tests set directly,
// so no window, executor or real mount is involved.
class ToolbarContentTest : public ::testing::Test {
  protected:
    ToolbarContentTest() {
        alpha = makeLetterShare("Alpha");
        beta = makeLetterShare("Beta");
        work = makeGroup("Work", {beta});
        model.setLibrary(LibraryDocument({alpha, beta}, {work}));
    }

    // Builds the content anew from the current state and model on every call, with the bulk action
    // computed from the same two. Nothing updates by itself: a test that changes something must
    // call this again to see the effect.
    ToolbarContent content() const {
        return ToolbarContent::make(*state, model, ui::bulkMountAction(*state, model));
    }

    Share alpha, beta;
    ShareGroup work;
    PlainMainModel model;
    std::shared_ptr<MainViewState> state = MainViewState::make(nullptr);
};

TEST_F(ToolbarContentTest, TheBulkMountHelpNamesTheGroupExactlyWhenTheTitleIsMountGroup) {
    // Each row pairs a scope with the title and help it must produce. Title and help are checked
    // together because the help is chosen by the title.
    struct Case {
        std::optional<ShareScope> scope;
        std::string title;
        std::string help;
    };
    const std::string group = "Mount every share in this group (Ctrl+Shift+M)";
    const std::string saved = "Mount every saved share (Ctrl+Shift+M)";
    const std::vector<Case> cases = {
        {ShareScope::all(), "Mount All", saved},
        {std::nullopt, "Mount All", saved},
        {ShareScope::mounted(), "Mount All", saved},
        {ShareScope::group(work.id), "Mount Group", group},
        // A group scope whose group is gone acts on the whole library.
        {ShareScope::group(Uuid::random()), "Mount All", saved},
    };
    for (const auto& c : cases) {
        state->scope.set(c.scope);
        const auto now = content();
        EXPECT_EQ(now.bulkMountTitle, c.title);
        EXPECT_EQ(now.bulkMountHelp, c.help) << c.title;
    }
    // The help is picked by comparing the exact title: "Mount group" with a small g is not the
    // group title and gets the text for the whole library.
    EXPECT_EQ(ui::bulkMountHelp("Mount Group"), group);
    EXPECT_EQ(ui::bulkMountHelp("Mount group"), saved);
}

TEST_F(ToolbarContentTest, TheBulkMountButtonFollowsTheWindowsBulkAction) {
    EXPECT_TRUE(content().bulkMountEnabled);
    model.setMountRecords({mountedAt(alpha), mountedAt(beta)});
    EXPECT_FALSE(content().bulkMountEnabled) << "every share is mounted";
    model.setMountRecords({mountedAt(alpha)});
    // Alpha is mounted and being unmounted, while Beta is idle and not mounted. Beta alone would
    // keep the button enabled, as no record exists for it, so the disabled state comes from Alpha
    // being busy.
    model.owners.emplace(MountOperationKey(alpha), MountOperationKind::normalUnmount);
    EXPECT_FALSE(content().bulkMountEnabled) << "one share is busy although another is not mounted";
}

TEST(CapitalizedWordsTest, EachWordStartsUpperCaseAndGoesOnLowerCase) {
    // The rows cover the edges of the rule. Capitals inside a word are lowered, and white space,
    // tabs and line breaks included, is kept unchanged and separates words. An accented first
    // letter is raised too. In "1st" the digit is the first character, so the s stays small, and
    // an empty text stays empty.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"system", "System"},
        {"dark", "Dark"},
        {"LIGHT", "Light"},
        {"high CONTRAST", "High Contrast"},
        {" two\twords\n", " Two\tWords\n"},
        {"élan vital", "Élan Vital"},
        {"1st place", "1st Place"},
        {"", ""},
    };
    for (const auto& [stored, shown] : cases) EXPECT_EQ(ui::capitalizedWords(stored), shown);
}

TEST_F(ToolbarContentTest, TheAppearanceMenuChecksTheStoredOptionsAndTheHelpNamesTheAppearance) {
    // Returns all checked values rather than the first, so a picker with no mark and one with two
    // marks are both told apart from the normal case.
    const auto checkedValues = [](const ui::InlinePicker& picker) {
        std::vector<std::string> values;
        for (const auto& option : picker.options)
            if (option.checked) values.push_back(option.value);
        return values;
    };
    using Values = std::vector<std::string>;
    struct Case {
        std::string appearance, rowDensity, help;
        Values checkedAppearance, checkedRowDensity;
    };
    const std::vector<Case> cases = {
        {"system", "automatic", "Appearance: System", {"system"}, {"automatic"}},
        {"dark", "compact", "Appearance: Dark", {"dark"}, {"compact"}},
        {"light", "comfortable", "Appearance: Light", {"light"}, {"comfortable"}},
        // Texts no option stores carry no check mark; the help shows the stored text.
        {"sepia", "roomy", "Appearance: Sepia", {}, {}},
        {"Dark", "COMPACT", "Appearance: Dark", {}, {}},
    };
    for (const auto& c : cases) {
        state->appearance.set(c.appearance);
        state->rowDensityRawValue.set(c.rowDensity);
        // The two pickers and the help use the stored text differently. "Dark" matches no option,
        // because options compare with "dark" exactly, yet the help capitalises it and so reads
        // the same as for a valid value.
        const auto now = content();
        EXPECT_EQ(now.appearanceHelp, c.help);
        EXPECT_EQ(checkedValues(now.appearance), c.checkedAppearance) << c.appearance;
        EXPECT_EQ(checkedValues(now.rowSpacing), c.checkedRowDensity) << c.rowDensity;
    }

    const auto picker = ui::appearancePicker("dark");
    EXPECT_EQ(picker.title, "Appearance");
    ASSERT_EQ(picker.options.size(), 3u);
    // The fields are the label, the symbol name, the stored value and whether it is checked.
    // Comparing complete options also fixes their order in the menu.
    EXPECT_EQ(picker.options[0], (ui::PickerOption{"System", "desktopcomputer", "system", false}));
    EXPECT_EQ(picker.options[1], (ui::PickerOption{"Light", "sun.max", "light", false}));
    EXPECT_EQ(picker.options[2], (ui::PickerOption{"Dark", "moon", "dark", true}));
    const auto spacing = ui::rowSpacingPicker("compact");
    EXPECT_EQ(spacing.title, "Row Spacing");
    ASSERT_EQ(spacing.options.size(), 3u);
    EXPECT_EQ(spacing.options[0], (ui::PickerOption{"Automatic", "", "automatic", false}));
    EXPECT_EQ(spacing.options[1], (ui::PickerOption{"Compact", "", "compact", true}));
    EXPECT_EQ(spacing.options[2], (ui::PickerOption{"Comfortable", "", "comfortable", false}));
}

TEST_F(ToolbarContentTest, ImportIsOfferedOnlyWhileNoOperationHoldsALibraryShare) {
    // Writes each item as one line: a leading "| " for a divider above it, then the title, the
    // symbol and a suffix when disabled. Export, which has a divider and is enabled, becomes "|
    // Export… square.and.arrow.up".
    const auto describe = [](const std::vector<ui::MoreActionsItem>& items) {
        std::vector<std::string> lines;
        for (const auto& item : items)
            lines.push_back((item.dividerBefore ? "| " : "") + item.title + " " + item.symbol +
                            (item.enabled ? "" : " (disabled)"));
        return lines;
    };
    using Lines = std::vector<std::string>;
    EXPECT_EQ(describe(content().moreActions),
              (Lines{"Add Group… folder.badge.plus", "| Export… square.and.arrow.up",
                     "Import… square.and.arrow.down", "| Refresh Mount Status arrow.clockwise",
                     "Settings… gearshape"}));
    // The text belongs to no share in the library, since it is enough that the active set is not
    // empty. Only the Import line changes; the other items stay enabled.
    model.active.insert("an operation key");
    EXPECT_EQ(describe(content().moreActions),
              (Lines{"Add Group… folder.badge.plus", "| Export… square.and.arrow.up",
                     "Import… square.and.arrow.down (disabled)",
                     "| Refresh Mount Status arrow.clockwise", "Settings… gearshape"}));
}

TEST(LibraryEmptyStateTest, TheLibraryAndAGroupHaveTheirOwnWordsAndSecondAction) {
    // Without a group the state describes the whole library, and its second action is the import.
    const auto library = ui::LibraryEmptyState::make(std::nullopt);
    EXPECT_EQ(library.label, "Your shares, a click away");
    EXPECT_EQ(library.description,
              "Save your network shares and connect from here or the system tray.");
    EXPECT_EQ(library.secondTitle, "Import Shares…");
    EXPECT_EQ(library.secondAction, ui::LibraryEmptyStateAction::importLibrary);
    EXPECT_FALSE(library.group);

    const ShareGroup group = makeGroup("Empty", {});
    // The group is carried along in the result, so whoever runs the edit action knows which group
    // to open.
    const auto grouped = ui::LibraryEmptyState::make(group);
    EXPECT_EQ(grouped.label, "No shares in this group");
    EXPECT_EQ(grouped.description,
              "Add a share or edit the group to include shares from your library.");
    EXPECT_EQ(grouped.secondTitle, "Edit Group…");
    EXPECT_EQ(grouped.secondAction, ui::LibraryEmptyStateAction::editGroup);
    EXPECT_EQ(grouped.group, group);
}

TEST(BottomBarTest, TheSummaryFillsThePatternWithTheFormattedCounts) {
    // A formatter that groups thousands, as many locales do.
    const ui::IntegerFormatter grouped = [](long long value) {
        std::string digits = std::to_string(value);
        // Inserts from the right, so positions still to be visited are not shifted. "1234567" has
        // seven digits: `at` is 4, giving "1234,567", then 1, giving "1,234,567", and then -2,
        // which ends the loop. With three digits or fewer it starts at 0 or below and nothing is
        // inserted.
        for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
        return digits;
    };
    struct Case {
        bool unavailable;
        std::size_t mounted, total;
        std::string text;
    };
    // The last row passes the same counts as the first, showing that they are ignored when the
    // status is unavailable.
    const std::vector<Case> cases = {
        {false, 2, 5, "2 of 5 shares mounted"},
        {false, 0, 0, "0 of 0 shares mounted"},
        {false, 1234, 5000, "1,234 of 5,000 shares mounted"},
        {true, 2, 5, "Mount status unavailable"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::mountedSummary(c.unavailable, c.mounted, c.total, grouped), c.text);
}

TEST_F(ToolbarContentTest,
       TheBottomBarCountsMountedLibrarySharesAndShowsActivityWhileAShareIsHeld) {
    const auto plain = [](long long value) { return std::to_string(value); };
    EXPECT_EQ(ui::BottomBar::make(model, plain), (ui::BottomBar{"0 of 2 shares mounted", false}));
    // Two records of one share count it once; a record of no library share counts nothing.
    Share stranger = makeLetterShare("Stranger", "elsewhere.example");
    // Three records yield a count of 1, because library shares that have a record are counted, not
    // the records themselves. The total stays 2.
    model.setMountRecords({mountedAt(beta), mountedAt(beta), mountedAt(stranger)});
    EXPECT_EQ(ui::BottomBar::make(model, plain), (ui::BottomBar{"1 of 2 shares mounted", false}));
    model.active.insert("held");
    EXPECT_EQ(ui::BottomBar::make(model, plain), (ui::BottomBar{"1 of 2 shares mounted", true}));
    // The text and the activity flag are independent: the error replaces the count while the held
    // key keeps the flag set.
    model.statusErrorText = "Mount status is unavailable: boom";
    EXPECT_EQ(ui::BottomBar::make(model, plain), (ui::BottomBar{"Mount status unavailable", true}));
    // A library not read yet is not counted as an empty one.
    model.loading = true;
    // The error is cleared so that the blank text can come only from loading. Without the loading
    // flag an empty library would read "0 of 0 shares mounted". The key "held" is still in the
    // active set, so the activity flag remains true.
    model.statusErrorText.reset();
    model.setLibrary(LibraryDocument());
    EXPECT_EQ(ui::BottomBar::make(model, plain), (ui::BottomBar{"", true}));
}

TEST_F(ToolbarContentTest, AddShareOpensANewEmptyShareWithTheSelectedGroupChosen) {
    // Runs once without a selected group and once with Work. The second round replaces the editor
    // left open by the first.
    for (const std::optional<ShareGroup>& selected : {std::optional<ShareGroup>(), {work}}) {
        ui::ToolbarActions::addShare(*state, selected);
        ASSERT_TRUE(state->editor.value());
        const auto* opened = std::get_if<ui::Editor::ShareCase>(&state->editor.value()->value());
        ASSERT_NE(opened, nullptr);
        EXPECT_TRUE(opened->isNew);
        const Share& share = opened->share;
        // The usual text form of a UUID has 32 hexadecimal digits and 4 hyphens, which makes 36
        // characters.
        EXPECT_EQ(share.id.text().size(), 36u);
        // All texts start empty and the options below start off, so the editor shows nothing that
        // the user did not enter.
        EXPECT_TRUE(share.name.empty() && share.server.empty() && share.shareName.empty() &&
                    share.username.empty() && share.mountFolderName.empty());
        EXPECT_FALSE(share.mountAtPath || share.finderName);
        EXPECT_FALSE(share.autoReconnect);
        EXPECT_EQ(share.connectAs, ShareConnectAs::registeredUser);
        // An empty set, not an absent one: the editor starts with no group chosen.
        ASSERT_TRUE(opened->initialGroupIDs.has_value());
        EXPECT_EQ(*opened->initialGroupIDs, selected ? std::set<Uuid>{work.id} : std::set<Uuid>{});
    }
    // The identifier is copied out first, because the next addShare replaces the editor that holds
    // it.
    const Uuid first = std::get<ui::Editor::ShareCase>(state->editor.value()->value()).share.id;
    ui::ToolbarActions::addShare(*state, std::nullopt);
    EXPECT_NE(std::get<ui::Editor::ShareCase>(state->editor.value()->value()).share.id, first)
        << "every new share has a fresh identifier";

    ui::ToolbarActions::editGroup(*state, work);
    // The identity of a group editor contains the group's identifier, so editors for two different
    // groups can be told apart, while the export editor has one fixed identity.
    EXPECT_EQ(state->editor.value()->identity(), "group-" + work.id.text());
    ui::ToolbarActions::exportLibrary(*state);
    EXPECT_EQ(state->editor.value()->identity(), "export");
}

}  // namespace
}  // namespace drivlet::testing
