/*
 * Draws named symbols from vector code and hands them out as painted pixmaps or icons. A static
 * table maps each name to a function that draws on a 20-unit grid through Pen, a thin layer over
 * QPainter. A public call looks the name up, builds a text key from everything that changes the
 * pixels, and calls render() only when its own cache lacks that key. An unknown name paints
 * nothing or gives a null icon. The caches are function statics without a lock and hold pixmaps,
 * so painting and icon calls belong on the GUI thread.
 */
#include "ui/common/qt/symbol_icon.hpp"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>
#include <QString>
#include <cmath>
#include <functional>
#include <numbers>

namespace drivlet::ui {
namespace {

// Symbols are drawn on a 20 × 20 grid into a transparent pixmap, so that a shape may cut
// another out of the drawing (a check mark out of a filled circle) without touching whatever
// lies below the symbol on screen.
constexpr double kGrid = 20.0;
// In grid units, so it scales with the symbol: 1.92 pixels wide in a 24-pixel image. Half of it,
// 0.8, lies outside any outlined path, filled ones included, and the shapes' distances count on
// that.
constexpr double kStroke = 1.6;

// Drawing helpers in grid units. They expect the painter as render() sets it up: the symbol's
// colour in the pen and no brush. The pen is the one source of colour, and helpers that change
// painter state restore it before returning.
struct Pen {
    QPainter& painter;

