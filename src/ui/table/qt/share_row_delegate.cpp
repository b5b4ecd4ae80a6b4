/*
 * Draws the cells of the share table and handles clicks and tooltips on controls that are painted
 * and not real widgets. `layout` turns a row and a cell rectangle into a list of parts, each with
 * its place, text, help and control. Painting, hit testing and help all call it with the same
 * inputs, so what is drawn and what reacts stay in one place. A press is remembered until its
 * release, and only a matching pair emits `controlClicked`. Row height and status column width are
 * computed from the same fonts and sizes as the parts.
 */
#include "ui/table/qt/share_row_delegate.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QToolTip>
#include <algorithm>

#include "ui/common/qt/drivlet_palette.hpp"
#include "ui/common/qt/symbol_icon.hpp"
#include "ui/common/qt/tool_tip_text.hpp"

namespace drivlet {
namespace {

using Part = ShareRowDelegate::Part;
using Kind = Part::Kind;

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// Sizes in the units of the other platform's points, which are pixels here.
struct Metrics {
    int padding;      // above and below the name cell
    int nameSpacing;  // between the drive symbol, badge and text
    // Between name and subtitle, and above each detail line of the status cell.
    int stackSpacing;
    // The square reserved for the drive symbol, which is also the least height of a row's content.
    int symbolFrame;
    // The symbol as drawn, centred in its frame: 25 in 32, or 17 in 22.
    int symbolSize;
    // The height of the buttons in the actions cell.
    int controlHeight;
};

Metrics metricsFor(ShareRowDensity density) {
    // The values follow the order of the fields, so a field added in between shifts the meaning of
    // both lists.
    if (density == ShareRowDensity::comfortable) return {17, 12, 5, 32, 25, 26};
    return {4, 8, 2, 22, 17, 22};
}

QFont captionFont(const QFont& base, ShareRowDensity density) {
    QFont font = base;
    // A font set in pixels reports a point size of -1; 10 points are then used as the base. A 10
    // point font gives 9.2 points when comfortable and 8.5 when compact.
    const qreal size = base.pointSizeF() > 0 ? base.pointSizeF() : 10;
    font.setPointSizeF(density == ShareRowDensity::comfortable ? size * 0.92 : size * 0.85);
    return font;
}

// The caption under the server name has one size for both densities.
QFont smallCaption(const QFont& base) {
    QFont font = base;
    const qreal size = base.pointSizeF() > 0 ? base.pointSizeF() : 10;
    font.setPointSizeF(size * 0.85);
    return font;
}

QFont semibold(const QFont& base) {
    QFont font = base;
    font.setWeight(QFont::DemiBold);
    return font;
}

// Lays parts out top to bottom, each as high as its font's line, and centres the stack.
void centreStack(std::vector<Part>& parts, std::size_t first, const QRect& cell) {
    // Parts before `first` keep their place. With nothing to centre there is no top to read.
    if (first >= parts.size()) return;
    // The first part's top counts as the top of the stack, while its bottom is the lowest of the
    // parts in whatever order they come.
    int top = parts[first].rect.top();
    int bottom = top;
    for (std::size_t i = first; i < parts.size(); ++i)
        bottom = std::max(bottom, parts[i].rect.bottom() + 1);
    // For a cell from 100 that is 48 high and a stack from 104 to 136, the free 16 pixels are
    // halved, so the stack should start at 108 and the shift is 4.
    const int shift = cell.top() + (cell.height() - (bottom - top)) / 2 - top;
    for (std::size_t i = first; i < parts.size(); ++i) parts[i].rect.translate(0, shift);
}

// Status cell: its margin on each side, the dot and the gaps of its first line, the progress
// indicator and the issue symbol.
constexpr int statusMargin = 6;
constexpr int statusDot = 7;
constexpr int statusGap = 7;
constexpr int statusMark = 12;

// Where a detail line's text goes: after its symbol, when it has one.
QRect detailTextArea(const Part& part) {
    QRect area = part.rect;
    if (part.symbol) area.setLeft(area.left() + area.height() - 2 + 4);
    return area;
}

int buttonWidth(const QString& text, const QFont& font) {
    // Leaves 10 pixels on each side of the centred title.
    return QFontMetrics(font).horizontalAdvance(text) + 20;
}

}  // namespace

ShareRowDelegate::ShareRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// The taller of the text stack and the symbol frame decides. With a name line of 16 and a caption
// of 14, a comfortable row has 16 + 5 + 14 = 35, which beats 32, and with two paddings of 17 it is
// 69 high. `layout` takes the padding off again, so both must use the same metrics.
int ShareRowDelegate::rowHeight(ShareRowDensity density, const QFont& font) {
    const Metrics m = metricsFor(density);
    const int text = QFontMetrics(semibold(font)).height() + m.stackSpacing +
                     QFontMetrics(captionFont(font, density)).height();
    return std::max(text, m.symbolFrame) + 2 * m.padding;
}

// Finds a width at which none of the known status texts is cut off, and returns `least` when that
// is larger. A status text 80 wide needs 80 + 52 for dot, gaps and marks, so 132, and with the
// spare pixel and both margins the column becomes 145.
int ShareRowDelegate::statusColumnWidth(const QFont& font, int least) {
    const StatusCellWords words = statusCellWords();
    // The first line at its longest: dot, text, progress indicator and issue symbol.
    int widest = 0;
    for (const std::string& text : words.statusTexts)
        widest = std::max(widest, statusDot + statusGap +
                                      QFontMetrics(font).horizontalAdvance(qt(text)) + statusGap +
                                      statusMark + statusGap + statusMark);
    // Both densities are measured, so the width still fits when the user switches between them.
    for (const ShareRowDensity density : {ShareRowDensity::compact, ShareRowDensity::comfortable}) {
        const QFontMetrics caption(captionFont(font, density));
        // The issue's line carries its symbol before the text.
        for (const std::string& text : words.detailLines)
            widest = std::max(widest, caption.height() + 4 + caption.horizontalAdvance(qt(text)));
    }
    // A pixel to spare: a text exactly as wide as its room is elided by a rounding.
    return std::max(least, widest + 1 + 2 * statusMargin);
}

QString ShareRowDelegate::drawnText(const Part& part, ShareRowDensity density, const QFont& font) {
    // Only detail lines are shortened here; other kinds come back in full, and `paint` shortens
    // some of those itself. The width must come from `detailTextArea`, or a line with a symbol
    // would run past its room.
    if (part.kind == Kind::detailLine) {
        return QFontMetrics(captionFont(font, density))
            .elidedText(part.text, Qt::ElideRight, detailTextArea(part).width());
    }
    return part.text;
}

// The colour of a row's controls: the accent on a plain row, white on the selection of an active
// window, and the inactive text colour on the selection of an inactive one.
QColor ShareRowDelegate::rowColour(const QPalette& palette, bool selected, bool windowActive) {
    if (!selected) return ui::drivletAccent(palette);
    if (!windowActive) return palette.color(QPalette::Inactive, QPalette::WindowText);
    return Qt::white;
}

// The one place that knows where things are in a cell. It depends on its arguments alone and
// neither paints nor keeps anything, so a change here moves picture, click area and tooltip
// together.
std::vector<Part> ShareRowDelegate::layout(const ShareTableModel::Row& row, int column, QRect cell,
                                           ShareRowDensity density, const QFont& font) {
    const Metrics m = metricsFor(density);
    const ShareRowPresentation& p = row.presentation;
    const QFont caption = captionFont(font, density);
    const QFontMetrics plainMetrics(font);
    const QFontMetrics captionMetrics(caption);
    std::vector<Part> parts;

    switch (column) {
        case ShareTableModel::nameColumn: {
            const QRect inner = cell.adjusted(6, m.padding, -6, -m.padding);
            int x = inner.left();
            parts.push_back(
                {Kind::driveSymbol,
                 QRect(x, inner.center().y() - m.symbolFrame / 2, m.symbolFrame, m.symbolFrame),
                 qt(p.driveSymbol)});
            x += m.symbolFrame + m.nameSpacing;
            if (p.positionBadge) {
                const QFontMetrics badgeMetrics(semibold(font));
                // A least width of 18 makes the names of rows with short position numbers start at
                // the same place.
                const int width =
                    std::max(18, badgeMetrics.horizontalAdvance(qt(*p.positionBadge)));
                parts.push_back({Kind::badge,
                                 QRect(x, inner.center().y() - badgeMetrics.height() / 2, width,
                                       badgeMetrics.height()),
                                 qt(*p.positionBadge), qt(p.positionHelp.value_or(""))});
                x += width + m.nameSpacing;
            }
            // `right()` is the last pixel inside the rectangle, so 1 is added to get its edge. In
            // a very narrow column the width stops at 0 and does not turn negative.
            const int width = std::max(0, inner.right() + 1 - x);
            // Marks where the text stack begins, so that centring leaves the parts above alone.
            const std::size_t first = parts.size();
            const int nameHeight = QFontMetrics(semibold(font)).height();
            // The full name is also the help, so the tooltip shows what shortening cuts off.
            parts.push_back({Kind::name, QRect(x, inner.top(), width, nameHeight),
                             qt(row.share.name), qt(row.share.name)});
            parts.push_back({Kind::subtitle,
                             QRect(x, inner.top() + nameHeight + m.stackSpacing, width,
                                   captionMetrics.height()),
                             qt(p.subtitle), qt(p.subtitle)});
            centreStack(parts, first, inner);
            break;
        }
        case ShareTableModel::serverColumn: {
            // The content has a fixed width whatever the column's width is: 90 for the server, a
            // gap of 5 and 18 for the ping button make 113.
            const QRect inner(cell.left() + 6, cell.top(), 113, cell.height());
            // At least as high as the ping button, which could otherwise reach into the caption
            // below.
            const int lineHeight = std::max(plainMetrics.height(), 16);
            const QRect ping(inner.right() + 1 - 18, inner.top(), 18, 16);
            parts.push_back({Kind::serverText,
                             QRect(inner.left(), inner.top(),
                                   std::max(0, ping.left() - 5 - inner.left()), lineHeight),
                             qt(row.share.server), qt(row.share.server)});
            // The button is disabled while a ping runs, so clicks on it are swallowed and do not
            // ask for another.
            parts.push_back({Kind::pingButton,
                             ping.translated(0, (lineHeight - 16) / 2),
                             {},
                             qt(p.pingHelp),
                             RowControl::ping,
                             !p.pingRunning});
            // The caption adds a second line only when there is a result to show, and centring
            // then moves the first line up.
            if (p.pingTitle) {
                const QFont small = smallCaption(font);
                parts.push_back({Kind::pingCaption,
                                 QRect(inner.left(), inner.top() + lineHeight + 2, inner.width(),
                                       QFontMetrics(small).height()),
                                 qt(*p.pingTitle), qt(p.pingDetail.value_or(""))});
            }
            centreStack(parts, 0, inner);
            break;
        }
        case ShareTableModel::statusColumn: {
            const QRect inner(cell.left() + statusMargin, cell.top(),
                              std::max(0, cell.width() - 2 * statusMargin), cell.height());
            const int lineHeight = plainMetrics.height();
            int x = inner.left();
            parts.push_back(
                {Kind::statusDot,
                 QRect(x, inner.top() + (lineHeight - statusDot) / 2, statusDot, statusDot),
                 {},
                 {}});
            x += statusDot + statusGap;
            // The status text keeps its full width and is not shortened; `statusColumnWidth` is
            // what makes room for it and the marks behind it.
            const int textWidth = plainMetrics.horizontalAdvance(qt(p.statusText));
            parts.push_back({Kind::statusText,
                             QRect(x, inner.top(), textWidth, lineHeight),
                             qt(p.statusText),
                             {}});
            x += textWidth + 7;
            if (p.showsProgress) {
                parts.push_back(
                    {Kind::progress, QRect(x, inner.top() + (lineHeight - 12) / 2, 12, 12)});
                // Moves on only when the indicator is shown, so without it the issue symbol takes
                // its place.
                x += 12 + 7;
            }
            if (p.showsIssueSymbol)
                parts.push_back(
                    {Kind::issueSymbol, QRect(x, inner.top() + (lineHeight - 12) / 2, 12, 12)});
            int y = inner.top() + lineHeight;
            // Each line puts its gap above itself, so the last one leaves no empty space that
            // would upset the centring.
            for (const StatusDetailLine& line : p.detailLines) {
                y += m.stackSpacing;
                Part part{Kind::detailLine,
                          QRect(inner.left(), y, inner.width(), captionMetrics.height()),
                          qt(line.text), qt(line.help)};
                part.red = line.tone == StatusLineTone::red;
                part.symbol = line.issueSymbol;
                parts.push_back(part);
                y += captionMetrics.height();
            }
            centreStack(parts, 0, inner);
            // The status row is one line: keep its parts on the first part's baseline.
            break;
        }
        case ShareTableModel::actionsColumn: {
            // A block of 163 pixels held to the cell's right edge, so buttons line up from row to
            // row and a wider column adds space on the left.
            const QRect inner(cell.right() + 1 - 6 - 163, cell.top(), 163, cell.height());
            const int height = m.controlHeight;
            const int top = inner.top() + (inner.height() - height) / 2;
            // The edge up to which the next control may reach; controls are placed from right to
            // left. With the edge at 400, the menu takes 382 to 400, a primary button 70 wide
            // takes 304 to 374, and the open button takes 266 to 296.
            int right = inner.right() + 1;
            const QRect menu(right - 18, top, 18, height);
            parts.push_back(
                {Kind::menu, menu, {}, qt(p.menuHelp), RowControl::menu, p.menuEnabled});
            right = menu.left() - 8;
            const int primaryWidth = buttonWidth(qt(p.primaryTitle), font);
            parts.push_back({Kind::primary,
                             QRect(right - primaryWidth, top, primaryWidth, height),
                             qt(p.primaryTitle),
                             {},
                             RowControl::primary,
                             p.primaryEnabled});
            right -= primaryWidth + 8;
            // Comes last, on the far left, so its absence does not move the other two controls.
            if (p.openInFinderPath)
                parts.push_back({Kind::openInFinder, QRect(right - 30, top, 30, height),
                                 QStringLiteral("Open in File Manager"), qt(p.openInFinderHelp),
                                 RowControl::openInFinder, p.openInFinderEnabled});
            break;
        }
        // A column without parts gets only its background, and no click or part help.
        default:
            break;
    }
    return parts;
}

const ShareTableModel::Row* ShareRowDelegate::rowFor(const QModelIndex& index) const {
    // The cast fails for an index of another model, including a proxy over this one, and such
    // cells are then left undrawn and do not react. The pointer is meant for use within the
    // current call.
    const auto* model = qobject_cast<const ShareTableModel*>(index.model());
    if (!model || index.row() < 0 || index.row() >= model->rowCount()) return nullptr;
    return &model->row(index.row());
}

QSize ShareRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    // Needs only the density and not the row, so it also answers for an index that `rowFor` would
    // refuse. The height does not depend on a row's content.
    const auto* model = qobject_cast<const ShareTableModel*>(index.model());
    const ShareRowDensity density = model ? model->density() : ShareRowDensity::compact;
    return {option.rect.width(), rowHeight(density, option.font)};
}

void ShareRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    const ShareTableModel::Row* row = rowFor(index);
    if (!row) return;
    // Cannot be null here, because `rowFor` has already made the same cast.
    const auto* model = qobject_cast<const ShareTableModel*>(index.model());
    const ShareRowDensity density = model->density();

    // The background and the selection highlight, drawn by the view's own style.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // The style would otherwise draw the item's own text under the parts.
    background.text.clear();
    // The row's own controls show where the focus is; no dotted frame around one cell.
    background.state &= ~QStyle::State_HasFocus;
    const QWidget* widget = option.widget;
    // An option may come without a widget, and the application's style then stands in.
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    // Whether the window is active: Qt also clears State_Active while the view lacks the focus,
    // which would draw every row's controls in the inactive colours in the window in use.
    const bool active =
        widget ? widget->isActiveWindow() : bool(option.state & QStyle::State_Active);
    const QPalette& palette = option.palette;
    const QColor tint = rowColour(palette, selected, active);
    const QColor text = selected ? palette.color(active ? QPalette::Active : QPalette::Inactive,
                                                 QPalette::HighlightedText)
                                 : palette.color(QPalette::Text);
    // On the selection, secondary text takes the main text colour, as a muted one would be hard to
    // read there.
    const QColor secondary = selected ? text : ui::secondaryLabel(palette);
    const QColor red(0xd7, 0x30, 0x27);
    const QColor orange(0xf0, 0x8c, 0x00);
    const QColor green(0x2e, 0xa0, 0x43);
    const QFont caption = captionFont(option.font, density);

    // Pen, brush, font and clipping belong to the view's painter and must be as before for the
    // next cell.
    painter->save();
    // Some parts have fixed or unshortened widths and may be wider than the cell; without clipping
    // they would paint over the neighbouring column.
    painter->setClipRect(option.rect);
    painter->setRenderHint(QPainter::Antialiasing);
    const ShareRowPresentation& p = row->presentation;
    for (const Part& part : layout(*row, index.column(), option.rect, density, option.font)) {
        switch (part.kind) {
            case Kind::driveSymbol: {
                const int size = metricsFor(density).symbolSize;
                const QRect symbol(part.rect.center().x() - size / 2,
                                   part.rect.center().y() - size / 2, size, size);
                // The selected row draws its drive in the primary label colour.
                ui::SymbolIcon::paint(*painter, symbol, p.driveSymbol.c_str(),
                                      selected ? text : ui::drivletAccent(palette));
                break;
            }
            case Kind::badge:
                painter->setFont(semibold(option.font));
                painter->setPen(secondary);
                // Aligned to the right so that the last digits of the positions stand under each
                // other.
                painter->drawText(part.rect, Qt::AlignRight | Qt::AlignVCenter, part.text);
                break;
            case Kind::name:
                painter->setFont(semibold(option.font));
                painter->setPen(text);
                painter->drawText(part.rect, Qt::AlignLeft | Qt::AlignVCenter,
                                  QFontMetrics(painter->font())
                                      .elidedText(part.text, Qt::ElideRight, part.rect.width()));
                break;
            case Kind::subtitle:
                painter->setFont(caption);
                painter->setPen(secondary);
                painter->drawText(
                    part.rect, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(caption).elidedText(part.text, Qt::ElideRight, part.rect.width()));
                break;
            case Kind::serverText:
                painter->setFont(option.font);
                painter->setPen(secondary);
                painter->drawText(part.rect, Qt::AlignLeft | Qt::AlignVCenter,
                                  QFontMetrics(option.font)
                                      .elidedText(part.text, Qt::ElideRight, part.rect.width()));
                break;
            case Kind::pingButton:
                if (p.pingRunning) {
                    painter->setPen(QPen(secondary, 1.5));
                    // Angles count in sixteenths of a degree and run anticlockwise: from the top,
                    // three quarters of a circle, leaving the upper right quarter open. It is a
                    // still picture and does not turn.
                    painter->drawArc(QRectF(part.rect).adjusted(3, 2, -3, -2), 90 * 16, 270 * 16);
                } else {
                    ui::SymbolIcon::paint(*painter, QRectF(part.rect).adjusted(1, 0, -1, 0),
                                          "waveform.path", tint);
                }
                break;
            case Kind::pingCaption: {
                const QFont small = smallCaption(option.font);
                painter->setFont(small);
                // Green marks a reply, but not on the selection, where it would be hard to read.
                painter->setPen(p.pingReplied && !selected ? green : secondary);
                painter->drawText(
                    part.rect, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(small).elidedText(part.text, Qt::ElideRight, part.rect.width()));
                break;
            }
            case Kind::statusDot: {
                QColor dot = secondary;
                if (p.dot == StatusDotColour::orange) dot = orange;
                if (p.dot == StatusDotColour::green) dot = green;
                if (p.dot == StatusDotColour::secondary && !selected)
                    dot = ui::secondaryLabel(palette);
                // On the selection every colour would sink into the tint: the dot keeps a rim
                // in the selected text's colour.
                painter->setPen(selected ? QPen(text, 1.5) : QPen(Qt::NoPen));
                painter->setBrush(dot);
                // The outline is 1.5 wide and centred on its path. Growing the path by half of
                // that puts the rim just outside the dot, whose 7 pixels stay visible.
                painter->drawEllipse(selected ? QRectF(part.rect).adjusted(-0.75, -0.75, 0.75, 0.75)
                                              : QRectF(part.rect));
                // Cleared so that no later part is filled with the dot's colour.
                painter->setBrush(Qt::NoBrush);
                break;
            }
            case Kind::statusText:
                painter->setFont(option.font);
                painter->setPen(text);
                painter->drawText(part.rect, Qt::AlignLeft | Qt::AlignVCenter, part.text);
                break;
            case Kind::progress:
                painter->setPen(QPen(secondary, 1.5));
                painter->drawArc(QRectF(part.rect).adjusted(1, 1, -1, -1), 90 * 16, 270 * 16);
                break;
            case Kind::issueSymbol:
                ui::SymbolIcon::paint(*painter, part.rect, "exclamationmark.triangle.fill", red);
                break;
            case Kind::detailLine: {
                painter->setFont(caption);
                // A red line is red on a plain row and takes the text colour on the selection;
                // other lines are secondary on both.
                painter->setPen(part.red && !selected ? red : (part.red ? text : secondary));
                if (part.symbol) {
                    // The same size that `detailTextArea` reckons with; change both together or
                    // symbol and text will overlap.
                    const int size = part.rect.height() - 2;
                    ui::SymbolIcon::paint(*painter,
                                          QRect(part.rect.left(), part.rect.top() + 1, size, size),
                                          "exclamationmark.triangle", selected ? text : red);
                }
                painter->drawText(detailTextArea(part), Qt::AlignLeft | Qt::AlignVCenter,
                                  drawnText(part, density, option.font));
                break;
            }
            case Kind::openInFinder:
            case Kind::primary: {
                QStyleOptionButton button;
                button.rect = part.rect;
                button.state = QStyle::State_Raised;
                if (part.enabled) button.state |= QStyle::State_Enabled;
                if (active) button.state |= QStyle::State_Active;
                button.palette = palette;
                button.fontMetrics = QFontMetrics(option.font);
                // Only the mount action gets the filled look; other primary actions look like the
                // open button.
                const bool mount =
                    part.kind == Kind::primary && p.primary == PrimaryRowAction::mount;
                // The label starts in the row colour. A mount button replaces it with the colour
                // that goes with its fill, and other buttons turn secondary when disabled.
                QColor label = tint;
                if (mount) {
                    const ui::PrimaryActionColours colours =
                        ui::primaryActionColours(palette, !part.enabled ? QPalette::Disabled
                                                          : active      ? QPalette::Active
                                                                        : QPalette::Inactive);
                    button.palette.setColor(QPalette::Button, colours.fill);
                    label = colours.label;
                } else if (!part.enabled) {
                    label = ui::secondaryLabel(palette);
                }
                // A bordered button in the selected row keeps the selection behind its label,
                // which takes the row colour: white would not read on the style's own fill.
                if (!mount && selected)
                    button.palette.setColor(QPalette::Button, ui::selectionTint());
                // Only the button's frame is left to the style. Symbol or title is painted
                // afterwards, which lets this code choose its colour.
                style->drawControl(QStyle::CE_PushButtonBevel, &button, painter, widget);
                if (part.kind == Kind::openInFinder) {
                    // Leaves 4 pixels above and below but stops at 16: a compact button 22 high
                    // gets 14, a comfortable one of 26 gets 16 and not 18.
                    const int size = std::min(part.rect.height() - 8, 16);
                    ui::SymbolIcon::paint(*painter,
                                          QRect(part.rect.center().x() - size / 2,
                                                part.rect.center().y() - size / 2, size, size),
                                          "folder", label);
                } else {
                    painter->setFont(option.font);
                    painter->setPen(label);
                    painter->drawText(part.rect, Qt::AlignCenter, part.text);
                }
                break;
            }
            case Kind::menu: {
                QColor colour = tint;
                // The menu has no frame to show that it is disabled, so its symbol fades instead.
                if (!part.enabled) colour.setAlphaF(0.35);
                ui::SymbolIcon::paint(*painter, QRectF(part.rect).adjusted(1, 0, -1, 0), "ellipsis",
                                      colour);
                break;
            }
        }
    }
    painter->restore();
}

