/*
 * Shows the rows of an import as a scrolling column of cards, one per row, with real widgets only
 * for the rows in view. The view scrolls by row rather than by pixel: its layout pass starts at
 * the scroll bar's row, creates or reuses cards until the viewport is full and drops the rest.
 * Each card reads its row from the shared controller and sends edits straight back to it. The
 * controller's change signals then make the cards refresh and the view lay out again. Nothing the
 * user enters is kept only in a card, so dropping one loses no edit.
 */
#include "ui/transfer/qt/import_cards_view.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "mount/routes/finder_name_support.hpp"
#include "ui/common/qt/drivlet_palette.hpp"
#include "ui/common/qt/form_wheel.hpp"
#include "ui/common/qt/symbol_icon.hpp"
#include "ui/transfer/import_row_presentation.hpp"
#include "ui/transfer/qt/import_table_delegate.hpp"

namespace drivlet::ui {

namespace {

const QColor orange(0xE0, 0x7B, 0x00);


// Reads the bytes as UTF-8, which is what fromStdString expects.
QString qtext(const std::string& s) {
    return QString::fromStdString(s);
}

// A given color wins over the secondary flag, and with neither the label keeps its inherited
// palette. The text is fixed to plain text because a QLabel otherwise guesses, and a share or file
// name that looks like markup would be rendered as such.
QLabel* label(const QString& text, QWidget* parent, double scale = 1.0, bool secondary = false,
              std::optional<QColor> color = std::nullopt) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    if (scale != 1.0) {
        QFont font = l->font();
        font.setPointSizeF(font.pointSizeF() * scale);
        l->setFont(font);
    }
    if (secondary || color) {
        QPalette palette = l->palette();
        palette.setColor(QPalette::WindowText, color.value_or(secondaryLabel(palette)));
        l->setPalette(palette);
    }
    return l;
}

// The symbol is drawn once into a 14 by 14 pixmap, so its color is fixed here and does not follow
// a later palette change.
QWidget* symbolLabel(const char* symbol, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setPixmap(SymbolIcon::icon(symbol, color, 14).pixmap(14, 14));
    return l;
}

// Sums up which lines and controls a card needs, not the values in them. Equal shapes let
// refresh() keep the widgets, a different one makes it rebuild. For example, action "new" with a
// Finder name, an editable folder, a password status numbered 2 and no replacement choices gives
// "newF---E20". A new condition in build() that adds or removes a widget needs its mark here too.
std::string shapeOf(const ImportRowPresentation& p) {
    std::string shape = p.actionWord;
    shape += p.finderName ? "F" : "-";
    shape += p.conflictNames.empty() ? "-" : "C";
    shape += p.unusableFolder ? "U" : "-";
    shape += p.guest ? "G" : "-";
    shape += p.folderEditable ? "E" : "-";
    shape += std::to_string(static_cast<int>(p.passwordStatus));
    // The number of choices counts as shape because the target box is filled only in build().
    shape += std::to_string(p.replacementChoices.size());
    return shape;
}

// setText moves the cursor to the end and drops the selection even when the text is equal, so the
// comparison is what lets a user type in the middle of a field while each keystroke comes back
// through the controller.
void setTextKeepingCursor(QLineEdit* field, const QString& text) {
    if (field->text() != text) field->setText(text);
}

}  // namespace

// The layout must exist before refresh() is called, as build() adds the body to it. The row index
// stays the same for the card's whole life, so a card always shows whatever the controller now
// holds at that position.
ImportCard::ImportCard(std::shared_ptr<ImportEditorController> controller, std::size_t index,
                       QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)), index_(index) {
    setObjectName(QStringLiteral("importCard%1").arg(index));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 9, 12, 9);
    refresh();
}

