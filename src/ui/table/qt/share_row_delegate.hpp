#pragma once
// Paints every cell of the share table and its controls (ping button, Open in Finder, Mount or
// Unmount, the actions menu) from the row's presentation, and hit-tests them: no widget per
// row. One layout function serves painting, clicks and the inner lines' tooltips.

#include <QColor>
#include <QRect>
#include <QString>
#include <QStyledItemDelegate>
#include <vector>

#include "ui/table/qt/share_table_model.hpp"

namespace drivlet {

enum class RowControl { none, ping, openInFinder, primary, menu };

class ShareRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT

  public:
    // One thing drawn in a cell.
    struct Part {
        enum class Kind {
            driveSymbol,
            badge,
            name,
            subtitle,
            serverText,
            pingButton,
            pingCaption,
            statusDot,
            statusText,
            progress,
            issueSymbol,
            detailLine,
            openInFinder,
            primary,
            menu,
        };
        Kind kind = Kind::name;
        QRect rect{};
        QString text{};
        QString help{};  // empty: the cell's own help
        RowControl control = RowControl::none;
        bool enabled = true;
        bool red = false;
        bool symbol = false;  // a detail line drawn with the warning symbol
    };

    explicit ShareRowDelegate(QObject* parent = nullptr);

    // The fixed row height of a density for the view's font.
    static int rowHeight(ShareRowDensity density, const QFont& font);

    // The width of the Status column for the view's font: `least`, or more where one of the
    // cell's own words would not fit in it whole, in either density.
    static int statusColumnWidth(const QFont& font, int least);

    // The parts of a cell, laid out in `cell` with `font`.
    static std::vector<Part> layout(const ShareTableModel::Row& row, int column, QRect cell,
                                    ShareRowDensity density, const QFont& font);

    // A Status cell line's text as it is drawn in its part: whole where it fits, else shortened
    // with an ellipsis.
    static QString drawnText(const Part& part, ShareRowDensity density, const QFont& font);

    // The control of the cell that `at` lies on, enabled or not; none between controls.
    static const Part* controlAt(const std::vector<Part>& parts, QPoint at);

    // The help text shown over `at`: an inner part's own, else the Status cell's summary, else
    // none. `area` receives the rectangle the text belongs to.
    static QString helpAt(const ShareTableModel::Row& row, int column, QRect cell,
                          ShareRowDensity density, const QFont& font, QPoint at,
                          QRect* area = nullptr);

    // The colour of a row's symbols and controls: white on the selection (the window's text
    // colour while the window is inactive), else the accent.
    static QColor rowColour(const QPalette& palette, bool selected, bool windowActive);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

  Q_SIGNALS:
    // An enabled control was clicked; `rect` is where it sits in the view's viewport.
    void controlClicked(int row, drivlet::RowControl control, QRect rect);

  private:
    const ShareTableModel::Row* rowFor(const QModelIndex& index) const;

    // The control under the last press, so that a release elsewhere does nothing.
    QPersistentModelIndex pressedIndex_;
    RowControl pressedControl_ = RowControl::none;
};

}  // namespace drivlet