// Turns mouse events on painted controls into clicks. Returning true keeps the event from the
// view's own handling, and false passes it on.
bool ShareRowDelegate::editorEvent(QEvent* event, QAbstractItemModel*,
                                   const QStyleOptionViewItem& option, const QModelIndex& index) {
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick)
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const ShareTableModel::Row* row = rowFor(index);
    if (!row) return false;
    const auto* model = qobject_cast<const ShareTableModel*>(index.model());
    // Laid out again and not kept from painting, so the places are right even if the row has
    // changed since it was drawn.
    const std::vector<Part> parts =
        layout(*row, index.column(), option.rect, model->density(), option.font);
    if (const Part* part = controlAt(parts, mouse->position().toPoint())) {
        // A click on a control never selects the row or opens the editor.
        if (!part->enabled) return true;
        if (type == QEvent::MouseButtonPress) {
            // The index is a persistent one, which follows its row if others are inserted or
            // removed before the release.
            pressedIndex_ = index;
            pressedControl_ = part->control;
        } else if (type == QEvent::MouseButtonRelease) {
            // Press and release must meet on the same control of the same cell, so dragging off a
            // button cancels the click. In a double click the second press arrives as its own
            // event type and is not remembered, so its release emits nothing and the control fires
            // once.
            if (pressedIndex_ == index && pressedControl_ == part->control)
                Q_EMIT controlClicked(index.row(), part->control, part->rect);
            pressedIndex_ = QPersistentModelIndex();
            pressedControl_ = RowControl::none;
        }
        return true;
    }
    // A release beside the controls also ends the press; otherwise a later release could complete
    // it.
    if (type == QEvent::MouseButtonRelease) {
        pressedIndex_ = QPersistentModelIndex();
        pressedControl_ = RowControl::none;
    }
    return false;
}

