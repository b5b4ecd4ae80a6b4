/*
 * Draws the import table's cells without a widget per cell and turns clicks on them into
 * controller calls. paint() takes each row's presentation from the model and imitates check boxes,
 * pickers, fields and buttons through the style; editorEvent() then treats the same areas as live,
 * opening a menu, a popover or a line edit. trailingRect() and fieldRect() serve painting, hit
 * tests, editor placement and the sheet's popover anchors, so a change to them moves all of these
 * together. Open editors send each key press to the controller, and nothing is committed when they
 * close.
 */
#include "ui/transfer/qt/import_table_delegate.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <string>

#include "mount/routes/finder_name_support.hpp"
#include "ui/common/qt/drivlet_palette.hpp"
#include "ui/common/qt/symbol_icon.hpp"
#include "ui/transfer/qt/import_table_model.hpp"

namespace drivlet::ui {

namespace {

// Stands in cells that do not apply to the row, such as the groups of a skipped one.
const QString dash = QStringLiteral("\u2014");
const QColor delegateOrange(0xE0, 0x7B, 0x00);
// The sheet sets the table's fixed row height to the same 34; the two have to be changed together.
constexpr int rowHeight = 34;
constexpr int padding = 4;
constexpr int passwordSpacing = 6;

// Gives null for an invalid index or one from another kind of model, such as a proxy, and the
// callers then do nothing.
const ImportTableModel* tableModel(const QModelIndex& index) {
    return qobject_cast<const ImportTableModel*>(index.model());
}

QString delegateText(const std::string& s) {
    return QString::fromStdString(s);
}

// A combo box look with the given text, the way a picker shows its value.
void paintPicker(QPainter* painter, const QStyleOptionViewItem& option, const QString& text,
                 bool enabled) {
    QStyleOptionComboBox combo;
    // A cell 34 high leaves a box 24 high, with 4 pixels free at either side.
    combo.rect = option.rect.adjusted(padding, 5, -padding, -5);
    combo.palette = option.palette;
    combo.state = enabled ? QStyle::State_Enabled : QStyle::State_None;
    // 24 pixels are kept back for the arrow: a cell 100 wide gives a box of 92 and 68 for the
    // text, and longer text ends in an ellipsis.
    combo.currentText =
        option.fontMetrics.elidedText(text, Qt::ElideRight, combo.rect.width() - 24);
    combo.fontMetrics = option.fontMetrics;
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    // The style draws a combo box in two parts: this call paints the frame and arrow, the next one
    // the text.
    style->drawComplexControl(QStyle::CC_ComboBox, &combo, painter, option.widget);
    style->drawControl(QStyle::CE_ComboBoxLabel, &combo, painter, option.widget);
}

void paintText(QPainter* painter, const QRect& rect, const QString& text, const QColor& color,
               const QFont& font, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) {
    // The view hands the same painter to cell after cell, so the pen and font must be put back.
    painter->save();
    painter->setPen(color);
    painter->setFont(font);
    const QFontMetrics metrics(font);
    painter->drawText(rect, alignment, metrics.elidedText(text, Qt::ElideRight, rect.width()));
    painter->restore();
}

// Where a field's text lies inside its frame.
QRect fieldTextRect(const QRect& field) {
    // Measured by passwordColumnWidth() as well, so a change here also changes how wide that
    // column is made. A field of 100 leaves 91 for text.
    return field.adjusted(5, 0, -4, 0);
}

// A field look: a frame with the text, or the placeholder in the secondary colour.
void paintField(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect,
                const QString& text, const QString& placeholder) {
    QStyleOptionFrame frame;
    frame.rect = rect;
    frame.palette = option.palette;
    frame.state = QStyle::State_Enabled | QStyle::State_Sunken;
    frame.lineWidth = 1;
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    // Draws the panel alone; the text is painted separately because it may be the placeholder in
    // another colour.
    style->drawPrimitive(QStyle::PE_PanelLineEdit, &frame, painter, option.widget);
    const QRect inner = fieldTextRect(rect);
    if (text.isEmpty()) {
        paintText(painter, inner, placeholder, secondaryLabel(option.palette), option.font);
    } else {
        paintText(painter, inner, text, option.palette.color(QPalette::Text), option.font);
    }
}

}  // namespace

// Menus take a single ampersand as the mark of a shortcut key and hide it. Doubled it is shown:
// "R&D" becomes "R&&D" and reads "R&D" again.
QString escapedMnemonic(const QString& text) {
    QString escaped = text;
    return escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
}

// The actions fire after this function has returned. They hold the controller by reference, so it
// must outlive the menu, and the row and option id by value; p is read only while the menu is
// filled.
void fillGroupsMenu(QMenu* menu, ImportEditorController& controller, std::size_t row,
                    const ImportRowPresentation& p) {
    menu->setObjectName(QStringLiteral("importGroupsMenu"));
    const ImportReview& review = controller.review();
    const auto& options = review.rowDestinationOptions();
    for (const ImportDestinationOption& option : options) {
        QAction* item = menu->addAction(escapedMnemonic(QString::fromStdString(option.name)));
        item->setCheckable(true);
        // Set before the signal is connected, so showing the present choice does not toggle the
        // destination.
        item->setChecked(review.isDestinationSelected(controller.preview(), row, option.id));
        QObject::connect(item, &QAction::toggled, menu,
                         [&controller, row, id = option.id](bool on) {
                             controller.toggleDestination(row, id, on);
                         });
    }
    if (!options.empty()) menu->addSeparator();
    // Ungrouped stores an empty set, which is still an override. Reset stores nullopt, which
    // removes the override, and is offered only while there is one.
    QObject::connect(
        menu->addAction(QStringLiteral("Ungrouped")), &QAction::triggered, menu,
        [&controller, row] { controller.setDestinationOverride(row, ImportDestinationSet{}); });
    QAction* reset = menu->addAction(QStringLiteral("Reset to default"));
    reset->setEnabled(p.hasDestinationOverride);
    QObject::connect(reset, &QAction::triggered, menu,
                     [&controller, row] { controller.setDestinationOverride(row, std::nullopt); });
}

ImportTableDelegate::ImportTableDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// Expects the whole cell, not one already inset by padding. Columns other than the mount location
// get the password layout.
QRect ImportTableDelegate::trailingRect(const QRect& cell, int column,
                                        const QFontMetrics& metrics) {
    if (column == ImportTableModel::mountLocation) {
        // In a cell 200 wide starting at 0, right() is 199, so the symbol begins at 177 and is 18
        // wide, centred in height.
        return QRect(cell.right() - 22, cell.center().y() - 8, 18, 16);
    }
    // As wide as the widest of the status control's button titles, with the button's margins.
    int width = 0;
    for (const std::string& title : passwordStatusButtonTitles())
        width = std::max(width, metrics.horizontalAdvance(QString::fromStdString(title)) + 16);
    // The width does not depend on the row's own status, so the password fields line up down the
    // column whether a row has a button, a symbol or nothing.
    return QRect(cell.right() - width - padding, cell.top() + 6, width, cell.height() - 12);
}

// Takes what trailingRect() leaves. For a mount cell 200 wide starting at 0 the trailing symbol
// begins at 177, so the field starts at 4 and is 177 - 4 - 4 = 169 wide.
QRect ImportTableDelegate::fieldRect(const QRect& cell, int column, const QFontMetrics& metrics) {
    const QRect trailing = trailingRect(cell, column, metrics);
    // The password field and its status control stand 6 apart.
    const int gap = column == ImportTableModel::password ? passwordSpacing : padding;
    return QRect(cell.left() + padding, cell.top() + 6,
                 trailing.left() - cell.left() - padding - gap, cell.height() - 12);
}

// Shortens the path but keeps a closing remark in brackets whole, since cutting at the end would
// lose the remark first: "/Volumes/Drivlet-media (default)" may become "/Volumes/Driv… (default)".
QString ImportTableDelegate::fittedDestination(const QString& text, const QFontMetrics& metrics,
                                               int width) {
    if (metrics.horizontalAdvance(text) <= width) return text;
    const qsizetype remarkStart = text.lastIndexOf(QStringLiteral(" ("));
    // The search gives -1 when there is no bracket and 0 when nothing stands before it. In both
    // cases, and when the text does not end in a bracket, there is no remark to keep apart.
    if (remarkStart <= 0 || !text.endsWith(QLatin1Char(')')))
        return metrics.elidedText(text, Qt::ElideRight, width);
    const QString remark = text.mid(remarkStart);
    const int room = width - metrics.horizontalAdvance(remark);
    // If not even a slash and an ellipsis fit beside the remark, the whole text is cut at its end
    // instead.
    if (room < metrics.horizontalAdvance(QStringLiteral("/\u2026")))
        return metrics.elidedText(text, Qt::ElideRight, width);
    return metrics.elidedText(text.left(remarkStart), Qt::ElideRight, room) + remark;
}

// Finds the width at which the longest placeholder fits without being cut, in the font given.
int ImportTableDelegate::passwordColumnWidth(const QFontMetrics& metrics) {
    int widest = 0;
    for (const std::string& placeholder : passwordFieldPlaceholders())
        widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(placeholder)));
    // The field's text grows one for one with the cell: a cell of any width tells how much of
    // it the rest takes.
    const QRect probe(0, 0, 1000, rowHeight);
    // Say the status control is 80 wide: the field is then 905, its text 896, and the rest of the
    // cell 104. A longest placeholder of 120 makes the column 224. Measuring through fieldRect()
    // keeps this right when the spacings change.
    const int text = fieldTextRect(fieldRect(probe, ImportTableModel::password, metrics)).width();
    return probe.width() - text + widest;
}

