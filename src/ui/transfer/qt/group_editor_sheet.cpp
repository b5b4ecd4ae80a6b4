/*
 * Runs the group dialog as a view over a GroupEditor, which owns the edited copy of the group.
 * Typing, ticking and moving change the editor, and refresh() then copies its presentation of the
 * current library into the widgets, rebuilding the member list when its content differs from what
 * is shown. A tick made with the pointer over the list holds that rebuild back until the pointer
 * leaves. Save takes the group from the editor and spawns the work on the executor; until it ends,
 * the dialog refuses to close.
 */
#include "ui/transfer/qt/group_editor_sheet.hpp"

#include <QCheckBox>
#include <QCloseEvent>
#include <QEvent>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <tuple>
#include <utility>

#include "model/app_model.hpp"
#include "ui/common/qt/drivlet_palette.hpp"
#include "ui/common/qt/pointer_departure.hpp"
#include "ui/common/qt/symbol_icon.hpp"
#include "ui/transfer/qt/editor_sheet_parts.hpp"

namespace drivlet::ui {

namespace {

// clang-format off
constexpr const char* emptyLibraryHint = "Add shares to your library, then include them here.";
constexpr const char* membershipNote = "A share can belong to multiple groups. These selections change this group only.";
// clang-format on

QString groupText(const std::string& text) {
    return QString::fromStdString(text);
}

// A name in a button's text: "&" would otherwise start a mnemonic and vanish.
QString buttonText(const std::string& name) {
    QString text = groupText(name);
    // "R&D" becomes "R&&D", which the button shows as "R&D".
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return text;
}

// A borderless arrow in the text colour, and in the secondary colour while disabled: the
// generated disabled look of a light symbol is hardly dimmer in dark windows.
QIcon arrowIcon(const char* symbol, const QPalette& palette) {
    QIcon icon;
    const QIcon normal = SymbolIcon::icon(symbol, palette.color(QPalette::WindowText));
    const QIcon disabled = SymbolIcon::icon(symbol, secondaryLabel(palette));
    // Both states get a pixmap at each size, so Qt has a ready disabled image and does not
    // generate one. The colours are fixed in the pixmaps, so a palette change needs new icons.
    for (const QSize size : {QSize(16, 16), QSize(32, 32)}) {
        icon.addPixmap(normal.pixmap(size), QIcon::Normal);
        icon.addPixmap(disabled.pixmap(size), QIcon::Disabled);
    }
    return icon;
}

}  // namespace

// The group is moved into the editor, and edits stay there until a save. The widgets come first
// and the closing refresh() last, because it uses them without null checks.
GroupEditorSheet::GroupEditorSheet(AppModel& model, MainExecutor& executor, ShareGroup group,
                                   QWidget* parent)
    : QDialog(parent),
      model_(model),
      executor_(executor),
      editor_(std::make_shared<GroupEditor>(std::move(group))) {
    setObjectName(QStringLiteral("groupEditor"));
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_WindowPropagation);
    setFixedSize(width, height);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    title_ = plainTextLabel({});
    title_->setObjectName(QStringLiteral("title"));
    title_->setFont(sheetFont(font(), 17.0 / 13.0, QFont::DemiBold));
    title_->setContentsMargins(22, 22, 22, 22);
    column->addWidget(title_);

    auto* form = new QFormLayout;
    form->setContentsMargins(22, 0, 22, 18);
    // Set, not inherited: the column around it has no spacing, which would put "Name" against
    // its field.
    form->setHorizontalSpacing(12);
    name_ = new QLineEdit(groupText(editor_->group.name));
    name_->setObjectName(QStringLiteral("name"));
    name_->setPlaceholderText(QString::fromUtf8(GroupEditor::namePrompt));
    // textEdited fires for the user's typing and not for setText(). refresh() does not write to
    // the field, so the cursor stays where it is while the title and the Save button follow the
    // name.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
        editor_->group.name = text.toStdString();
        refresh();
    });
    form->addRow(QStringLiteral("Name"), name_);
    column->addLayout(form);

    SheetList list = sheetList(QStringLiteral("memberList"));
    listHost_ = list.host;
    listLayout_ = list.rows;
    list_ = list.area;
    // Must exist before the first refresh(), which asks it whether it is waiting. Clearing
    // listBuilt_ forces a rebuild even when the lists are equal: ticking a share and unticking it
    // again ends with the rows already shown, but their arrows were disabled by memberTicked() and
    // need building anew.
    settle_ = new PointerDeparture(list_, [this] {
        listBuilt_ = false;
        refresh();
    });
    column->addLayout(list.inset, 1);

    note_ = plainTextLabel(QString::fromUtf8(membershipNote));
    note_->setObjectName(QStringLiteral("note"));
    note_->setFont(sheetFont(font(), 10.0 / 13.0));
    note_->setWordWrap(true);
    note_->setContentsMargins(18, 18, 18, 18);
    column->addWidget(note_);

    error_ = sheetErrorLine(font());
    column->addWidget(error_);
    column->addWidget(sheetDivider());

    const SheetFooter footer = sheetFooter(QStringLiteral("Save"), QStringLiteral("save"));
    cancel_ = footer.cancel;
    connect(cancel_, &QPushButton::clicked, this, &GroupEditorSheet::reject);
    save_ = footer.primary;
    connect(save_, &QPushButton::clicked, this, &GroupEditorSheet::startSave);
    column->addLayout(footer.row);

    editor_->dismiss = [this] { accept(); };
    editor_->changed = [this] { refresh(); };
    libraryChanges_ = model_.library.subscribe([this](const LibraryDocument&) {
        // The new library is stored after this call: read it on the next turn.
        scheduleRefresh();
    });
    applyColors();
    refresh();
}

