#pragma once
// Paints every cell of the review table from the row's presentation and turns clicks into the
// review's row operations: the include box, the Action, Existing share and Groups menus, the
// Mount At and reuse buttons (which open their popovers through the controller's indices) and
// the name, folder and password fields, created only when a cell is edited.

#include <QRect>
#include <QStyledItemDelegate>
#include <cstddef>

#include "ui/transfer/import_editor_controller.hpp"
#include "ui/transfer/import_row_presentation.hpp"

class QMenu;

namespace drivlet::ui {

class ImportTableModel;

class ImportTableDelegate final : public QStyledItemDelegate {
    Q_OBJECT

  public:
    explicit ImportTableDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // The button at the trailing end of a Mount location or Password cell (the ellipsis, the
    // Review button or the key symbol), and the field beside it.
    static QRect trailingRect(const QRect& cell, int column, const QFontMetrics& metrics);
    static QRect fieldRect(const QRect& cell, int column, const QFontMetrics& metrics);
    // A mount destination as it fits `width`: a remark in parentheses at its end (" (Default)")
    // is the table's own word and stays whole; the path before it gives way.
    static QString fittedDestination(const QString& text, const QFontMetrics& metrics, int width);
    // How wide a Password cell must be to show each placeholder of its field whole beside the
    // widest status button.
    static int passwordColumnWidth(const QFontMetrics& metrics);
};

// "&" doubled, for menu and check-box texts.
QString escapedMnemonic(const QString& text);

// The destination menu of a row: a toggle per option, "Ungrouped" and "Reset to default".
void fillGroupsMenu(QMenu* menu, ImportEditorController& controller, std::size_t row,
                    const ImportRowPresentation& presentation);

}  // namespace drivlet::ui