QSize ImportTableDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    return QSize(importColumnWidth(index.column(), option.fontMetrics), rowHeight);
}

// Paints from the model's data alone and changes nothing. What it shows as usable has to agree
// with what editorEvent() accepts, since no real widget stands behind the picture.
void ImportTableDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    const ImportTableModel* model = tableModel(index);
    if (model == nullptr) return;
    const ImportRowPresentation& p = model->row(index.row());
    const QColor secondary = secondaryLabel(option.palette);
    const QColor textColor = option.palette.color(QPalette::Text);
    const QRect cell = option.rect.adjusted(padding, 0, -padding, 0);
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    // The same test makes editorEvent() ignore clicks, so a cell drawn as disabled is also dead.
    const bool enabled = model->flags(index) != Qt::NoItemFlags;

    switch (index.column()) {
        case ImportTableModel::select: {
            QStyleOptionButton box;
            box.rect = QRect(option.rect.center().x() - 8, option.rect.center().y() - 8, 16, 16);
            box.state = (p.included ? QStyle::State_On : QStyle::State_Off) |
                        (enabled ? QStyle::State_Enabled : QStyle::State_None);
            box.palette = option.palette;
            style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, option.widget);
            break;
        }
        case ImportTableModel::name: {
            QRect line = cell;
            // Makes room for the warning below: in a cell 34 high the name gets 17 + 2 = 19 pixels
            // and the warning the rest.
            if (p.unusableFolder) line.setHeight(cell.height() / 2 + 2);
            if (p.finderName) {
                const QRect symbol(line.right() - 14, line.center().y() - 7, 14, 14);
                // In the problem colour where the name cannot be used (the tooltip says why).
                SymbolIcon::paint(
                    *painter, symbol, "externaldrive",
                    FinderNameSupport::current().isSupported ? secondary : delegateOrange);
                // Shortens the name's area by the symbol and a gap of 4, so a long name is cut
                // before it runs under the symbol.
                line.setRight(symbol.left() - 4);
            }
            if (p.nameEditable) {
                paintField(painter, option,
                           line.adjusted(0, p.unusableFolder ? 2 : 6, 0, p.unusableFolder ? 0 : -6),
                           delegateText(p.nameText), QStringLiteral("Name"));
            } else {
                paintText(painter, line, delegateText(p.nameText), textColor, option.font);
            }
            if (p.unusableFolder) {
                QFont small = option.font;
                small.setPointSizeF(small.pointSizeF() * 0.8);
                const QRect warning(cell.left(), line.bottom(), cell.width(),
                                    cell.bottom() - line.bottom());
                SymbolIcon::paint(*painter, QRect(warning.left(), warning.top() + 2, 10, 10),
                                  "exclamationmark.triangle.fill", delegateOrange);
                // The text starts 13 pixels in, past the 10 of the symbol and a gap of 3.
                paintText(painter, warning.adjusted(13, 0, 0, 0),
                          QStringLiteral(
                              "Rename this share or choose a custom location before importing."),
                          delegateOrange, small);
            }
            break;
        }
        case ImportTableModel::serverShare:
            paintText(painter, cell, delegateText(p.serverShare), textColor, option.font);
            break;
        case ImportTableModel::action:
            paintPicker(painter, option, index.data().toString(), enabled);
            break;
        case ImportTableModel::existingShare:
            // The picker has a meaning only for a row that replaces a share; a click on the dash
            // is refused in editorEvent() by the same condition.
            if (!p.replaces) {
                paintText(painter, cell, dash, secondary, option.font, Qt::AlignCenter);
            } else {
                paintPicker(painter, option, index.data().toString(), enabled);
            }
            break;
        case ImportTableModel::mountLocation: {
            if (p.skipped) {
                paintText(painter, cell, dash, secondary, option.font);
                break;
            }
            const QRect field = fieldRect(option.rect, index.column(), option.fontMetrics);
            if (p.folderEditable) {
                paintField(painter, option, field, delegateText(p.folderText),
                           QStringLiteral("Mount folder"));
            } else {
                const QFontMetrics metrics(option.font);
                // paintText() would cut at the end, so the text is fitted beforehand and passes
                // through it unchanged.
                paintText(painter, field,
                          fittedDestination(delegateText(p.mountText), metrics, field.width()),
                          textColor, option.font);
            }
            // Drawn for every row that is not skipped, editable folder or not, because the mount
            // popover is open to all of them.
            SymbolIcon::paint(*painter,
                              trailingRect(option.rect, index.column(), option.fontMetrics),
                              "ellipsis.circle", drivletAccent(option.palette));
            break;
        }
        case ImportTableModel::groups:
            if (p.skipped) {
                paintText(painter, cell, dash, secondary, option.font);
            } else {
                paintPicker(painter, option, delegateText(p.groupsSummary),
                            enabled && p.groupsEnabled);
            }
            break;
        case ImportTableModel::password: {
            if (p.skipped) {
                paintText(painter, cell, dash, secondary, option.font);
                break;
            }
            // A guest row has no password to type, so its placeholder is painted as plain text
            // without a field or status.
            if (p.guest) {
                paintText(painter, cell, delegateText(p.passwordPlaceholder), secondary,
                          option.font);
                break;
            }
            const ImportRow& row = model->controller().preview().rows[index.row()];
            // The password is read for its length alone, and one bullet is drawn for each UTF-16
            // unit. Without an override the string is empty and paintField() shows the
            // placeholder.
            const QString dots =
                row.passwordOverride
                    ? QString(QString::fromStdString(row.passwordOverride->reveal()).size(),
                              QChar(0x2022))
                    : QString();
            paintField(painter, option, fieldRect(option.rect, index.column(), option.fontMetrics),
                       dots, delegateText(p.passwordPlaceholder));
            const QRect status = trailingRect(option.rect, index.column(), option.fontMetrics);
            const ImportPasswordStatusTexts texts = passwordStatusTexts(p.passwordStatus);
            switch (p.passwordStatus) {
                case ImportPasswordStatus::review:
                // These two statuses are the ones editorEvent() makes clickable. Orange marks a
                // reuse still waiting for approval; an approved one drops back to the secondary
                // colour.
                case ImportPasswordStatus::approved: {
                    QStyleOptionButton button;
                    button.rect = status;
                    button.text = delegateText(texts.title);
                    button.state = enabled ? QStyle::State_Enabled : QStyle::State_None;
                    button.palette = option.palette;
                    button.palette.setColor(QPalette::ButtonText,
                                            p.passwordStatus == ImportPasswordStatus::review
                                                ? delegateOrange
                                                : secondary);
                    style->drawControl(QStyle::CE_PushButton, &button, painter, option.widget);
                    break;
                }
                case ImportPasswordStatus::none:
                    break;
                default:
                    // For the remaining statuses the title is used as the name of a symbol, not as
                    // a caption, so a status added here without a button needs a symbol name
                    // there.
                    SymbolIcon::paint(*painter,
                                      QRect(status.left() + 4, status.center().y() - 7, 14, 14),
                                      texts.title, secondary);
            }
            break;
        }
        default:
            break;
    }
}

