// The window state: its initial values, one change notice for any field, and the two persisted
// fields, which start from the user defaults, are stored on every change and follow another
// window's writes.

#include "ui/main/main_view_state.hpp"

#include <gtest/gtest.h>

#include "platform/settings/user_defaults.hpp"

namespace drivlet::testing {
namespace {

using ui::MainViewState;

TEST(MainViewStateTest, ANewWindowStartsOnAllWithNothingSelectedOrOpen) {
    const auto state = MainViewState::make(nullptr);
    EXPECT_EQ(state->appearance.value(), "system");
    EXPECT_EQ(state->rowDensityRawValue.value(), "automatic");
    EXPECT_EQ(state->scope.value(), ShareScope::all());
    EXPECT_EQ(state->columnVisibility.value(), ui::ColumnVisibility::all);
    EXPECT_FALSE(state->selectedShare.value());
    EXPECT_TRUE(state->search.value().empty());
    EXPECT_TRUE(state->sortOrder.value().empty());
    EXPECT_FALSE(state->editor.value());
    EXPECT_FALSE(state->deletion.value());
    EXPECT_FALSE(state->inspector.value());
    EXPECT_TRUE(state->dismissedIssues.value().empty());
    EXPECT_FALSE(state->guidanceHiddenThisSession.value());
}

TEST(MainViewStateTest, EveryFieldAnnouncesItsChangeBeforeItTakesEffect) {
    const auto state = MainViewState::make(nullptr);
    std::vector<std::string> seenSearch;
    int notices = 0;
    auto connection = state->objectWillChange.connect([&] {
        ++notices;
        seenSearch.push_back(state->search.value());
    });
    state->search.set("abc");
    state->scope.set(ShareScope::mounted());
    state->selectedShare.set(Uuid::random());
    state->guidanceHiddenThisSession.set(true);
    state->editor.set(ui::Editor::exportLibrary());
    state->appearance.set("dark");
    EXPECT_EQ(notices, 6);
    EXPECT_EQ(seenSearch.front(), "");  // the old value, still in place
}

TEST(MainViewStateTest, PersistedFieldsStartFromTheDefaultsAndAreStoredOnChange) {
    auto defaults = std::make_shared<platform::MemoryUserDefaults>();
    defaults->setString("appearance", "dark");
    defaults->setString("shareRowDensity", "dense");
    auto state = MainViewState::make(defaults);
    EXPECT_EQ(state->appearance.value(), "dark");
    EXPECT_EQ(state->rowDensityRawValue.value(), "dense");  // kept as stored

    state->rowDensityRawValue.set("compact");
    state->appearance.set("light");
    EXPECT_EQ(defaults->stringForKey("shareRowDensity"), "compact");
    EXPECT_EQ(defaults->stringForKey("appearance"), "light");

    // A later window starts from them; a Boolean under the key reads as absent.
    defaults->setBool("appearance", true);
    const auto next = MainViewState::make(defaults);
    EXPECT_EQ(next->appearance.value(), "system");
    EXPECT_EQ(next->rowDensityRawValue.value(), "compact");
}

TEST(MainViewStateTest, AnotherWindowsWriteOfTheAppearanceReachesTheState) {
    auto defaults = std::make_shared<platform::MemoryUserDefaults>();
    auto state = MainViewState::make(defaults);
    int notices = 0;
    auto connection = state->objectWillChange.connect([&] { ++notices; });
    defaults->setString("appearance", "dark");  // the settings window's picker
    EXPECT_EQ(state->appearance.value(), "dark");
    EXPECT_EQ(notices, 1);
    defaults->setString("other", "x");
    defaults->setString("appearance", "dark");
    EXPECT_EQ(notices, 1);

    // The state's own writes do not echo back as a second change.
    state->appearance.set("light");
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(defaults->stringForKey("appearance"), "light");

    // A closed window's state stops listening.
    state.reset();
    defaults->setString("appearance", "system");
}

}  // namespace
}  // namespace drivlet::testing