const ShareRowDelegate::Part* ShareRowDelegate::controlAt(const std::vector<Part>& parts,
                                                          QPoint at) {
    // Disabled controls are found too, so that the caller can swallow clicks on them. The pointer
    // leads into `parts` and lasts no longer than that list.
    for (const Part& part : parts)
        if (part.control != RowControl::none && part.rect.contains(at)) return &part;
    return nullptr;
}

QString ShareRowDelegate::helpAt(const ShareTableModel::Row& row, int column, QRect cell,
                                 ShareRowDensity density, const QFont& font, QPoint at,
                                 QRect* area) {
    for (const Part& part : layout(row, column, cell, density, font)) {
        // A part without help is passed over, so the point may still get the cell's general answer
        // below.
        if (!part.help.isEmpty() && part.rect.contains(at)) {
            if (area) *area = part.rect;
            return part.help;
        }
    }
    // Without a matching part the help counts for the whole cell. `area` is set on every path and
    // may be null if the caller does not want it.
    if (area) *area = cell;
    // The rest of the Status cell speaks its summary.
    if (column == ShareTableModel::statusColumn) return qt(row.presentation.summary);
    return {};
}

bool ShareRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                 const QStyleOptionViewItem& option, const QModelIndex& index) {
    // Other kinds of help stay with the base class.
    if (event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const ShareTableModel::Row* row = rowFor(index);
    if (!row) return false;
    const auto* model = qobject_cast<const ShareTableModel*>(index.model());
    QRect area;
    const QString help = helpAt(*row, index.column(), option.rect, model->density(), option.font,
                                event->pos(), &area);
    // A tooltip left over from another part would otherwise stay up. The event counts as handled,
    // so nothing else is shown for it.
    if (help.isEmpty()) {
        QToolTip::hideText();
        return true;
    }
    // With the area given, the tooltip goes away as soon as the mouse leaves that part. The
    // rectangle is in the viewport's coordinates, so the viewport is passed and not the view.
    QToolTip::showText(event->globalPos(), ui::toolTipText(help), view->viewport(), area);
    return true;
}

}  // namespace drivlet
