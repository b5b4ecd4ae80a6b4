/*
 * Shows the shares found in a file and lets the user adjust and import them, with one controller
 * holding all the state. Buttons, check boxes and the table and card views write to that
 * controller, and its changed signal queues a single refresh(), which rewrites the widgets, the
 * sheet's size and the popovers from what the controller now says. Nothing is patched piecemeal,
 * so a new control needs a call to the controller and a line in refresh(). While the controller is
 * saving, input is disabled and the sheet refuses to close; its dismissed signal ends the dialog
 * as accepted.
 */
#include "ui/transfer/qt/import_editor_sheet.hpp"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "model/app_model.hpp"
#include "ui/common/qt/drivlet_palette.hpp"
#include "ui/common/qt/info_control.hpp"
#include "ui/common/qt/info_label.hpp"
#include "ui/common/qt/symbol_icon.hpp"
#include "ui/transfer/qt/import_cards_view.hpp"
#include "ui/transfer/qt/import_popups.hpp"
#include "ui/transfer/qt/import_table_delegate.hpp"
#include "ui/transfer/qt/import_table_model.hpp"

namespace drivlet::ui {

namespace {

const QColor importOrange(0xE0, 0x7B, 0x00);
const QColor red(0xD7, 0x26, 0x1E);

// clang-format off
constexpr const char* titleHelp = "Review each share before importing. Enter a password or use one included in the file. Reusing a saved password for a different server or account requires your approval.";
constexpr const char* preserveHelp = "When on, use file groups and member order unless a row has custom destinations. When off, new shares are ungrouped and replacements keep their current groups unless reassigned.";
constexpr const char* reconnectionHelp = "When off, replacements keep their setting and new shares start with reconnection off.";
constexpr const char* attentionHelp = "Rename this share or choose a custom location before importing.";
// clang-format on

QLabel* importLabel(const QString& text, QWidget* parent) {
    // Left to itself a QLabel guesses the format, and text from the file that looks like markup
    // would be rendered as rich text. Plain text shows it literally.
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Works on a copy of the widget's palette, so every role but WindowText keeps its present colour.
void colour(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// Scales the font the widget has at the time of the call, so calling it twice multiplies: 10
// points at 1.4 give 14. It expects a font sized in points, since pointSizeF() returns -1 for one
// sized in pixels.
void scaleFont(QWidget* widget, double scale, std::optional<QFont::Weight> weight = {}) {
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    if (weight) font.setWeight(*weight);
    widget->setFont(font);
}

}  // namespace

// The table model and the card view get this same controller, so an edit in one presentation is
// there when the user switches. refresh() touches nearly every member, so it may run only after
// all widgets exist, at the end.
ImportEditorSheet::ImportEditorSheet(std::shared_ptr<AppModel> model, ImportPreview preview,
                                     QWidget* parent)
    : QDialog(parent),
      controller_(ImportEditorController::make(std::move(model), std::move(preview))) {
    setObjectName(QStringLiteral("importEditor"));
    setWindowTitle(QStringLiteral("Import Shares"));
    setWindowModality(Qt::WindowModal);
    // The sheet deletes itself once closed, so it must be created with new and callers must not
    // keep a plain pointer past that.
    setAttribute(Qt::WA_DeleteOnClose);
    // A dialog is a window of its own and would otherwise not take over later palette and font
    // changes from its parent window.
    setAttribute(Qt::WA_WindowPropagation);
    applyDrivletAccent(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Header.
    auto* header = new QWidget(this);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(22, 18, 22, 12);
    headerLayout->setSpacing(10);
    auto* titleRow = new QHBoxLayout();
    auto* title =
        new InfoLabel(QStringLiteral("Import Shares"), QString::fromUtf8(titleHelp), header);
    title->setObjectName(QStringLiteral("importTitle"));
    title->label()->setTextFormat(Qt::PlainText);
    scaleFont(title->label(), 1.4, QFont::DemiBold);
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    titleRow->addWidget(importLabel(QStringLiteral("View"), header));
    auto* picker = new QWidget(header);
    picker->setObjectName(QStringLiteral("importViewPicker"));
    picker->setFixedWidth(180);
    auto* pickerLayout = new QHBoxLayout(picker);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    pickerLayout->setSpacing(0);
    tableButton_ = new QPushButton(QStringLiteral("Table"), picker);
    tableButton_->setObjectName(QStringLiteral("importViewTable"));
    cardsButton_ = new QPushButton(QStringLiteral("Cards"), picker);
    cardsButton_->setObjectName(QStringLiteral("importViewCards"));
    // A button group is exclusive by default: checking one segment unchecks the other, and a click
    // on the checked one leaves it checked.
    auto* group = new QButtonGroup(picker);
    for (QPushButton* button : {tableButton_, cardsButton_}) {
        button->setCheckable(true);
        showChosenSegment(button);
        button->setAutoDefault(false);
        group->addButton(button);
        pickerLayout->addWidget(button);
    }
    // clicked comes from the user alone, not from setChecked(), so refresh() can set the segments
    // without calling back into the controller.
    connect(tableButton_, &QPushButton::clicked, this,
            [this] { controller_->setPresentation(ImportPresentationMode::table); });
    connect(cardsButton_, &QPushButton::clicked, this,
            [this] { controller_->setPresentation(ImportPresentationMode::cards); });
    titleRow->addWidget(picker);
    headerLayout->addLayout(titleRow);

    options_ = new QWidget(header);
    auto* optionsLayout = new QHBoxLayout(options_);
    optionsLayout->setContentsMargins(0, 0, 0, 0);
    optionsLayout->setSpacing(28);
    preserveGroups_ = new QCheckBox(QStringLiteral("Preserve groups from file"));
    preserveGroups_->setObjectName(QStringLiteral("importPreserveGroups"));
    preserveGroups_->setAccessibleName(preserveGroups_->text());
    useReconnection_ = new QCheckBox(QStringLiteral("Use reconnection settings from file"));
    useReconnection_->setObjectName(QStringLiteral("importUseReconnection"));
    useReconnection_->setAccessibleName(useReconnection_->text());
    optionsLayout->addWidget(new InfoControl(
        preserveGroups_->text(), QString::fromUtf8(preserveHelp), preserveGroups_, options_));
    optionsLayout->addWidget(new InfoControl(
        useReconnection_->text(), QString::fromUtf8(reconnectionHelp), useReconnection_, options_));
    optionsLayout->addStretch(1);
    // toggled also fires on setChecked(), unlike clicked above, which is why refresh() blocks the
    // signals of both boxes while it sets them.
    connect(preserveGroups_, &QCheckBox::toggled, this,
            [this](bool on) { controller_->setPreserveGroups(on); });
    connect(useReconnection_, &QCheckBox::toggled, this,
            [this](bool on) { controller_->setUseReconnectionSettings(on); });
    headerLayout->addWidget(options_);
    layout->addWidget(header);

    // Content.
    content_ = new QStackedWidget(this);
    // Read once, here; refresh() merely decides whether this page is shown.
    emptyText_ = importLabel(QString::fromStdString(controller_->emptyFileText()), content_);
    emptyText_->setObjectName(QStringLiteral("importEmptyText"));
    emptyText_->setAlignment(Qt::AlignCenter);
    content_->addWidget(emptyText_);

    table_ = new QTableView(content_);
    table_->setObjectName(QStringLiteral("importTable"));
    // A view does not take ownership of its model or delegate, so both are given the table as
    // parent and go away with it.
    tableModel_ = new ImportTableModel(controller_, table_);
    table_->setModel(tableModel_);
    table_->setItemDelegate(new ImportTableDelegate(table_));
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    // Clicks still open editors: the delegate's editorEvent() decides which part of a cell was hit
    // and calls edit() itself.
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setAlternatingRowColors(false);
    table_->setShowGrid(false);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    // Fixed heights: measuring every row of a large file would take most of a second.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Must equal rowHeight in the delegate, whose paint rectangles are laid out for rows 34 high.
    // With fixed sections the view does not ask for size hints to correct a difference.
    table_->verticalHeader()->setDefaultSectionSize(34);
    table_->horizontalHeader()->setMinimumSectionSize(42);
    // Starting widths for the time before the first resize of the viewport, when eventFilter()
    // spreads the columns over the real width.
    for (int column = 0; column < ImportTableModel::columnCount_; ++column) {
        table_->horizontalHeader()->resizeSection(column,
                                                  importColumnWidth(column, table_->fontMetrics()));
        table_->horizontalHeader()->setSectionResizeMode(column, QHeaderView::Fixed);
    }
    // The columns take the table's width between them, so that none runs past its edge.
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport is watched rather than the table because its width leaves out the vertical
    // scroll bar, so the columns also adapt when that bar appears or goes.
    table_->viewport()->installEventFilter(this);
    content_->addWidget(table_);

    cards_ = new ImportCardsView(controller_, content_);
    content_->addWidget(cards_);
    layout->addWidget(content_, 1);

    error_ = importLabel({}, this);
    error_->setObjectName(QStringLiteral("importError"));
    error_->setWordWrap(true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error_->setContentsMargins(22, 12, 22, 12);
    colour(error_, red);
    layout->addWidget(error_);

    conflict_ = importLabel({}, this);
    conflict_->setObjectName(QStringLiteral("importConflict"));
    conflict_->setWordWrap(true);
    conflict_->setContentsMargins(22, 0, 22, 8);
    scaleFont(conflict_, 0.85);
    colour(conflict_, red);
    layout->addWidget(conflict_);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    // Footer.
    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(18, 18, 18, 18);
    count_ = importLabel({}, this);
    count_->setObjectName(QStringLiteral("importCount"));
    scaleFont(count_, 0.85);
    colour(count_, secondaryLabel(palette()));
    footer->addWidget(count_);
    attention_ = new QWidget(this);
    attention_->setObjectName(QStringLiteral("importAttention"));
    // Turning the text into rich text lets the tooltip wrap; a plain one would stay on a single
    // long line.
    attention_->setToolTip(Qt::convertFromPlainText(QString::fromUtf8(attentionHelp)));
    auto* attentionLayout = new QHBoxLayout(attention_);
    attentionLayout->setContentsMargins(8, 0, 0, 0);
    auto* attentionSymbol = new QLabel(attention_);
    attentionSymbol->setPixmap(
        SymbolIcon::icon("exclamationmark.triangle.fill", importOrange, 14).pixmap(14));
    attentionText_ = importLabel({}, attention_);
    attentionText_->setObjectName(QStringLiteral("importAttentionText"));
    scaleFont(attentionText_, 0.85);
    colour(attentionText_, importOrange);
    attentionLayout->addWidget(attentionSymbol);
    attentionLayout->addWidget(attentionText_);
    footer->addWidget(attention_);
    footer->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("importCancel"));
    // In a dialog a focused auto-default button takes over the Enter key. With this off, here and
    // on the segments of the picker, Enter stays with Import.
    cancel_->setAutoDefault(false);
    import_ = new QPushButton(QStringLiteral("Import"), this);
    import_->setObjectName(QStringLiteral("importButton"));
    import_->setDefault(true);
    applyDrivletPrimaryAction(import_);
    footer->addWidget(cancel_);
    footer->addWidget(import_);
    layout->addLayout(footer);
    // Goes through the override below, so a click cannot cancel an import that is being saved.
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    connect(import_, &QPushButton::clicked, this, [this] { controller_->runImport(); });

    changed_ = controller_->changed.connect([this] {
        // Several changes of one edit redraw once, on the next turn.
        if (refreshPosted_) return;
        refreshPosted_ = true;
        // With the sheet as context, Qt drops the queued call if the sheet is destroyed first.
        // Three signals in one turn give one refresh: the first posts it and the other two return
        // at the flag.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before refreshing, because refresh() can itself change the controller,
                // as when a closing popover clears its index. Cleared afterwards, the flag would
                // swallow that signal and leave the sheet out of date.
                refreshPosted_ = false;
                refresh();
            },
            Qt::QueuedConnection);
    });
    // done() does not pass through reject(), so the check for saving there cannot hold up this
    // close.
    dismissed_ = controller_->dismissed.connect([this] { done(QDialog::Accepted); });
    // Called directly, not queued, so that the sheet has its content and size before it is first
    // shown.
    refresh();
}

// Both callbacks capture this, while the controller can outlive this body: the views and popovers
// share it and, as child widgets, are destroyed later. Disconnecting here keeps a late signal from
// reaching a half-destroyed sheet.
ImportEditorSheet::~ImportEditorSheet() {
    changed_.disconnect();
    dismissed_.disconnect();
}

// Escape and the Cancel button both end up here.
void ImportEditorSheet::reject() {
    if (controller_->saving()) return;
    QDialog::reject();
}

// Handles the window's own close button. An ignored event leaves the sheet open and, given
// WA_DeleteOnClose, alive until the save is over.
void ImportEditorSheet::closeEvent(QCloseEvent* event) {
    if (controller_->saving()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// By the time a resize event is delivered the viewport already has its new width, so it can be
// measured here. Resizing the sections cannot set off another round, as the horizontal scroll bar
// is always off. The event is then passed on, and the table still handles it.
bool ImportEditorSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == table_->viewport() && event->type() == QEvent::Resize) {
        const std::vector<int> widths =
            importColumnWidths(table_->viewport()->width(), table_->fontMetrics());
        for (int column = 0; column < static_cast<int>(widths.size()); ++column)
            table_->horizontalHeader()->resizeSection(column, widths[column]);
    }
    return QDialog::eventFilter(watched, event);
}

// Reads everything afresh from the controller, so it may run at any time and as often as needed.
// Popovers come last because their position depends on the page and size set before.
void ImportEditorSheet::refresh() {
    const ImportEditorController& c = *controller_;
    const ImportPreview& preview = c.preview();
    const ImportReview& review = c.review();
    const bool saving = c.saving();
    const bool cards = c.presentation() == ImportPresentationMode::cards;

    tableButton_->setChecked(!cards);
    cardsButton_->setChecked(cards);
    // Disabling the container disables both segments at once. With no rows there is nothing to
    // present either way, so the choice is off then too.
    tableButton_->parentWidget()->setEnabled(!preview.rows.empty() && !saving);
    options_->setEnabled(!saving);
    {
        // Without the blockers setChecked() would emit toggled and send the value straight back to
        // the controller as if the user had changed it.
        const QSignalBlocker a(preserveGroups_);
        const QSignalBlocker b(useReconnection_);
        preserveGroups_->setChecked(preview.preserveGroups);
        useReconnection_->setChecked(preview.useReconnectionSettings);
    }
    content_->setEnabled(!saving);
    if (preview.rows.empty()) {
        content_->setCurrentWidget(emptyText_);
    } else {
        // The two views have different pointer types; casting one to QWidget* gives the
        // conditional a common type.
        content_->setCurrentWidget(cards ? static_cast<QWidget*>(cards_) : table_);
    }

    // The label is hidden when there is no error, so its margins take no room in the layout. The
    // conflict line works the same way.
    error_->setVisible(c.error().has_value());
    error_->setText(QString::fromStdString(c.error().value_or(std::string())));
    const auto conflict = review.mountAtConflictMessage(preview);
    conflict_->setVisible(conflict.has_value());
    conflict_->setText(QString::fromStdString(conflict.value_or(std::string())));

    count_->setText(QString::fromStdString(c.selectedCountText()));
    const auto attention = attentionSummary(review.unusableDefaultFolderCount(preview));
    attention_->setVisible(attention.has_value());
    attentionText_->setText(QString::fromStdString(attention.value_or(std::string())));
    cancel_->setEnabled(!saving);
    import_->setEnabled(c.canImport());

    // The screen of the window the sheet opens over: before it is shown, the sheet's own is
    // only a guess.
    const QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : this->screen();
    // A parent may report no screen. If there is no primary screen either, available stays empty
    // and importSheetSize() has to do without a limit.
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    std::optional<ImportSheetSize> available;
    if (screen != nullptr) {
        const QRect area = screen->availableGeometry();
        available = ImportSheetSize{area.width(), area.height()};
    }
    const ImportSheetSize size = importSheetSize(c.presentation(), available);
    // A fixed size keeps the user from resizing the sheet. When the presentation changes, the new
    // size reaches the table through its viewport's resize event.
    setFixedSize(size.width, size.height);
    syncPopups();
}

// Returns global coordinates. Although const, it scrolls the row into view first: an off-screen
// cell would give a position outside the table, and a card exists only while its row is in view.
QRect ImportEditorSheet::anchorFor(std::size_t index, bool mountAt) const {
    if (controller_->presentation() == ImportPresentationMode::table) {
        const QModelIndex cell =
            tableModel_->index(static_cast<int>(index), mountAt ? ImportTableModel::mountLocation
                                                                : ImportTableModel::password);
        table_->scrollTo(cell);
        QRect rect = table_->visualRect(cell);
        // The delegate paints and hit-tests with the same rectangle, so the popover hangs exactly
        // under the control that was clicked.
        const QRect button =
            ImportTableDelegate::trailingRect(rect, cell.column(), table_->fontMetrics());
        return QRect(table_->viewport()->mapToGlobal(button.topLeft()), button.size());
    }
    cards_->scrollToRow(index);
    if (ImportCard* card = cards_->card(index)) {
        QWidget* button = mountAt ? static_cast<QWidget*>(card->mountAtButton())
                                  : static_cast<QWidget*>(card->reviewButton());
        // A card need not have both buttons, so a missing one falls through to the centre of the
        // sheet.
        if (button != nullptr) return QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
    }
    // For a sheet of 800 by 600 this is the point 400, 300 as a one-pixel rectangle, so the
    // popover still opens somewhere sensible.
    return QRect(mapToGlobal(QPoint(width() / 2, height() / 2)), QSize(1, 1));
}

// Makes the popovers match the controller's two indices: first close one that belongs to another
// row or to none, then open the one asked for. Clicks elsewhere only set an index and leave the
// rest to this.
void ImportEditorSheet::syncPopups() {
    const auto mountAt = controller_->editingMountAtIndex();
    if (mountAtPopup_ && mountAtPopup_->isVisible() &&
        (!mountAt || mountAtPopup_->index() != *mountAt)) {
        // Closing runs the popup's hideEvent(), which clears the index only if it still names that
        // popup's row. So when the index moves from row 2 to row 5, closing the popup of row 2
        // leaves 5 in place and the next block opens it.
        mountAtPopup_->close();
    }
    // Visibility is tested as well as the pointer, because a closed popup exists until its
    // deferred deletion; the QPointer turns null only then.
    if (mountAt && !(mountAtPopup_ && mountAtPopup_->isVisible())) {
        mountAtPopup_ = new ImportMountAtPopup(controller_, *mountAt, this);
        mountAtPopup_->move(anchorFor(*mountAt, true).bottomLeft());
        mountAtPopup_->show();
    }
    const auto reviewing = controller_->reviewingIndex();
    if (reusePopup_ && reusePopup_->isVisible() &&
        (!reviewing || reusePopup_->index() != *reviewing)) {
        reusePopup_->close();
    }
    // Without a candidate the popup's constructor would find nothing to review and close itself
    // before it was ever shown, so it is not created.
    if (reviewing && !(reusePopup_ && reusePopup_->isVisible()) &&
        controller_->review().reuseCandidate(controller_->preview(), *reviewing) != nullptr) {
        reusePopup_ = new ImportReuseReviewPopup(controller_, *reviewing, this);
        reusePopup_->move(anchorFor(*reviewing, false).bottomLeft());
        reusePopup_->show();
    }
}

}  // namespace drivlet::ui
