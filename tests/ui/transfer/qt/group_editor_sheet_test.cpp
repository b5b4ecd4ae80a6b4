// The group sheet offscreen over the real app model and repository (library file in a
// temporary folder): title and name rule, the two sections and the hint, arrows and tooltips,
// the saving state, and saves end to end into library.json.

#include "ui/transfer/qt/group_editor_sheet.hpp"

#include <QCheckBox>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "ui/common/qt/pointer_departure.hpp"
#include "ui/transfer/qt/export_editor_fixture.hpp"

namespace drivlet::ui {
namespace {

class GroupEditorSheetTest : public testing::SheetTest {
  protected:
    void open(ShareGroup group) {
        sheet = std::make_unique<GroupEditorSheet>(*model, executor, std::move(group));
        sheet->show();
        ASSERT_TRUE(waitFor([&] { return sheet->isVisible(); }));
        // Clicks reach the boxes without the pointer: it rests away from the sheet unless a
        // test puts it on the list.
        QCursor::setPos(sheet->frameGeometry().bottomRight() + QPoint(40, 40));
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
    // What waits for the pointer to leave the list.
    PointerDeparture* departure() {
        auto* found = dynamic_cast<PointerDeparture*>(
            sheet->findChild<QObject*>(QStringLiteral("pointerDeparture")));
        EXPECT_NE(found, nullptr);
        return found;
    }

    std::unique_ptr<GroupEditorSheet> sheet;
    Share a = testing::makeShare("Alpha");
    Share b = testing::makeShare("Beta");
    Share c = testing::makeShare("R&D <b>x</b>");
    ShareGroup work{Uuid::random(), "Work", {b.id}};
    ShareGroup home{Uuid::random(), "Home", {a.id, b.id}};
};

TEST_F(GroupEditorSheetTest, ANewGroupNeedsANameThatIsNotBlank) {
    ASSERT_NO_FATAL_FAILURE(startModel({a, b, c}, {work, home}));
    ASSERT_NO_FATAL_FAILURE(open(ShareGroup{Uuid::random(), "", {}}));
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
    ASSERT_NO_FATAL_FAILURE(startModel({a, b, c}, {work, home}));
    ASSERT_NO_FATAL_FAILURE(open(ShareGroup{Uuid::random(), "New", {}}));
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

// Ticks under a resting pointer leave every row where it is, so that the next tick lands on the
// share the user aimed at; the list settles into its sections once the pointer leaves it (a
// menu or tooltip over it is no leaving), and its arrows wait for that.
TEST_F(GroupEditorSheetTest, TicksUnderTheRestingPointerMoveNoRowUntilItLeavesTheList) {
    ASSERT_NO_FATAL_FAILURE(startModel({a, b, c}, {work, home}));
    ASSERT_NO_FATAL_FAILURE(open(ShareGroup{Uuid::random(), "Office", {}}));
    const auto centre = [](QWidget* w) { return w->mapToGlobal(w->rect().center()); };
    // On the box's square, which the click toggles (the row's empty end does not).
    const auto onTheSquare = [](QCheckBox* box) { return QPoint(6, box->height() / 2); };
    const auto tickUnderThePointer = [&](QCheckBox* box) {
        QCursor::setPos(box->mapToGlobal(onTheSquare(box)));
        QCoreApplication::processEvents();
        QTest::mouseClick(box, Qt::LeftButton, {}, onTheSquare(box));
        QCoreApplication::processEvents();
    };
    const std::vector<QCheckBox*> boxes = boxesIn("availableRow");
    ASSERT_EQ(boxes.size(), 3u);
    std::vector<QPoint> places;
    for (QCheckBox* box : boxes) places.push_back(centre(box));

    tickUnderThePointer(boxes[2]);
    ASSERT_EQ(boxesIn("availableRow"), boxes) << "the rows were rebuilt under the pointer";
    tickUnderThePointer(boxes[0]);
    // The list has looked at the pointer twice since and found it resting.
    const int looked = departure()->looks();
    ASSERT_TRUE(waitFor([&] { return departure()->looks() >= looked + 2; }));
    ASSERT_EQ(boxesIn("availableRow"), boxes) << "the rows were rebuilt under the pointer";
    EXPECT_EQ(available(), (std::vector<QString>{"Alpha", "Beta", "R&&D <b>x</b>"}));
    EXPECT_FALSE(shown("selectedHeader"));
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ(boxesIn("availableRow").at(i), boxes[i]) << "row " << i << " was rebuilt";
        EXPECT_EQ(centre(boxes[i]), places[i]) << "row " << i << " moved";
    }
    EXPECT_TRUE(boxes[0]->isChecked());
    EXPECT_FALSE(boxes[1]->isChecked());
    EXPECT_TRUE(boxes[2]->isChecked());
    EXPECT_EQ(sheet->editor().group.memberIDs, (std::vector<Uuid>{c.id, a.id}));
    // Unticked again under the pointer: still in place, and out of the mount order.
    tickUnderThePointer(boxes[2]);
    EXPECT_EQ(centre(boxes[2]), places[2]);
    EXPECT_EQ(sheet->editor().group.memberIDs, (std::vector<Uuid>{a.id}));
    tickUnderThePointer(boxes[2]);
    EXPECT_EQ(sheet->editor().group.memberIDs, (std::vector<Uuid>{a.id, c.id}));

    // The pointer goes to the name field: the list settles, in the order of the ticks.
    QCursor::setPos(centre(nameField()));
    ASSERT_TRUE(waitFor([&] { return shown("selectedHeader"); }));
    EXPECT_EQ(selected(), (std::vector<QString>{"Alpha", "R&&D <b>x</b>"}));
    EXPECT_EQ(available(), (std::vector<QString>{"Beta"}));
    EXPECT_TRUE(arrow(0, "moveDown")->isEnabled());
    EXPECT_FALSE(arrow(0, "moveUp")->isEnabled());

    // A tick while the pointer is elsewhere (the keyboard's Space) settles at once; a move
    // arrow clicked after ticks under the pointer waits for the list too.
    boxesIn("availableRow").front()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(selected(), (std::vector<QString>{"Alpha", "R&&D <b>x</b>", "Beta"}));
    QCheckBox* alpha = boxesIn("selectedRow").front();
    tickUnderThePointer(alpha);
    EXPECT_FALSE(arrow(1, "moveUp")->isEnabled()) << "the places it would swap have changed";
    QCursor::setPos(centre(nameField()));
    ASSERT_TRUE(waitFor([&] { return selected().size() == 2; }));
    EXPECT_EQ(selected(), (std::vector<QString>{"R&&D <b>x</b>", "Beta"}));
    EXPECT_TRUE(arrow(1, "moveUp")->isEnabled());
}

TEST_F(GroupEditorSheetTest, AnEmptyLibraryShowsOnlyTheHint) {
    ASSERT_NO_FATAL_FAILURE(startModel({}));
    ASSERT_NO_FATAL_FAILURE(open(ShareGroup{Uuid::random(), "", {}}));
    EXPECT_TRUE(shown("hint"));
    EXPECT_EQ(label("hint")->text(), "Add shares to your library, then include them here.");
    EXPECT_FALSE(shown("selectedHeader"));
    EXPECT_FALSE(shown("availableHeader"));
}

TEST_F(GroupEditorSheetTest, ArrowsForOneAndSeveralMembersWithPlainTooltips) {
    ASSERT_NO_FATAL_FAILURE(startModel({a, b, c}, {work, home}));
    ASSERT_NO_FATAL_FAILURE(open(ShareGroup{Uuid::random(), "Solo", {c.id}}));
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
    ASSERT_NO_FATAL_FAILURE(startModel({a, b, c}, {work, home}));
    ASSERT_NO_FATAL_FAILURE(open(work));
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
    ASSERT_NO_FATAL_FAILURE(startModel({a, b, c}, {work, home}));
    ASSERT_NO_FATAL_FAILURE(open(ShareGroup{Uuid::random(), "", {}}));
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
    ASSERT_NO_FATAL_FAILURE(startModel({a, b, c}, {work, office}));
    const std::string before = libraryFile();
    ASSERT_NO_FATAL_FAILURE(open(work));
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
    ASSERT_NO_FATAL_FAILURE(startModel({a, b, c, d}, {work, home}));
    ASSERT_NO_FATAL_FAILURE(open(home));
    click(boxesIn("availableRow")[0]);  // R&D
    for (const char* appearance : {"light", "dark"})
        render(sheet.get(), "group-editor", appearance);
}

}  // namespace
}  // namespace drivlet::ui