// Brings the card in line with the controller, either by a full rebuild or by changing values in
// place. The fields in the second path are looked up by object name, and a line this shape does
// not have is simply not found and skipped, so the names here and in build() must match.
void ImportCard::refresh() {
    const ImportRowPresentation p =
        presentImportRow(controller_->preview(), controller_->review(), index_);
    const std::string shape = shapeOf(p);
    // The null check covers the first call from the constructor, when there is no body yet to
    // update.
    if (shape != shape_ || body_ == nullptr) {
        shape_ = shape;
        build();
        return;
    }
    // Same lines: update the values in place (a field being typed in keeps its cursor).
    if (auto* name = body_->findChild<QLineEdit*>(QStringLiteral("importCardName"))) {
        setTextKeepingCursor(name, qtext(p.nameText));
    }
    if (auto* folder = body_->findChild<QLineEdit*>(QStringLiteral("importCardFolder"))) {
        setTextKeepingCursor(folder, qtext(p.folderText));
        folder->setToolTip(Qt::convertFromPlainText(qtext(p.mountHelp)));
    }
    if (auto* mount = body_->findChild<QLabel*>(QStringLiteral("importCardMountText"))) {
        mount->setText(qtext(p.mountText));
        mount->setToolTip(Qt::convertFromPlainText(qtext(p.mountHelp)));
    }
    if (auto* groups = body_->findChild<QLabel*>(QStringLiteral("importCardGroupsSummary"))) {
        groups->setText(qtext("Destination groups: " + p.groupsSummary));
    }
    if (auto* custom = body_->findChild<QLabel*>(QStringLiteral("importCardGroupsSource"))) {
        custom->setText(p.hasDestinationOverride
                            ? QStringLiteral("Custom destinations")
                            : QStringLiteral("Follows Preserve groups default"));
    }
    // The button carries the same summary as the label, but a button reads an ampersand as a
    // shortcut mark, so its text is escaped and the label's is not.
    if (auto* menu = body_->findChild<QToolButton*>(QStringLiteral("importCardGroups"))) {
        menu->setText(escapedMnemonic(qtext(p.groupsSummary)));
    }
    if (auto* target = body_->findChild<QComboBox*>(QStringLiteral("importCardTarget"))) {
        // Keeps currentIndexChanged quiet while the box follows the model. The handler set in
        // build() listens to activated, which Qt sends only for a choice made by the user.
        const QSignalBlocker blocker(target);
        for (int i = 0; i < target->count(); ++i) {
            if (target->itemData(i).toString() == QString::fromStdString(p.targetID.text())) {
                target->setCurrentIndex(i);
            }
        }
    }
    if (auto* password = body_->findChild<QLineEdit*>(QStringLiteral("importCardPassword"))) {
        const ImportRow& row = controller_->preview().rows[index_];
        // A row without its own password gets an empty field, which lets the placeholder set in
        // build() show through.
        setTextKeepingCursor(password, row.passwordOverride
                                           ? QString::fromStdString(row.passwordOverride->reveal())
                                           : QString());
    }
    if (reviewButton_) {
        const ImportPasswordStatusTexts texts = passwordStatusTexts(p.passwordStatus);
        reviewButton_->setText(qtext(texts.title));
    }
}

