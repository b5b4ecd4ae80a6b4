/*
 * Draws symbols by name, colour and size into small images and judges them by their pixels,
 * without stored reference pictures. Most checks go through imageOf(), which turns an icon into an
 * image of known size and format, and coveredPixels(), which counts what was drawn and checks its
 * colour on the way. Loose bounds on that count tell a real symbol from an empty or solid square,
 * and a few single pixels and edge positions pin down cut-outs and centring. Sharing is judged by
 * pixmap identity instead, since equal pixels would not prove that a drawing was reused.
 */
#include "ui/common/qt/symbol_icon.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <cstdlib>
#include <string>

namespace drivlet::ui {
namespace {

// Counts the pixels the symbol covers (at least half opaque), and checks that the solid ones
// are drawn in `color`.
int coveredPixels(const QImage& image, const QColor& color) {
    int covered = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Fainter edge pixels are left out, so the count follows the shape and depends less on
            // how its outline is smoothed.
            if (pixel.alpha() < 128) continue;
            ++covered;
            // Edges blend; solid pixels carry the colour itself.
            if (pixel.alpha() == 255) {
                // The three channel differences are added up: (141, 96, 26) against (140, 97, 26)
                // gives 2 and passes. A mismatch is reported without stopping the count, as the
                // expectation is not fatal.
                const int difference = std::abs(pixel.red() - color.red()) +
                                       std::abs(pixel.green() - color.green()) +
                                       std::abs(pixel.blue() - color.blue());
                EXPECT_LE(difference, 3) << x << "," << y;  // premultiplied rounding
            }
        }
    }
    return covered;
}

QImage imageOf(std::string_view name, const QColor& color, int pixels) {
    // The device pixel ratio of 1.0 keeps the image at the requested size whatever the screen's
    // scaling. The fixed format stores colour not multiplied by alpha, which the colour comparison
    // relies on.
    return SymbolIcon::icon(name, color, pixels)
        .pixmap(QSize(pixels, pixels), 1.0)
        .toImage()
        .convertToFormat(QImage::Format_ARGB32);
}

TEST(SymbolIconTest, DrawsEveryNameTheWindowsUseInTheirColour) {
    const char* names[] = {"externaldrive",
                           "externaldrive.fill",
                           "externaldrive.badge.checkmark",
                           "externaldrive.fill.badge.checkmark",
                           "externaldrive.badge.plus",
                           "externaldrive.badge.wifi",
                           "externaldrive.badge.timemachine",
                           "externaldrive.connected.to.line.below",
                           "externaldrive.connected.to.line.below.fill",
                           "folder",
                           "folder.badge.plus",
                           "key",
                           "key.fill",
                           "gearshape",
                           "plus",
                           "xmark",
                           "xmark.circle.fill",
                           "checkmark.circle.fill",
                           "exclamationmark.circle",
                           "exclamationmark.circle.fill",
                           "exclamationmark.triangle",
                           "exclamationmark.triangle.fill",
                           "info.circle",
                           "ellipsis",
                           "ellipsis.circle",
                           "eject",
                           "moon",
                           "sun.max",
                           "circle.lefthalf.filled",
                           "desktopcomputer",
                           "chevron.up",
                           "chevron.down",
                           "arrow.up.arrow.down",
                           "arrow.clockwise",
                           "waveform.path",
                           "list.bullet",
                           "square.and.arrow.up",
                           "square.and.arrow.down"};
    // Three clearly different channels, so a mix-up shows: swapping red and blue would differ by
    // 114 + 0 + 114 = 228, far above the tolerance.
    const QColor color(140, 97, 26);
    for (const char* name : names) {
        // An unknown name ends the test here, with the name in the message, before its missing
        // image is measured.
        ASSERT_TRUE(SymbolIcon::knows(name)) << name;
        const QImage image = imageOf(name, color, 32);
        const int covered = coveredPixels(image, color);
        // Something is drawn, and no symbol is a solid square.
        EXPECT_GT(covered, 20) << name;
        // Three quarters of the 1024 pixels is 768, so a symbol may cover at most 767.
        EXPECT_LT(covered, 32 * 32 * 3 / 4) << name;
    }
}