    void line(double x1, double y1, double x2, double y2) {
        painter.drawLine(QPointF(x1, y1), QPointF(x2, y2));
    }
    void polyline(std::initializer_list<QPointF> points) {
        painter.drawPolyline(QPolygonF(QList<QPointF>(points)));
    }
    void dot(double x, double y, double radius) {
        // Read before the pen is replaced: setPen(Qt::NoPen) resets the pen's colour to black, and
        // the dot would then come out black in every symbol.
        const QColor color = brushColor();
        painter.save();
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QPointF(x, y), radius, radius);
        painter.restore();
    }
    void shape(const QPainterPath& path, bool fill) {
        painter.save();
        // The pen still strokes the edge, so a filled shape grows by half the stroke: a circle of
        // radius 8.2 covers radius 9. Without fill, the painter's empty brush leaves the inside
        // open.
        if (fill) painter.setBrush(brushColor());
        painter.drawPath(path);
        painter.restore();
    }
    // Clears `path` (filled) from what has been drawn, with a margin of `margin`.
    void cut(const QPainterPath& path, double margin) {
        painter.save();
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        // A stroke is centred on the path, so only half its width falls outside. Twice the margin
        // as width clears exactly the margin beyond the edge; a margin of 0 clears the path's
        // inside alone.
        QPen pen(Qt::black, margin * 2);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(margin > 0 ? pen : QPen(Qt::NoPen));
        painter.setBrush(Qt::black);
        painter.drawPath(path);
        painter.restore();
    }
    // Runs `draw` so that its strokes and dots clear the drawing instead of painting.
    void cutting(const std::function<void()>& draw) {
        painter.save();
        // Clear mode makes covered pixels transparent whatever the colour. The helpers' own save()
        // calls copy the mode, so a dot() or shape() inside `draw` clears as well.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        draw();
        painter.restore();
    }
    QColor brushColor() const { return painter.pen().color(); }
};

QPainterPath circlePath(double x, double y, double radius) {
    QPainterPath path;
    path.addEllipse(QPointF(x, y), radius, radius);
    return path;
}

QPainterPath roundedRect(double x, double y, double width, double height, double radius) {
    QPainterPath path;
    path.addRoundedRect(QRectF(x, y, width, height), radius, radius);
    return path;
}

// ---- glyphs drawn inside a circle or on their own -------------------------------------------

void checkmark(Pen& pen, double scale = 1.0, QPointF centre = {10, 10}) {
    // Maps the check mark's points, laid out around (10, 10), to the wanted size and centre. With
    // scale 0.45 and centre (15, 15), its left end (5.5, 10.5) lands at (12.975, 15.225). The
    // stroke width doesn't scale with it.
    const auto at = [&](double x, double y) {
        return QPointF(centre.x() + (x - 10) * scale, centre.y() + (y - 10) * scale);
    };
    pen.polyline({at(5.5, 10.5), at(8.7, 13.7), at(14.5, 6.8)});
}

void xmarkGlyph(Pen& pen, double inset) {
    // Both diagonals keep `inset` from the grid's edges, so a larger inset gives a smaller cross:
    // 4.5 runs from 4.5 to 15.5, 6.8 from 6.8 to 13.2.
    pen.line(inset, inset, kGrid - inset, kGrid - inset);
    pen.line(kGrid - inset, inset, inset, kGrid - inset);
}

void plusGlyph(Pen& pen, double inset, QPointF centre = {10, 10}, double half = 7) {
    (void)inset;
    // Each arm reaches `half` from the centre, so the default spans 3 to 17 and a badge's 2.4
    // around 15 spans 12.6 to 17.4.
    pen.line(centre.x(), centre.y() - half, centre.x(), centre.y() + half);
    pen.line(centre.x() - half, centre.y(), centre.x() + half, centre.y());
}

void exclamationGlyph(Pen& pen, double top, double bottom) {
    pen.line(10, top, 10, bottom);
    // The dot follows the stem's end at a fixed distance. For a stem ending at 11.8 it sits at
    // 14.8, and the stem's round cap (to 12.6) and the dot's top (13.7) leave a gap of 1.1.
    pen.dot(10, bottom + 3.0, 1.1);
}

void infoGlyph(Pen& pen) {
    pen.dot(10, 6.2, 1.1);
    pen.line(10, 9.2, 10, 14.8);
}

void ellipsisGlyph(Pen& pen, double radius) {
    for (const double x : {5.5, 10.0, 14.5}) pen.dot(x, 10, radius);
}

// A glyph in a circle: outlined, or filled with the glyph cut out of it.
void circled(Pen& pen, bool fill, const std::function<void()>& glyph) {
    if (fill) {
        pen.shape(circlePath(10, 10, 8.2), true);
        // The disc has to be there first, since cutting only removes what is already drawn. The
        // glyph stays transparent, so the background shows through it and no second colour is
        // needed.
        pen.cutting(glyph);
    } else {
        pen.shape(circlePath(10, 10, 8.2), false);
        glyph();
    }
}

// ---- objects ---------------------------------------------------------------------------------

void drive(Pen& pen, bool fill, double top = 5.5, double height = 9) {
    pen.shape(roundedRect(2, top, 16, height, 2.2), fill);
    // The light sits at half the body's height, so it follows a moved or resized body: 10 for the
    // defaults, 6.75 for a top of 2.5 and a height of 8.5.
    const double lightY = top + height / 2;
    if (fill) {
        pen.cutting([&] { pen.dot(14.6, lightY, 1.1); });
    } else {
        pen.dot(14.6, lightY, 1.0);
    }
}

QPainterPath folderPath() {
    QPainterPath path;
    path.moveTo(2, 5);
    path.lineTo(7.5, 5);
    path.lineTo(9.3, 7);
    path.lineTo(18, 7);
    path.lineTo(18, 16);
    path.lineTo(2, 16);
    path.closeSubpath();
    return path;
}

void key(Pen& pen, bool fill) {
    pen.shape(circlePath(6, 10, 3.6), fill);
    // The shaft starts at 9.6, the ring's right edge (6 + 3.6), so an outlined ring stays empty
    // inside.
    pen.line(9.6, 10, 18, 10);
    pen.line(15, 10, 15, 13);
    pen.line(17.6, 10, 17.6, 12.4);
}

void rays(Pen& pen, double inner, double outer, int count) {
    for (int i = 0; i < count; ++i) {
        // Spreads the rays evenly over the full circle, starting at the right and going clockwise
        // because y grows downwards. With a count of 8 they are 45 degrees apart, and the second
        // one starts near (14.24, 14.24) for an inner radius of 6.
        const double angle = 2 * std::numbers::pi * i / count;
        pen.line(10 + inner * std::cos(angle), 10 + inner * std::sin(angle),
                 10 + outer * std::cos(angle), 10 + outer * std::sin(angle));
    }
}

QPainterPath trianglePath() {
    QPainterPath path;
    path.moveTo(10, 2.6);
    path.lineTo(18.2, 17);
    path.lineTo(1.8, 17);
    path.closeSubpath();
    return path;
}

void triangleWarning(Pen& pen, bool fill) {
    pen.shape(trianglePath(), fill);
    if (fill) {
        pen.cutting([&] { exclamationGlyph(pen, 7.6, 11.8); });
    } else {
        exclamationGlyph(pen, 7.6, 11.8);
    }
}

void openBox(Pen& pen) {
    // The gap in the top edge, from 6.5 to 13.5, leaves room for an arrow at x = 10, whose head
    // spans 6.8 to 13.2.
    pen.polyline({{6.5, 8}, {3.5, 8}, {3.5, 18}, {16.5, 18}, {16.5, 8}, {13.5, 8}});
}

void arrowUp(Pen& pen, double x, double top, double bottom) {
    pen.line(x, bottom, x, top);
    // The head's arms go back 3.2 units both ways from the tip, at 45 degrees.
    pen.polyline({{x - 3.2, top + 3.2}, {x, top}, {x + 3.2, top + 3.2}});
}

void arrowDown(Pen& pen, double x, double top, double bottom) {
    pen.line(x, top, x, bottom);
    pen.polyline({{x - 3.2, bottom - 3.2}, {x, bottom}, {x + 3.2, bottom - 3.2}});
}

// A badge in the lower right: the base drawing is cleared around it, then the badge drawn.
void badge(Pen& pen, const std::function<void(QPointF)>& glyph) {
    const QPointF centre(15, 15);
    // Without this, the base's lines would show inside the badges that are only outlined. A filled
    // badge disc of radius 4.4 plus its half stroke of 0.8 covers exactly the 5.2 cleared here.
    // Larger badges would run into the base drawing.
    pen.cut(circlePath(centre.x(), centre.y(), 5.2), 0);
    glyph(centre);
}

void checkBadge(Pen& pen) {
    badge(pen, [&](QPointF centre) {
        pen.shape(circlePath(centre.x(), centre.y(), 4.4), true);
        pen.cutting([&] { checkmark(pen, 0.45, centre); });
    });
}

void plusBadge(Pen& pen) {
    badge(pen, [&](QPointF centre) {
        pen.shape(circlePath(centre.x(), centre.y(), 4.4), true);
        pen.cutting([&] { plusGlyph(pen, 0, centre, 2.4); });
    });
}

void wifiBadge(Pen& pen) {
    badge(pen, [&](QPointF centre) {
        pen.dot(centre.x(), centre.y() + 2.6, 1.0);
        for (const double radius : {2.6, 4.6}) {
            const QRectF box(centre.x() - radius, centre.y() + 2.6 - radius, radius * 2,
                             radius * 2);
            // QPainter counts arc angles in sixteenths of a degree, anticlockwise from the right,
            // so this is the upper quarter from 45 to 135 degrees. Both boxes are centred on the
            // dot at (15, 17.6), which makes the arcs concentric with it.
            pen.painter.drawArc(box, 45 * 16, 90 * 16);
        }
    });
}

void clockBadge(Pen& pen) {
    badge(pen, [&](QPointF centre) {
        pen.shape(circlePath(centre.x(), centre.y(), 4.2), false);
        pen.line(centre.x(), centre.y(), centre.x(), centre.y() - 2.4);
        pen.line(centre.x(), centre.y(), centre.x() + 1.8, centre.y() + 1.2);
    });
}

void driveOnLine(Pen& pen, bool fill) {
    // The body ends at y = 11 (2.5 + 8.5), where the cable below it starts. A change to either
    // number must move the cable too.
    drive(pen, fill, 2.5, 8.5);
    pen.line(10, 11, 10, 14.5);
    pen.line(3, 17, 17, 17);
}

using Drawing = std::function<void(Pen&)>;

struct Entry {
    std::string_view name;
    Drawing draw;
};

// Built on first use and not changed afterwards, so pointers to its entries stay valid for as long
// as the program runs. The names are views of string literals, which last as long. A new symbol
// needs only a new entry here.
const std::vector<Entry>& table() {
    static const std::vector<Entry> entries = {
        {"externaldrive", [](Pen& p) { drive(p, false); }},
        {"externaldrive.fill", [](Pen& p) { drive(p, true); }},
        {"externaldrive.badge.checkmark",
         [](Pen& p) {
             drive(p, false);
             checkBadge(p);
         }},
        {"externaldrive.fill.badge.checkmark",
         [](Pen& p) {
             drive(p, true);
             checkBadge(p);
         }},
        {"externaldrive.badge.plus",
         [](Pen& p) {
             drive(p, false);
             plusBadge(p);
         }},
        {"externaldrive.badge.wifi",
         [](Pen& p) {
             drive(p, false);
             wifiBadge(p);
         }},
        {"externaldrive.badge.timemachine",
         [](Pen& p) {
             drive(p, false);
             clockBadge(p);
         }},
        {"externaldrive.connected.to.line.below", [](Pen& p) { driveOnLine(p, false); }},
        {"externaldrive.connected.to.line.below.fill", [](Pen& p) { driveOnLine(p, true); }},
        {"folder", [](Pen& p) { p.shape(folderPath(), false); }},
        {"folder.badge.plus",
         [](Pen& p) {
             p.shape(folderPath(), false);
             plusBadge(p);
         }},
        {"key", [](Pen& p) { key(p, false); }},
        {"key.fill", [](Pen& p) { key(p, true); }},
        {"gearshape",
         [](Pen& p) {
             p.shape(circlePath(10, 10, 5.6), false);
             p.shape(circlePath(10, 10, 2.2), false);
             p.painter.save();
             QPen teeth = p.painter.pen();
             // Eight short, wide strokes make the teeth. Flat caps keep them square and stop them
             // at radius 8.6; the usual round caps would add half the width, 1.4, at both ends.
             teeth.setWidthF(2.8);
             teeth.setCapStyle(Qt::FlatCap);
             p.painter.setPen(teeth);
             rays(p, 6, 8.6, 8);
             p.painter.restore();
         }},
        {"network",
         [](Pen& p) {
             // A globe: its outline, one meridian, the equator and two parallels.
             p.shape(circlePath(10, 10, 8), false);
             QPainterPath meridian;
             meridian.addEllipse(QPointF(10, 10), 3.6, 8);
             p.shape(meridian, false);
             p.line(2, 10, 18, 10);
             // At 4.2 above the centre the globe is about 6.8 wide on either side. The line
             // reaches 6.5, so its ends meet the outline without sticking out.
             p.line(3.5, 5.8, 16.5, 5.8);
             p.line(3.5, 14.2, 16.5, 14.2);
         }},
        {"plus", [](Pen& p) { plusGlyph(p, 0); }},
        {"xmark", [](Pen& p) { xmarkGlyph(p, 4.5); }},
        {"xmark.circle.fill", [](Pen& p) { circled(p, true, [&] { xmarkGlyph(p, 6.8); }); }},
        {"checkmark.circle.fill", [](Pen& p) { circled(p, true, [&] { checkmark(p, 0.85); }); }},
        {"exclamationmark.circle",
         [](Pen& p) { circled(p, false, [&] { exclamationGlyph(p, 5.4, 10.8); }); }},
        {"exclamationmark.circle.fill",
         [](Pen& p) { circled(p, true, [&] { exclamationGlyph(p, 5.4, 10.8); }); }},
        {"exclamationmark.triangle", [](Pen& p) { triangleWarning(p, false); }},
        {"exclamationmark.triangle.fill", [](Pen& p) { triangleWarning(p, true); }},
        {"info.circle", [](Pen& p) { circled(p, false, [&] { infoGlyph(p); }); }},
        {"ellipsis", [](Pen& p) { ellipsisGlyph(p, 1.5); }},
        {"ellipsis.circle", [](Pen& p) { circled(p, false, [&] { ellipsisGlyph(p, 1.1); }); }},
        {"eject",
         [](Pen& p) {
             QPainterPath roof;
             roof.moveTo(10, 3.5);
             roof.lineTo(16.5, 11);
             roof.lineTo(3.5, 11);
             roof.closeSubpath();
             p.shape(roof, true);
             // Both parts grow by the half stroke of 0.8, so the roof ends at 11.8 and the bar
             // starts at 12.8, leaving a gap of 1.
             p.shape(roundedRect(3.5, 13.6, 13, 2.4, 0.6), true);
         }},
        {"moon",
         [](Pen& p) {
             const QPainterPath crescent =
                 circlePath(9.5, 10.5, 7.2).subtracted(circlePath(13.5, 7, 6.2));
             p.shape(crescent, false);
         }},
        {"sun.max",
         [](Pen& p) {
             p.shape(circlePath(10, 10, 3.6), false);
             rays(p, 6, 8.6, 8);
         }},
        {"circle.lefthalf.filled",
         [](Pen& p) {
             p.shape(circlePath(10, 10, 8.2), false);
             QPainterPath half;
             half.moveTo(10, 1.8);
             // Starts at the top and sweeps 180 degrees anticlockwise, which is down the left
             // side. The box matches the outlined circle of radius 8.2, and closing the path adds
             // the straight edge down the middle.
             half.arcTo(QRectF(1.8, 1.8, 16.4, 16.4), 90, 180);
             half.closeSubpath();
             p.shape(half, true);
         }},
        {"desktopcomputer",
         [](Pen& p) {
             p.shape(roundedRect(2, 3, 16, 10.5, 1.6), false);
             p.line(10, 13.5, 10, 16.8);
             p.line(6, 17, 14, 17);
         }},
        {"chevron.up",
         [](Pen& p) {
             p.polyline({{5, 12.5}, {10, 7.5}, {15, 12.5}});
         }},
        {"chevron.down",
         [](Pen& p) {
             p.polyline({{5, 7.5}, {10, 12.5}, {15, 7.5}});
         }},
        {"arrow.up.arrow.down",
         [](Pen& p) {
             arrowUp(p, 6.5, 3.5, 16.5);
             arrowDown(p, 13.5, 3.5, 16.5);
         }},
        {"arrow.clockwise",
         [](Pen& p) {
             // The negative span runs clockwise from 70 degrees through 320, ending at 110, which
             // leaves a 40-degree gap at the top.
             p.painter.drawArc(QRectF(3, 3, 14, 14), 70 * 16, -320 * 16);
             p.polyline({{9.5, 1.2}, {12.6, 3.8}, {9.8, 6.6}});
         }},
        {"waveform.path",
         [](Pen& p) {
             p.polyline({{1.5, 10},
                         {4, 10},
                         {6, 5.5},
                         {8, 14.5},
                         {10, 3},
                         {12, 17},
                         {14, 7},
                         {16, 12},
                         {18.5, 10}});
         }},
        {"list.bullet",
         [](Pen& p) {
             for (const double y : {5.0, 10.0, 15.0}) {
                 p.dot(3.8, y, 1.2);
                 p.line(7.5, y, 17.5, y);
             }
         }},
        {"square.and.arrow.up",
         [](Pen& p) {
             openBox(p);
             arrowUp(p, 10, 2, 13);
         }},
        {"square.and.arrow.down",
         [](Pen& p) {
             openBox(p);
             arrowDown(p, 10, 2, 13);
         }},
    };
    return entries;
}

// Compares whole names in table order and returns null for an unknown one, which the callers test
// before drawing.
const Entry* find(std::string_view name) {
    for (const auto& entry : table()) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

// What a cache of drawn symbols tells one drawing from another by.
QString drawingKey(std::string_view name, const QColor& color, int pixels) {
    // Opaque black "key" at 16 pixels gives "key|4278190080|16". The colour's number includes its
    // alpha, so translucent variants get drawings of their own. The pixel ratio isn't part of it:
    // a cache that depends on the ratio must add it.
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) + QLatin1Char('|') +
           QString::number(color.rgba()) + QLatin1Char('|') + QString::number(pixels);
}

// Draws one symbol into a square image of `pixels` logical pixels. For 16 pixels at ratio 1.5 the
// side is 24, and the painter scales by 1.2 so that the drawing code can keep to grid units. The
// image needs an alpha channel, as the cut-out parts are left transparent.
QPixmap render(const Entry& entry, const QColor& color, int pixels, qreal ratio) {
    // At least 1, since a side of 0 would give a null image that can't be painted on.
    const int side = std::max(1, static_cast<int>(std::lround(pixels * ratio)));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(side / kGrid, side / kGrid);
    QPen pen(color, kStroke);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    Pen drawing{painter};
    entry.draw(drawing);
    // Painting must be finished before the image is converted.
    painter.end();
    QPixmap pixmap = QPixmap::fromImage(image);
    // Tells Qt that the 24-pixel image stands for 16 logical pixels; without it the symbol would
    // show larger at higher ratios.
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

}  // namespace

bool SymbolIcon::knows(std::string_view name) {
    return find(name) != nullptr;
}

std::vector<std::string_view> SymbolIcon::names() {
    std::vector<std::string_view> names;
    for (const auto& entry : table()) names.push_back(entry.name);
    return names;
}

// Paints the symbol as the largest square that fits, centred in `rect`. An unknown name or an
// empty rectangle paints nothing.
void SymbolIcon::paint(QPainter& painter, const QRectF& rect, std::string_view name,
                       const QColor& color) {
    const Entry* entry = find(name);
    if (entry == nullptr || rect.isEmpty()) return;
    const double side = std::min(rect.width(), rect.height());
    const qreal ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    // Rounded up, so the cached drawing is not smaller than the square it fills: a side of 15.5
    // uses a 16-pixel drawing, scaled down slightly when painted.
    const int pixels = static_cast<int>(std::ceil(side));
    // Table rows paint the same few symbols over and over: keep what was drawn.
    static QHash<QString, QPixmap> drawn;
    const QString cacheKey =
        drawingKey(name, color, pixels) + QLatin1Char('|') + QString::number(ratio);
    auto cached = drawn.find(cacheKey);
    if (cached == drawn.end()) {
        // Bounds the memory by dropping everything once more than 512 drawings are held. This has
        // to come before the insert, because clearing afterwards would leave `cached` pointing at
        // a removed entry.
        if (drawn.size() > 512) drawn.clear();
        cached = drawn.insert(cacheKey, render(*entry, color, pixels, ratio));
    }
    const QPixmap& pixmap = *cached;
    const QRectF target(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    // The source rectangle counts the pixmap's real pixels, not logical ones, so size() covers the
    // whole drawing at any ratio.
    painter.drawPixmap(target, pixmap, QRectF(QPointF(0, 0), QSizeF(pixmap.size())));
}

QIcon SymbolIcon::icon(std::string_view name, const QColor& color, int pixels) {
    const Entry* entry = find(name);
    if (entry == nullptr) return QIcon();
    // A list's rows ask for the same few symbols in the same colours: they share one icon.
    static QHash<QString, QIcon> drawn;
    const QString cacheKey = drawingKey(name, color, pixels);
    auto cached = drawn.find(cacheKey);
    if (cached == drawn.end()) {
        if (drawn.size() > 256) drawn.clear();
        QIcon icon;
        // One drawing for each of two densities, so that Qt can choose the sharper one on a
        // high-density screen.
        icon.addPixmap(render(*entry, color, pixels, 1.0));
        icon.addPixmap(render(*entry, color, pixels, 2.0));
        cached = drawn.insert(cacheKey, icon);
    }
    return *cached;
}

QIcon SymbolIcon::icon(std::string_view name, const QColor& color, const QColor& disabledColor,
                       int pixels) {
    const Entry* entry = find(name);
    if (entry == nullptr) return QIcon();
    // Separate from the other overload's cache, whose icons have no disabled drawing of their own.
    static QHash<QString, QIcon> drawn;
    const QString cacheKey =
        drawingKey(name, color, pixels) + QLatin1Char('|') + disabledColor.name(QColor::HexArgb);
    auto cached = drawn.find(cacheKey);
    if (cached == drawn.end()) {
        if (drawn.size() > 256) drawn.clear();
        QIcon icon;
        for (const qreal ratio : {1.0, 2.0}) {
            icon.addPixmap(render(*entry, color, pixels, ratio), QIcon::Normal);
            // Without a pixmap for this mode, Qt would derive the disabled look from the normal
            // one instead of using `disabledColor`.
            icon.addPixmap(render(*entry, disabledColor, pixels, ratio), QIcon::Disabled);
        }
        cached = drawn.insert(cacheKey, icon);
    }
    return *cached;
}

}  // namespace drivlet::ui