// Replaces all of the card's lines with new ones made from the row's current state. The card
// itself and its outer layout stay, so the view's pointer to it remains valid.
void ImportCard::build() {
    // The old lines may be inside the signal that asked for the rebuild: let them go later.
    if (body_ != nullptr) {
        // Deletion waits for the event loop, so the old body is hidden and taken out of the layout
        // now. Otherwise it would still take up room beside the new one.
        body_->hide();
        layout()->removeWidget(body_);
        body_->deleteLater();
    }
    // Both buttons belong to the old body and die with it. They are cleared first because the new
    // shape may have neither, and refresh() tests the review button before using it.
    reviewButton_ = nullptr;
    mountAtButton_ = nullptr;
    const ImportRowPresentation p =
        presentImportRow(controller_->preview(), controller_->review(), index_);
    // The handlers below capture the plain pointer and the row number. The card is their context
    // object and shares ownership of the controller, so they are disconnected no later than the
    // card's own end.
    ImportEditorController* controller = controller_.get();
    const std::size_t row = index_;
    body_ = new QWidget(this);
    layout()->addWidget(body_);
    auto* lines = new QVBoxLayout(body_);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(10);
    const auto hbox = [&] {
        auto* line = new QHBoxLayout();
        lines->addLayout(line);
        return line;
    };

    // Header: the include box under the file's name, the action picker.
    auto* header = hbox();
    auto* include = new QCheckBox(escapedMnemonic(qtext(p.fileName)), body_);
    include->setObjectName(QStringLiteral("importCardInclude"));
    QFont medium = include->font();
    medium.setWeight(QFont::Medium);
    include->setFont(medium);
    include->setChecked(p.included);
    // Unlike activated and textEdited, toggled also fires for changes made in code. Connecting
    // after setChecked keeps the initial state from being sent to the controller as an edit.
    connect(include, &QCheckBox::toggled, this,
            [controller, row](bool on) { controller->setIncluded(row, on); });
    header->addWidget(include);
    header->addStretch(1);
    auto* action = new QComboBox(body_);
    action->setObjectName(QStringLiteral("importCardAction"));
    action->setAccessibleName(QStringLiteral("Action"));
    action->setFixedWidth(115);
    action->addItem(QStringLiteral("Skip"), QStringLiteral("skip"));
    action->addItem(QStringLiteral("New"), QStringLiteral("new"));
    // The item data holds the word the controller understands, apart from the visible text. The
    // current item is found by that word, so leaving out Replace does not upset the selection.
    if (p.offersReplace) action->addItem(QStringLiteral("Replace"), QStringLiteral("replace"));
    action->setCurrentIndex(action->findData(qtext(p.actionWord)));
    connect(action, &QComboBox::activated, this, [controller, row, action](int i) {
        controller->chooseRowAction(row, action->itemData(i).toString().toStdString());
    });
    header->addWidget(action);
    scrollFormOnWheel(action);

    const ImportRow& importRow = controller_->preview().rows[index_];
    lines->addWidget(label(qtext(importRow.source.server + " / " + importRow.source.shareName),
                           body_, 1.0, true));
    if (p.finderName) {
        lines->addWidget(label(qtext("Volume name: " + *p.finderName), body_, 0.85, true));
        // Said before the import, not first at the mount that refuses it.
        if (!FinderNameSupport::current().isSupported) {
            auto* warning = hbox();
            warning->addWidget(symbolLabel("exclamationmark.triangle.fill", orange, body_));
            auto* text = label(QString::fromUtf8(importVolumeNameUnusable), body_, 0.85, false, orange);
            text->setObjectName(QStringLiteral("importCardVolumeNameUnusable"));
            text->setWordWrap(true);
            warning->addWidget(text, 1);
        }
    }

    // Password.
    auto* passwordLine = hbox();
    passwordLine->addWidget(label(QStringLiteral("Password"), body_, 0.85, true));
    // A skipped row shows a dash and a guest row a short note. Only the remaining rows get a
    // field, and with it a review button or status symbol.
    if (p.skipped) {
        passwordLine->addWidget(label(QStringLiteral("\u2014"), body_, 0.85, true));
    } else if (p.guest) {
        auto* notNeeded = label(qtext(p.passwordPlaceholder), body_, 0.85, true);
        notNeeded->setToolTip(
            Qt::convertFromPlainText(QStringLiteral("Guest shares connect without a password.")));
        passwordLine->addWidget(notNeeded);
    } else {
        auto* field = new QLineEdit(body_);
        field->setObjectName(QStringLiteral("importCardPassword"));
        field->setEchoMode(QLineEdit::Password);
        field->setMaximumWidth(400);
        field->setPlaceholderText(qtext(p.passwordPlaceholder));
        field->setToolTip(Qt::convertFromPlainText(qtext(p.passwordHelp)));
        field->setAccessibleName(qtext("Password for " + p.fileName));
        if (importRow.passwordOverride) field->setText(qtext(importRow.passwordOverride->reveal()));
        // textEdited is sent for typing but not for setText, so refresh() can write into the field
        // without the value going round to the controller again.
        connect(field, &QLineEdit::textEdited, this, [controller, row](const QString& text) {
            controller->setPasswordText(row, SecretString(text.toStdString()));
        });
        passwordLine->addWidget(field);
        const ImportPasswordStatusTexts texts = passwordStatusTexts(p.passwordStatus);
        // These two statuses can be acted on, so they get a button with the title as its words. It
        // is orange while review is pending and muted once approved.
        if (p.passwordStatus == ImportPasswordStatus::review ||
            p.passwordStatus == ImportPasswordStatus::approved) {
            reviewButton_ = new QPushButton(qtext(texts.title), body_);
            reviewButton_->setObjectName(QStringLiteral("importCardReview"));
            reviewButton_->setToolTip(Qt::convertFromPlainText(qtext(texts.help)));
            reviewButton_->setAccessibleName(qtext(texts.accessibility));
            QPalette palette = reviewButton_->palette();
            palette.setColor(QPalette::ButtonText, p.passwordStatus == ImportPasswordStatus::review
                                                       ? orange
                                                       : secondaryLabel(palette));
            reviewButton_->setPalette(palette);
            connect(reviewButton_, &QPushButton::clicked, this,
                    [controller, row] { controller->setReviewingIndex(row); });
            passwordLine->addWidget(reviewButton_);
        } else if (p.passwordStatus != ImportPasswordStatus::none) {
            // For the remaining statuses the title is the name of a symbol, not text to read. The
            // words are in the tooltip and the accessible name.
            QWidget* symbol = symbolLabel(texts.title.c_str(), secondaryLabel(palette()), body_);
            symbol->setObjectName(QStringLiteral("importCardPasswordStatus"));
            symbol->setToolTip(Qt::convertFromPlainText(qtext(texts.help)));
            symbol->setAccessibleName(qtext(texts.accessibility));
            passwordLine->addWidget(symbol);
        }
    }
    passwordLine->addStretch(1);

    if (!importRow.conflictingShareIDs.empty()) {
        auto* conflicts = hbox();
        conflicts->addWidget(symbolLabel("exclamationmark.circle", orange, body_));
        std::string text = "Conflicts with ";
        for (std::size_t i = 0; i < p.conflictNames.size(); ++i) {
            // The separator goes before every name but the first, so names A and B give "Conflicts
            // with A, B".
            text += (i ? ", " : "") + p.conflictNames[i];
        }
        auto* names = label(qtext(text), body_, 0.85, false, orange);
        names->setObjectName(QStringLiteral("importCardConflicts"));
        conflicts->addWidget(names);
        conflicts->addStretch(1);
    }
    if (p.nameEditable) {
        auto* name = new QLineEdit(qtext(p.nameText), body_);
        name->setObjectName(QStringLiteral("importCardName"));
        name->setPlaceholderText(QStringLiteral("Name"));
        connect(name, &QLineEdit::textEdited, this, [controller, row](const QString& text) {
            controller->setAddActionText(row, ImportAddText::name, text.toStdString());
        });
        hbox()->addWidget(name);
    }
    if (p.unusableFolder) {
        auto* warning = hbox();
        warning->addWidget(symbolLabel("exclamationmark.triangle.fill", orange, body_));
        auto* text =
            label(QStringLiteral("Rename this share or choose a custom location before importing."),
                  body_, 0.85, false, orange);
        text->setWordWrap(true);
        warning->addWidget(text, 1);
    }
    if (!p.skipped) {
        auto* mount = hbox();
        mount->addWidget(label(QStringLiteral("Mount location"), body_, 1.0, true));
        // An editable location gets a field and any other only its text. The two have different
        // object names, and refresh() updates whichever one is present.
        if (p.folderEditable) {
            auto* folder = new QLineEdit(qtext(p.folderText), body_);
            folder->setObjectName(QStringLiteral("importCardFolder"));
            folder->setPlaceholderText(QStringLiteral("Mount folder"));
            folder->setToolTip(Qt::convertFromPlainText(qtext(p.mountHelp)));
            connect(folder, &QLineEdit::textEdited, this, [controller, row](const QString& text) {
                controller->setAddActionText(row, ImportAddText::folder, text.toStdString());
            });
            mount->addWidget(folder, 1);
        } else {
            auto* text = label(qtext(p.mountText), body_);
            text->setObjectName(QStringLiteral("importCardMountText"));
            text->setToolTip(Qt::convertFromPlainText(qtext(p.mountHelp)));
            mount->addWidget(text, 1);
        }
        mountAtButton_ = new QToolButton(body_);
        mountAtButton_->setObjectName(QStringLiteral("importCardMountAt"));
        mountAtButton_->setAutoRaise(true);
        mountAtButton_->setIcon(SymbolIcon::icon("ellipsis.circle", drivletAccent(palette())));
        mountAtButton_->setToolTip(QStringLiteral("Review or change Mount At destination"));
        connect(mountAtButton_, &QToolButton::clicked, this,
                [controller, row] { controller->setEditingMountAtIndex(row); });
        mount->addWidget(mountAtButton_);
    }
    if (p.replaces) {
        auto* replace = hbox();
        replace->addWidget(label(QStringLiteral("Replace"), body_, 1.0, true));
        auto* target = new QComboBox(body_);
        target->setObjectName(QStringLiteral("importCardTarget"));
        target->setToolTip(QStringLiteral("Choose the saved share to replace"));
        for (const ImportReplacementChoice& choice : p.replacementChoices) {
            // The id travels as text in the item data, the form in which refresh() compares it
            // with the row's target.
            target->addItem(qtext(choice.title), qtext(choice.id.text()));
            if (!choice.help.empty()) {
                target->setItemData(target->count() - 1, qtext(choice.help), Qt::ToolTipRole);
            }
            if (choice.id == p.targetID) target->setCurrentIndex(target->count() - 1);
        }
        connect(target, &QComboBox::activated, this, [controller, row, target](int i) {
            // The text is turned back into an id before use, and an item whose data does not parse
            // changes nothing.
            if (auto id = Uuid::parse(target->itemData(i).toString().toStdString())) {
                controller->setReplacementTarget(row, *id);
            }
        });
        replace->addWidget(target);
        scrollFormOnWheel(target);
        replace->addStretch(1);
    }
    if (!p.skipped) {
        auto* block = hbox();
        auto* captions = new QVBoxLayout();
        captions->setSpacing(2);
        auto* summary = label(qtext("Destination groups: " + p.groupsSummary), body_, 0.85);
        summary->setObjectName(QStringLiteral("importCardGroupsSummary"));
        summary->setWordWrap(true);
        auto* source =
            label(p.hasDestinationOverride ? QStringLiteral("Custom destinations")
                                           : QStringLiteral("Follows Preserve groups default"),
                  body_, 0.75, true);
        source->setObjectName(QStringLiteral("importCardGroupsSource"));
        captions->addWidget(summary);
        captions->addWidget(source);
        block->addLayout(captions, 1);
        auto* groups = new QToolButton(body_);
        groups->setObjectName(QStringLiteral("importCardGroups"));
        groups->setText(escapedMnemonic(qtext(p.groupsSummary)));
        groups->setToolTip(
            Qt::convertFromPlainText(qtext("Destination groups: " + p.groupsSummary)));
        groups->setAccessibleName(qtext("Destination groups for " + p.fileName));
        groups->setEnabled(p.groupsEnabled);
        groups->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(groups);
        // A menu is a window of its own and would not take over the font and palette of the button
        // it belongs to without this attribute.
        menu->setAttribute(Qt::WA_WindowPropagation);
        // The menu is filled each time it opens, from a presentation made at that moment.
        // Refreshing the card in place therefore never has to touch its entries.
        connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            menu->clear();
            fillGroupsMenu(menu, *controller_, index_,
                           presentImportRow(controller_->preview(), controller_->review(), index_));
        });
        groups->setMenu(menu);
        block->addWidget(groups);
    }
    body_->show();
    adjustSize();
}