// Reached through edit() from editorEvent(), for the three columns with text. The handlers use the
// field as context and so end with it, while the row number is fixed when the editor opens.
QWidget* ImportTableDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                           const QModelIndex& index) const {
    const ImportTableModel* model = tableModel(index);
    if (model == nullptr) return nullptr;
    auto* field = new QLineEdit(parent);
    field->setFrame(false);
    const auto row = static_cast<std::size_t>(index.row());
    // A plain pointer, since the model holds the controller and the field lives inside the view.
    ImportEditorController* controller = &model->controller();
    const ImportRowPresentation& p = model->row(index.row());
    switch (index.column()) {
        case ImportTableModel::name:
            field->setObjectName(QStringLiteral("importNameField"));
            field->setPlaceholderText(QStringLiteral("Name"));
            // Listens to typing alone: the setText() in setEditorData() does not emit textEdited,
            // so loading the field is not taken for an edit.
            connect(field, &QLineEdit::textEdited, field, [controller, row](const QString& text) {
                controller->setAddActionText(row, ImportAddText::name, text.toStdString());
            });
            break;
        case ImportTableModel::mountLocation:
            field->setObjectName(QStringLiteral("importFolderField"));
            field->setPlaceholderText(QStringLiteral("Mount folder"));
            connect(field, &QLineEdit::textEdited, field, [controller, row](const QString& text) {
                controller->setAddActionText(row, ImportAddText::folder, text.toStdString());
            });
            break;
        case ImportTableModel::password:
            field->setObjectName(QStringLiteral("importPasswordField"));
            field->setEchoMode(QLineEdit::Password);
            field->setPlaceholderText(QString::fromStdString(p.passwordPlaceholder));
            field->setAccessibleName(QString::fromStdString("Password for " + p.fileName));
            connect(field, &QLineEdit::textEdited, field, [controller, row](const QString& text) {
                controller->setPasswordText(row, SecretString(text.toStdString()));
            });
            break;
        default:
            // The field is already a child of the viewport and would linger there unseen; null
            // tells the view that this column has no editor.
            delete field;
            return nullptr;
    }
    return field;
}

