#pragma once
// The small line symbols the windows draw by name ("externaldrive", "info.circle", "xmark", ...),
// painted from vector shapes in any colour and size, so that every view names a symbol the same
// way and a theme's icon set never changes how the application looks.

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <string_view>
#include <vector>

class QPainter;

namespace drivlet::ui {

class SymbolIcon {
  public:
    // Whether the table draws `name`.
    static bool knows(std::string_view name);
    // Every name the table draws, in table order.
    static std::vector<std::string_view> names();

    // Draws the symbol centred in `rect` (scaled to its shorter side) in `color`. An unknown
    // name draws nothing.
    static void paint(QPainter& painter, const QRectF& rect, std::string_view name,
                      const QColor& color);

    // The symbol as an icon of `pixels` square (twice that for high-density screens); an
    // unknown name gives a null icon.
    static QIcon icon(std::string_view name, const QColor& color, int pixels = 16);
    // The same, drawn in `disabledColor` where its control is disabled. Without it the style
    // dims the symbol by the application's palette, not the window's: on a dark window a light
    // symbol turns nearly white and its disabled control looks enabled.
    static QIcon icon(std::string_view name, const QColor& color, const QColor& disabledColor,
                      int pixels = 16);
};

}  // namespace drivlet::ui