// Creates no cards yet: the first ones come with the resize event Qt sends before the view is
// shown.
ImportCardsView::ImportCardsView(std::shared_ptr<ImportEditorController> controller,
                                 QWidget* parent)
    : QAbstractScrollArea(parent), controller_(std::move(controller)) {
    setObjectName(QStringLiteral("importCards"));
    // One scroll step is one row, and the last row may become the top one: 10 rows give the range
    // 0 to 9. The size is cast to int before 1 is taken away, so an empty import gives -1, raised
    // to 0, instead of a huge unsigned number.
    verticalScrollBar()->setRange(
        0, std::max(0, static_cast<int>(controller_->preview().rows.size()) - 1));
    verticalScrollBar()->setSingleStep(1);
    // A row out of view has no card and needs no work, since its card will read the controller
    // when it is created. The layout runs again because a rebuilt card may have a new height,
    // which moves all the cards below it.
    rowChanged_ = controller_->rowChanged.connect([this](std::size_t index) {
        if (auto* card = this->card(index)) {
            card->refresh();
            layoutCards();
        }
    });
    rowsChanged_ = controller_->rowsChanged.connect([this] {
        for (auto& [index, card] : cards_) card->refresh();
        layoutCards();
    });
}

// Null means that the row has no card at present, not that the row does not exist.
ImportCard* ImportCardsView::card(std::size_t index) const {
    const auto it = cards_.find(index);
    return it == cards_.end() ? nullptr : it->second;
}