// The view calls this when the editor opens and again when the model reports changed data, so it
// also runs in the middle of typing, after each key press has gone through the controller.
void ImportTableDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* field = qobject_cast<QLineEdit*>(editor);
    const ImportTableModel* model = tableModel(index);
    if (field == nullptr || model == nullptr) return;
    const ImportRowPresentation& p = model->row(index.row());
    QString text;
    if (index.column() == ImportTableModel::name) text = QString::fromStdString(p.nameText);
    if (index.column() == ImportTableModel::mountLocation) {
        text = QString::fromStdString(p.folderText);
    }
    if (index.column() == ImportTableModel::password) {
        const ImportRow& row = model->controller().preview().rows[index.row()];
        // Without an override the text stays empty, which lets the placeholder show what applies
        // instead.
        if (row.passwordOverride) text = QString::fromStdString(row.passwordOverride->reveal());
        field->setPlaceholderText(QString::fromStdString(p.passwordPlaceholder));
    }
    // Rewriting the same text would move the cursor to the end while the user types.
    if (field->text() != text) field->setText(text);
}

// The default would write the editor's text into the model on closing, so this override has to
// stay even though it is empty.
void ImportTableDelegate::setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const {
    // Every keystroke already went through the controller.
}

// The name column has no trailing control, so its editor spans the cell. The others stop at
// fieldRect(), which leaves the status button or symbol beside an open editor within reach.
void ImportTableDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                               const QModelIndex& index) const {
    if (index.column() == ImportTableModel::name) {
        editor->setGeometry(option.rect.adjusted(padding, 6, -padding, -6));
    } else {
        editor->setGeometry(fieldRect(option.rect, index.column(), option.fontMetrics));
    }
}