TEST(SymbolIconTest, FilledVariantsCoverMoreAndCutTheirGlyphOut) {
    const QColor color(Qt::black);
    // Same colour and size on both sides, so only the filling can make the difference; the outline
    // alone has to cover less than half as much.
    EXPECT_GT(coveredPixels(imageOf("externaldrive.fill", color, 32), color),
              coveredPixels(imageOf("externaldrive", color, 32), color) * 2);
    // The check mark is cut out of the filled circle: the circle's centre line shows the
    // background again where the stroke passes, while the rim stays covered.
    const QImage check = imageOf("checkmark.circle.fill", color, 40);
    // An alpha of zero means the mark is a real hole, not a mark painted in a second colour. Both
    // points are tied to the 40-pixel size and have to be chosen anew if that changes.
    EXPECT_EQ(check.pixelColor(17, 26).alpha(), 0);   // on the check mark's lowest point
    EXPECT_EQ(check.pixelColor(20, 6).alpha(), 255);  // inside the circle, above the mark
}

TEST(SymbolIconTest, RowsAskingForTheSameSymbolShareOneDrawingPerColourAndSize) {
    const auto pixmapKey = [](std::string_view name, const QColor& color, int pixels) {
        // Copies of one pixmap share a cache key, while two pixmaps drawn separately get different
        // keys even if they look the same. Equal keys therefore prove that the drawing was reused.
        return SymbolIcon::icon(name, color, pixels).pixmap(QSize(pixels, pixels), 1.0).cacheKey();
    };
    EXPECT_EQ(pixmapKey("folder", Qt::red, 16), pixmapKey("folder", Qt::red, 16));
    // From here each comparison changes just one of colour, size and name, so a cache that ignored
    // one of them would fail on that line.
    EXPECT_NE(pixmapKey("folder", Qt::red, 16), pixmapKey("folder", Qt::blue, 16));
    EXPECT_NE(pixmapKey("folder", Qt::red, 16), pixmapKey("folder", Qt::red, 24));
    EXPECT_NE(pixmapKey("folder", Qt::red, 16), pixmapKey("plus", Qt::red, 16));
    // Each keeps its own colour and size, whatever was asked for first.
    EXPECT_GT(coveredPixels(imageOf("folder", Qt::red, 16), Qt::red), 0);
    // The colour check inside coveredPixels() matters here as much as the count: red pixels handed
    // out for blue would fail it.
    EXPECT_GT(coveredPixels(imageOf("folder", Qt::blue, 16), Qt::blue), 0);
    EXPECT_EQ(SymbolIcon::icon("folder", Qt::red, 24).pixmap(QSize(24, 24), 1.0).size(),
              QSize(24, 24));
}

TEST(SymbolIconTest, UnknownNamesDrawNothing) {
    EXPECT_FALSE(SymbolIcon::knows("no.such.symbol"));
    EXPECT_TRUE(SymbolIcon::icon("no.such.symbol", Qt::black).isNull());
    QImage canvas(16, 16, QImage::Format_ARGB32);
    // A new QImage has undefined contents, and leftover values could count as covered pixels.
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    SymbolIcon::paint(painter, QRectF(0, 0, 16, 16), "no.such.symbol", Qt::black);
    // The painter has to be finished before the image is read.
    painter.end();
    EXPECT_EQ(coveredPixels(canvas, Qt::black), 0);
}

TEST(SymbolIconTest, PaintCentresTheSymbolInTheShorterSideAndLeavesTheRestAlone) {
    QImage canvas(60, 20, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    // The shorter side is 20, so the symbol's square is 20 wide and starts at (60 - 20) / 2 = 20.
    // It may touch columns 20 to 39 only.
    SymbolIcon::paint(painter, QRectF(0, 0, 60, 20), "xmark", Qt::red);
    painter.end();
    // Starting values beyond both ends, so the first changed pixel replaces them.
    int leftmost = 60, rightmost = -1;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 60; ++x) {
            // Whatever is not pure white counts, so faint blended edges outside the square would
            // be caught as well.
            if (canvas.pixelColor(x, y) == QColor(Qt::white)) continue;
            leftmost = std::min(leftmost, x);
            rightmost = std::max(rightmost, x);
        }
    }
    EXPECT_GE(leftmost, 20);
    EXPECT_LT(rightmost, 40);
    // If nothing were drawn, the values would still be 60 and -1 and both checks above would pass;
    // this one would fail.
    EXPECT_LT(leftmost, rightmost);
}

}  // namespace
}  // namespace drivlet::ui