// Puts the row at the top of the viewport. The scroll bar clamps a row past the end to its
// maximum, and a changed value leads through scrollContentsBy to a new layout.
void ImportCardsView::scrollToRow(std::size_t index) {
    verticalScrollBar()->setValue(static_cast<int>(index));
}

void ImportCardsView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    layoutCards();
}

// The distances count rows, not pixels, so the viewport is not shifted by them. The cards are
// placed afresh from the scroll bar's value instead.
void ImportCardsView::scrollContentsBy(int, int) {
    layoutCards();
}

// Places cards from the top row down until the viewport is full. With a viewport 300 high and
// cards of 120, they start at 0, 121 and 242. The next would start at 363, so three are shown, the
// last cut off at the bottom.
void ImportCardsView::layoutCards() {
    const std::size_t rows = controller_->preview().rows.size();
    const int width = viewport()->width();
    const int height = viewport()->height();
    std::map<std::size_t, ImportCard*> shown;
    int y = 0;
    int visible = 0;
    for (std::size_t index = static_cast<std::size_t>(verticalScrollBar()->value());
         index < rows && y < height; ++index) {
        ImportCard* card = this->card(index);
        if (card == nullptr) card = new ImportCard(controller_, index, viewport());
        // A card moves from the old map to the new one as it is placed, so whatever is left in
        // cards_ after the loop is out of view.
        cards_.erase(index);
        shown[index] = card;
        // Wrapped labels make a card's height depend on its width. Without any, heightForWidth
        // returns -1 and the size hint is used.
        const int cardHeight = card->heightForWidth(width) > 0 ? card->heightForWidth(width)
                                                               : card->sizeHint().height();
        card->setGeometry(0, y, width, cardHeight);
        card->show();
        y += cardHeight + 1;
        ++visible;
    }
    // Deletion is deferred because a layout can run inside a signal from a control on one of these
    // cards. A row scrolled back into view gets a new card.
    for (auto& [index, card] : cards_) card->deleteLater();
    cards_ = std::move(shown);
    // A page is the number of cards just placed, including one partly cut off, and at least 1 so
    // that paging still moves when nothing fits.
    verticalScrollBar()->setPageStep(std::max(1, visible));
}

}  // namespace drivlet::ui
