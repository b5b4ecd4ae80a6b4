// The identities of the editor sheet's values, of deletions and of inspector selections.

#include "ui/main/editor.hpp"

#include <gtest/gtest.h>

#include "main_fixture.hpp"
#include "ui/main/deletion.hpp"
#include "ui/main/inspector_selection.hpp"

namespace drivlet::testing {
namespace {

using ui::Editor;

// Both identifiers are parsed from lower-case text but expected in upper case, so identity()
// itself must change the case. Import and export have no identifier and use a fixed word.
TEST(EditorTest, IdentitiesUseTheUpperCaseIdentifier) {
    auto share = makeLetterShare("Photos");
    share.id = *Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
    auto group = makeGroup("Work", {share});
    group.id = *Uuid::parse("01234567-89ab-4cde-8f01-23456789abcd");

    EXPECT_EQ(Editor::share(share, true, std::set<Uuid>{}).identity(),
              "share-AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
    EXPECT_EQ(Editor::group(group).identity(), "group-01234567-89AB-4CDE-8F01-23456789ABCD");
    EXPECT_EQ(Editor::importLibrary(ImportPreview{}).identity(), "import");
    EXPECT_EQ(Editor::exportLibrary().identity(), "export");

    // The identity follows the identifier only: an edited draft keeps the sheet.
    auto renamed = share;
    renamed.name = "Pictures";
    // The two editors differ in name, flag and group set, yet their identities match because the
    // share's id is the same.
    EXPECT_EQ(Editor::share(renamed, false, std::nullopt).identity(),
              Editor::share(share, true, std::set<Uuid>{group.id}).identity());
    // Only the name differs here, so equality does compare the draft's contents.
    EXPECT_NE(Editor::share(renamed, false, std::nullopt),
              Editor::share(share, false, std::nullopt));

    // These identities are the bare Uuid with no kind prefix, and the inspector's leaves out its
    // section.
    EXPECT_EQ(ui::Deletion::share(share).identity(), share.id);
    EXPECT_EQ(ui::Deletion::group(group).identity(), group.id);
    EXPECT_EQ((ui::InspectorSelection{share.id, ui::InspectorSection::apps}).identity(), share.id);
}

}  // namespace
}  // namespace drivlet::testing