GroupEditorSheet::~GroupEditorSheet() = default;

// Cancel and Escape end here. While a save runs they do nothing; a finished save closes the sheet
// through accept() instead.
void GroupEditorSheet::reject() {
    if (editor_->saving) return;
    QDialog::reject();
}

// The window's own close request follows the same rule as reject().
void GroupEditorSheet::closeEvent(QCloseEvent* event) {
    if (editor_->saving) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void GroupEditorSheet::changeEvent(QEvent* event) {
    // save_ is the last widget the constructor stores, so once it is set, the list, the note and
    // the error line exist too.
    if (event->type() == QEvent::PaletteChange && save_) {
        applyColors();
        // The list's own labels and icons take the new colours when they are built.
        listBuilt_ = false;
        refresh();
    }
    QDialog::changeEvent(event);
}

// Covers just the labels that live as long as the sheet; those inside the list are coloured by
// rebuildList().
void GroupEditorSheet::applyColors() {
    setSheetTextColor(note_, secondaryLabel(palette()));
    setSheetTextColor(error_, sheetErrorColor(palette()));
}

// beginSave() hands out the group to store, and refresh() shows the state it leaves before the
// task is spawned. The task is given the editor and the model as shared pointers, so it can hold
// on to both.
void GroupEditorSheet::startSave() {
    if (!editor_->canSave()) return;
    ShareGroup group = editor_->beginSave();
    refresh();
    spawn(executor_, GroupEditor::run(editor_, model_.shared_from_this(), std::move(group)));
}

// Handles both ticking and unticking. With the pointer elsewhere, as when the keyboard is used,
// the refresh() at the end can move the row to its new section at once; otherwise the row stays
// under the pointer for now.
void GroupEditorSheet::memberTicked(const Uuid& id, bool checked) {
    editor_->setMember(id, checked);
    if (pointerRestsOn(list_)) {
        // The arrows on screen hold the positions from when they were built. With A, B and C
        // selected, unticking A can move B and C up one place, and B's arrow would then move C, so
        // the arrows are disabled until the rebuild.
        for (QWidget* arrow : listContent_->findChildren<QToolButton*>()) arrow->setEnabled(false);
        // Starts the waiting that makes the refresh() below leave the rows alone while it still
        // updates the title, the error and the buttons.
        settle_->await();
    }
    refresh();
}

void GroupEditorSheet::scheduleRefresh() {
    refreshLater_.schedule();
}

// Replaces the whole list with a new container instead of changing single rows, so no row keeps a
// handler with an outdated position.
void GroupEditorSheet::rebuildList(const GroupEditor::Presentation& p) {
    if (listContent_) {
        // A row's own checkbox may be the sender of this change: delete the rows later.
        listContent_->hide();
        listContent_->deleteLater();
    }
    listContent_ = new QWidget;
    listContent_->setObjectName(QStringLiteral("memberRows"));
    auto* rows = new QVBoxLayout(listContent_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    const QColor secondary = secondaryLabel(palette());

    auto sectionHeader = [&](const char* text, const char* name) {
        auto* header = plainTextLabel(QString::fromUtf8(text));
        header->setObjectName(QString::fromUtf8(name));
        header->setFont(sheetFont(font(), 11.0 / 13.0, QFont::DemiBold));
        header->setContentsMargins(0, 8, 0, 4);
        setSheetTextColor(header, secondary);
        rows->addWidget(header);
    };

    if (!p.selected.empty()) {
        sectionHeader("Selected shares · mount order", "selectedHeader");
        for (const GroupEditor::SelectedRow& row : p.selected) {
            auto* line = new QWidget;
            line->setObjectName(QStringLiteral("selectedRow"));
            auto* layout = new QHBoxLayout(line);
            layout->setContentsMargins(0, 4, 0, 4);
            auto* box = new QCheckBox(buttonText(row.name));
            box->setObjectName(QStringLiteral("member"));
            box->setChecked(true);
            // Copied for the handler; row belongs to a presentation that ends with the calling
            // refresh().
            const Uuid id = row.id;
            connect(box, &QCheckBox::clicked, this,
                    [this, id](bool checked) { memberTicked(id, checked); });
            layout->addWidget(box);
            layout->addStretch(1);
            // The place at build time. It holds until the order or the membership changes, and
            // either leads to a rebuild.
            const std::size_t position = row.position;
            // Each tuple describes one arrow, the last value being the step passed to move(): -1
            // for up and +1 for down. The help texts go in as pointers to avoid copying the
            // strings.
            for (const auto& [symbol, objectName, help, enabled, offset] :
                 {std::tuple{"chevron.up", "moveUp", &row.moveUpHelp, row.canMoveUp, -1},
                  std::tuple{"chevron.down", "moveDown", &row.moveDownHelp, row.canMoveDown, +1}}) {
                auto* arrow = new QToolButton;
                arrow->setObjectName(QString::fromUtf8(objectName));
                arrow->setAutoRaise(true);
                arrow->setIcon(arrowIcon(symbol, palette()));
                // A tooltip guesses whether its text is markup. The conversion escapes it, so
                // characters such as "<" appear as written.
                arrow->setToolTip(Qt::convertFromPlainText(groupText(*help)));
                arrow->setAccessibleName(groupText(*help));
                // A palette change can rebuild the list while the pointer still rests on it; the
                // new arrows then stay disabled until it leaves.
                arrow->setEnabled(enabled && !settle_->waiting());
                // A plain copy for the lambda, since structured bindings cannot be captured before
                // C++20.
                const int by = offset;
                connect(arrow, &QToolButton::clicked, this, [this, position, by] {
                    editor_->move(position, by);
                    refresh();
                });
                layout->addWidget(arrow);
            }
            rows->addWidget(line);
        }
    }

    if (!p.available.empty()) {
        sectionHeader("Available shares", "availableHeader");
        for (const GroupEditor::AvailableRow& row : p.available) {
            auto* line = new QWidget;
            line->setObjectName(QStringLiteral("availableRow"));
            auto* layout = new QVBoxLayout(line);
            layout->setContentsMargins(0, 4, 0, 4);
            layout->setSpacing(4);
            auto* box = new QCheckBox(buttonText(row.name));
            box->setObjectName(QStringLiteral("member"));
            box->setChecked(false);
            const Uuid id = row.id;
            connect(box, &QCheckBox::clicked, this,
                    [this, id](bool checked) { memberTicked(id, checked); });
            layout->addWidget(box);
            if (row.alsoIn) {
                auto* also = plainTextLabel(groupText(*row.alsoIn));
                also->setObjectName(QStringLiteral("alsoIn"));
                also->setFont(sheetFont(font(), 10.0 / 13.0));
                // Lines the text up with the checkbox's label instead of its box: an indicator of
                // 16 pixels and a spacing of 6 give an indent of 22. Both come from the style, so
                // the indent follows the platform.
                also->setContentsMargins(
                    box->style()->pixelMetric(QStyle::PM_IndicatorWidth) +
                        box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing),
                    0, 0, 0);
                setSheetTextColor(also, secondary);
                layout->addWidget(also);
            }
            rows->addWidget(line);
        }
    }

    if (p.showsHint) {
        auto* hint = plainTextLabel(QString::fromUtf8(emptyLibraryHint));
        hint->setObjectName(QStringLiteral("hint"));
        hint->setWordWrap(true);
        hint->setContentsMargins(0, 8, 0, 8);
        setSheetTextColor(hint, secondary);
        rows->addWidget(hint);
    }

    // Position 0 lies above the old container, which stays in the layout until it is deleted, and
    // above the final stretch.
    listLayout_->insertWidget(0, listContent_);
    // A layout shows a widget added to a visible parent only on the next turn; show it now so
    // that the old and the new rows never stand side by side.
    listContent_->show();
}

void GroupEditorSheet::refresh() {
    const GroupEditor::Presentation p = editor_->present(model_.library.value());
    setWindowTitle(groupText(p.title));
    title_->setText(groupText(p.title));
    // Rows ticked under the pointer keep their places until it leaves the list.
    const bool settled = !settle_->waiting();
    // A cleared listBuilt_ rebuilds even while waiting, as a palette change needs. Otherwise the
    // list is rebuilt only when settled and different, so typing a name does not replace the rows.
    if (!listBuilt_ || (settled && (p.selected != shownSelected_ ||
                                    p.available != shownAvailable_ || p.showsHint != shownHint_))) {
        rebuildList(p);
        // Kept as the basis for the next comparison. While the pointer rests on the list they go
        // on describing the rows on screen, not the editor's newer state.
        shownSelected_ = p.selected;
        shownAvailable_ = p.available;
        shownHint_ = p.showsHint;
        listBuilt_ = true;
    }
    list_->setEnabled(p.listEnabled);
    // Without an error the text is emptied and the line hidden, so it takes no room in the column.
    error_->setText(p.error ? groupText(*p.error) : QString());
    error_->setVisible(p.error.has_value());
    cancel_->setEnabled(p.cancelEnabled);
    save_->setEnabled(p.saveEnabled);
}

}  // namespace drivlet::ui
