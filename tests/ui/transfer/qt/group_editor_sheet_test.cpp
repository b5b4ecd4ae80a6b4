// The group sheet offscreen over the real app model and repository (library file in a
// temporary folder): title and name rule, the two sections and the hint, arrows and tooltips,
// the saving state, and saves end to end into library.json.

#include "ui/transfer/qt/group_editor_sheet.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "ui/transfer/qt/export_editor_fixture.hpp"

namespace drivlet::ui {
namespace {

class GroupEditorSheetTest : public testing::SheetTest {
  protected:
    void open(ShareGroup group) {
        sheet = std::make_unique<GroupEditorSheet>(*model, executor, std::move(group));
        sheet->show();
        ASSERT_TRUE(waitFor([&] { return sheet->isVisible(); }));
    }

    QLabel* label(const char* name) { return child<QLabel>(sheet.get(), name); }
    QPushButton* button(const char* name) { return child<QPushButton>(sheet.get(), name); }
    QLineEdit* nameField() { return child<QLineEdit>(sheet.get(), "name"); }
    std::vector<QWidget*> rows(const char* name) { return visible<QWidget>(sheet.get(), name); }
    std::vector<QCheckBox*> boxesIn(const char* rowName) {
        std::vector<QCheckBox*> result;
        for (QWidget* row : rows(rowName)) {
            result.push_back(row->findChild<QCheckBox*>("member"));
        }
        return result;
    }
    std::vector<QString> selected() { return buttonTexts(boxesIn("selectedRow")); }
    std::vector<QString> available() { return buttonTexts(boxesIn("availableRow")); }
    QToolButton* arrow(std::size_t row, const char* name) {
        return rows("selectedRow").at(row)->findChild<QToolButton*>(name);
    }
    bool shown(const char* name) { return !visible<QWidget>(sheet.get(), name).empty(); }