// Acts when the left button is released, and returns true where the click was used. False leaves
// the event to the view's own handling.
bool ImportTableDelegate::editorEvent(QEvent* event, QAbstractItemModel* itemModel,
                                      const QStyleOptionViewItem& option,
                                      const QModelIndex& index) {
    auto* model = qobject_cast<ImportTableModel*>(itemModel);
    if (model == nullptr || event->type() != QEvent::MouseButtonRelease) return false;
    if (model->flags(index) == Qt::NoItemFlags) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    // The option carries its widget as const, but opening an editor needs a view that can be
    // changed.
    auto* view = qobject_cast<QAbstractItemView*>(const_cast<QWidget*>(option.widget));
    ImportEditorController& controller = model->controller();
    const auto row = static_cast<std::size_t>(index.row());
    // A copy, so these values stay as they were at the click even if a controller call below
    // changes the row.
    const ImportRowPresentation p = model->row(index.row());
    const QPoint at = mouse->position().toPoint();
    QWidget* anchor = view != nullptr ? view->viewport() : nullptr;

    const auto popupMenu = [&](QMenu* menu) {
        // popup() returns at once and the menu lives on after this function, so it is created on
        // the heap and deletes itself when closed.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->setAttribute(Qt::WA_WindowPropagation);
        menu->popup(anchor != nullptr ? anchor->mapToGlobal(option.rect.bottomLeft())
                                      : option.rect.bottomLeft());
    };

    switch (index.column()) {
        case ImportTableModel::select:
            controller.setIncluded(row, !p.included);
            return true;
        case ImportTableModel::action: {
            auto* menu = new QMenu(anchor);
            menu->setObjectName(QStringLiteral("importActionMenu"));
            const std::pair<const char*, const char*> items[] = {
                {"Skip", "skip"}, {"New", "new"}, {"Replace", "replace"}};
            for (const auto& [title, word] : items) {
                // Left out altogether, not greyed, when the row has no share to replace.
                if (std::string_view(word) == "replace" && !p.offersReplace) continue;
                QAction* item = menu->addAction(QString::fromUtf8(title));
                item->setCheckable(true);
                item->setChecked(p.actionWord == word);
                item->setData(QString::fromUtf8(word));
                // triggered fires when an item is picked and not on the setChecked() above. Row
                // and word are captured by value, as the locals are gone by then.
                connect(item, &QAction::triggered, menu, [&controller, row, w = std::string(word)] {
                    controller.chooseRowAction(row, w);
                });
            }
            popupMenu(menu);
            return true;
        }
        case ImportTableModel::existingShare: {
            if (!p.replaces) return false;
            auto* menu = new QMenu(anchor);
            menu->setObjectName(QStringLiteral("importTargetMenu"));
            menu->setToolTipsVisible(true);
            for (const ImportReplacementChoice& choice : p.replacementChoices) {
                QAction* item =
                    menu->addAction(escapedMnemonic(QString::fromStdString(choice.title)));
                item->setCheckable(true);
                item->setChecked(choice.id == p.targetID);
                if (!choice.help.empty()) {
                    // Converting escapes any markup characters in the text and lets a long tooltip
                    // wrap.
                    item->setToolTip(Qt::convertFromPlainText(QString::fromStdString(choice.help)));
                }
                // The id is copied because choice belongs to p, which no longer exists when the
                // user picks an item.
                connect(item, &QAction::triggered, menu, [&controller, row, id = choice.id] {
                    controller.setReplacementTarget(row, id);
                });
            }
            popupMenu(menu);
            return true;
        }
        case ImportTableModel::groups: {
            if (p.skipped || !p.groupsEnabled) return false;
            auto* menu = new QMenu(anchor);
            // Shared helper, so the entries and their handlers are defined in one place; p needs
            // to last only for this call.
            fillGroupsMenu(menu, controller, row, p);
            popupMenu(menu);
            return true;
        }
        case ImportTableModel::mountLocation:
            if (p.skipped) return false;
            // Tested before the field, so the symbol works even where the folder cannot be edited.
            // Only the index is set; the sheet opens the popover from it.
            if (trailingRect(option.rect, index.column(), option.fontMetrics).contains(at)) {
                controller.setEditingMountAtIndex(row);
                return true;
            }
            // Called with an index alone, edit() opens the editor although the table has its edit
            // triggers switched off.
            if (p.folderEditable && view != nullptr) view->edit(index);
            return p.folderEditable;
        case ImportTableModel::password:
            if (!p.passwordControl) return false;
            // Just the button area of these two statuses opens the review. With any other status,
            // or beside the button, the click falls through and edits the password.
            if ((p.passwordStatus == ImportPasswordStatus::review ||
                 p.passwordStatus == ImportPasswordStatus::approved) &&
                trailingRect(option.rect, index.column(), option.fontMetrics).contains(at)) {
                controller.setReviewingIndex(row);
                return true;
            }
            if (view != nullptr) view->edit(index);
            return true;
        case ImportTableModel::name:
            // A name that cannot be edited is painted as plain text, and a click on it is left to
            // the view.
            if (p.nameEditable && view != nullptr) view->edit(index);
            return p.nameEditable;
        default:
            return false;
    }
}

}  // namespace drivlet::ui