    std::unique_ptr<GroupEditorSheet> sheet;
    Share a = testing::makeShare("Alpha");
    Share b = testing::makeShare("Beta");
    Share c = testing::makeShare("R&D <b>x</b>");
    ShareGroup work{Uuid::random(), "Work", {b.id}};
    ShareGroup home{Uuid::random(), "Home", {a.id, b.id}};
};

TEST_F(GroupEditorSheetTest, ANewGroupNeedsANameThatIsNotBlank) {
    startModel({a, b, c}, {work, home});
    open(ShareGroup{Uuid::random(), "", {}});
    EXPECT_EQ(sheet->size(), QSize(490, 510));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(label("title")->text(), "Add Group");
    EXPECT_TRUE(nameField()->text().isEmpty());
    EXPECT_FALSE(nameField()->placeholderText().isEmpty());
    EXPECT_FALSE(button("save")->isEnabled());
    EXPECT_TRUE(button("save")->isDefault());
    type(nameField(), "   ");
    EXPECT_EQ(nameField()->text(), "   ");
    EXPECT_FALSE(button("save")->isEnabled());
    type(nameField(), "x");
    EXPECT_TRUE(button("save")->isEnabled());
    EXPECT_EQ(label("note")->text(),
              "A share can belong to multiple groups. These selections change this group only.");
}

TEST_F(GroupEditorSheetTest, SectionsAndHintAppearAndVanish) {
    startModel({a, b, c}, {work, home});
    open(ShareGroup{Uuid::random(), "New", {}});
    EXPECT_FALSE(shown("selectedHeader"));
    EXPECT_TRUE(shown("availableHeader"));
    EXPECT_FALSE(shown("hint"));
    EXPECT_EQ(available(), (std::vector<QString>{"Alpha", "Beta", "R&&D <b>x</b>"}));
    // Available rows say which other groups hold the share, in library order.
    EXPECT_EQ(texts(visible<QLabel>(sheet.get(), "alsoIn")),
              (std::vector<QString>{"Also in Home", "Also in Work, Home"}));

    for (int i = 0; i < 3; ++i) click(boxesIn("availableRow").front());
    EXPECT_TRUE(shown("selectedHeader"));
    EXPECT_FALSE(shown("availableHeader"));
    EXPECT_EQ(selected(), (std::vector<QString>{"Alpha", "Beta", "R&&D <b>x</b>"}));
    EXPECT_TRUE(visible<QLabel>(sheet.get(), "alsoIn").empty());  // never on selected rows

    for (int i = 0; i < 3; ++i) click(boxesIn("selectedRow").front());
    EXPECT_FALSE(shown("selectedHeader"));
    EXPECT_TRUE(shown("availableHeader"));
    EXPECT_EQ(available(), (std::vector<QString>{"Alpha", "Beta", "R&&D <b>x</b>"}));
}

TEST_F(GroupEditorSheetTest, AnEmptyLibraryShowsOnlyTheHint) {
    startModel({});
    open(ShareGroup{Uuid::random(), "", {}});
    EXPECT_TRUE(shown("hint"));
    EXPECT_EQ(label("hint")->text(), "Add shares to your library, then include them here.");
    EXPECT_FALSE(shown("selectedHeader"));
    EXPECT_FALSE(shown("availableHeader"));
}

TEST_F(GroupEditorSheetTest, ArrowsForOneAndSeveralMembersWithPlainTooltips) {
    startModel({a, b, c}, {work, home});
    open(ShareGroup{Uuid::random(), "Solo", {c.id}});
    EXPECT_FALSE(arrow(0, "moveUp")->isEnabled());
    EXPECT_FALSE(arrow(0, "moveDown")->isEnabled());
    EXPECT_EQ(arrow(0, "moveUp")->toolTip(), Qt::convertFromPlainText("Move R&D <b>x</b> up"));
    EXPECT_EQ(arrow(0, "moveDown")->toolTip(), Qt::convertFromPlainText("Move R&D <b>x</b> down"));
    EXPECT_FALSE(arrow(0, "moveUp")->icon().isNull());

    click(boxesIn("availableRow")[0]);  // Alpha
    click(boxesIn("availableRow")[0]);  // Beta
    EXPECT_EQ(selected(), (std::vector<QString>{"R&&D <b>x</b>", "Alpha", "Beta"}));
    const std::vector<std::pair<bool, bool>> expected{{false, true}, {true, true}, {true, false}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(
            std::make_pair(arrow(i, "moveUp")->isEnabled(), arrow(i, "moveDown")->isEnabled()),
            expected[i]);
    }
    click(arrow(2, "moveUp"));
    EXPECT_EQ(selected(), (std::vector<QString>{"R&&D <b>x</b>", "Beta", "Alpha"}));
    click(arrow(0, "moveDown"));
    EXPECT_EQ(selected(), (std::vector<QString>{"Beta", "R&&D <b>x</b>", "Alpha"}));
}

TEST_F(GroupEditorSheetTest, SavingDisablesListAndButtonsButNotTheName) {
    startModel({a, b, c}, {work, home});
    open(work);
    EXPECT_EQ(label("title")->text(), "Edit Group");
    EXPECT_EQ(nameField()->text(), "Work");
    auto hold = std::make_unique<testing::RepositoryHold>(*repository);
    click(button("save"));
    EXPECT_FALSE(child<QWidget>(sheet.get(), "memberList")->isEnabled());
    EXPECT_FALSE(boxesIn("selectedRow")[0]->isEnabled());
    EXPECT_FALSE(button("cancel")->isEnabled());
    EXPECT_FALSE(button("save")->isEnabled());
    EXPECT_TRUE(nameField()->isEnabled());
    type(nameField(), "!");
    EXPECT_FALSE(button("save")->isEnabled());
    press(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->close());
    settle();
    EXPECT_TRUE(sheet->isVisible());

    hold->release();
    ASSERT_TRUE(waitFor([&] { return !sheet->isVisible(); }));
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    // The save wrote the group as it stood when it started.
    EXPECT_EQ(model->library->groups[0].name, "Work");
}

TEST_F(GroupEditorSheetTest, CreateOfficeWithThreeSharesInOrderEndToEnd) {
    startModel({a, b, c}, {work, home});
    open(ShareGroup{Uuid::random(), "", {}});
    type(nameField(), "Office");
    // Ticked in the order R&D, Alpha, Beta; then Beta moves up one place.
    click(boxesIn("availableRow")[2]);
    click(boxesIn("availableRow")[0]);
    click(boxesIn("availableRow")[0]);
    click(arrow(2, "moveUp"));
    EXPECT_EQ(selected(), (std::vector<QString>{"R&&D <b>x</b>", "Beta", "Alpha"}));
    press(nameField(), Qt::Key_Return);  // the default button: Save
    ASSERT_TRUE(waitFor([&] { return !sheet->isVisible(); }));
    EXPECT_EQ(sheet->result(), QDialog::Accepted);

    const LibraryDocument stored = LibraryDocumentCodec::decode(libraryFile());
    ASSERT_EQ(stored.groups.size(), 3u);
    EXPECT_EQ(stored.groups[2].name, "Office");
    EXPECT_EQ(stored.groups[2].memberIDs, (std::vector<Uuid>{c.id, b.id, a.id}));
    EXPECT_EQ(model->library.value(), stored);
}

TEST_F(GroupEditorSheetTest, ATakenNameShowsTheErrorAndLeavesTheLibraryFile) {
    const ShareGroup office{Uuid::random(), "Office", {a.id}};
    startModel({a, b, c}, {work, office});
    const std::string before = libraryFile();
    open(work);
    nameField()->selectAll();
    type(nameField(), "office");
    click(boxesIn("availableRow")[0]);
    click(button("save"));
    ASSERT_TRUE(waitFor([&] { return !sheet->editor().saving; }));
    settle();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(any<QLabel>(sheet.get(), "error")->isVisibleTo(sheet.get()));
    EXPECT_EQ(label("error")->text(), "A group with this name already exists.");
    EXPECT_TRUE(button("save")->isEnabled());
    EXPECT_TRUE(button("cancel")->isEnabled());
    EXPECT_TRUE(child<QWidget>(sheet.get(), "memberList")->isEnabled());
    EXPECT_EQ(libraryFile(), before);
    EXPECT_EQ(selected(), (std::vector<QString>{"Beta", "Alpha"}));

    // Cancel after the edits leaves the library exactly as it was.
    click(button("cancel"));
    EXPECT_FALSE(sheet->isVisible());
    settle();
    EXPECT_EQ(libraryFile(), before);
}

TEST_F(GroupEditorSheetTest, RendersInLightAndDark) {
    const Share d = testing::makeShare("Media & Photos", "192.168.1.20");
    startModel({a, b, c, d}, {work, home});
    open(home);
    click(boxesIn("availableRow")[0]);  // R&D
    for (const char* appearance : {"light", "dark"})
        render(sheet.get(), "group-editor", appearance);
}

}  // namespace
}  // namespace drivlet::ui
