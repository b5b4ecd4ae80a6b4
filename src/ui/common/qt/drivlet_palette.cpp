#include "ui/common/qt/drivlet_palette.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QToolTip>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <functional>

namespace drivlet::ui {
namespace {

constexpr QPalette::ColorGroup kGroups[] = {QPalette::Active, QPalette::Inactive,
                                            QPalette::Disabled};

QColor fromFractions(double red, double green, double blue) {
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green),
                            static_cast<float>(blue));
}

// Re-applies a colour rule to one widget whenever its palette changes (an appearance switch,
// a new parent, the application palette). Setting the palette sends one more change, which the
// rule then finds already satisfied, so the filter never loops.
class PaletteRule final : public QObject {
  public:
    PaletteRule(QWidget* widget, std::function<QPalette(const QPalette&)> rule)
        : QObject(widget), widget_(widget), rule_(std::move(rule)) {
        widget->installEventFilter(this);
        apply();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_ &&
            (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)) {
            apply();
        }
        return false;
    }

  private:
    void apply() {
        const QPalette current = widget_->palette();
        const QPalette wanted = rule_(current);
        bool same = true;
        for (const auto group : kGroups) {
            for (int role = 0; role < QPalette::NColorRoles; ++role) {
                const auto colorRole = static_cast<QPalette::ColorRole>(role);
                if (current.color(group, colorRole) != wanted.color(group, colorRole)) {
                    same = false;
                }
            }
        }
        if (!same) widget_->setPalette(wanted);
    }

    QWidget* widget_;
    std::function<QPalette(const QPalette&)> rule_;
};

void setInEveryGroup(QPalette& palette, QPalette::ColorRole role, const QColor& color) {
    for (const auto group : kGroups) palette.setColor(group, role, color);
}

QPalette makePalette(const QColor& window, const QColor& text, const QColor& base,
                     const QColor& alternateBase, const QColor& button, const QColor& mid) {
    QPalette palette(button, window);
    setInEveryGroup(palette, QPalette::Window, window);
    setInEveryGroup(palette, QPalette::WindowText, text);
    setInEveryGroup(palette, QPalette::Base, base);
    setInEveryGroup(palette, QPalette::AlternateBase, alternateBase);
    setInEveryGroup(palette, QPalette::Text, text);
    setInEveryGroup(palette, QPalette::Button, button);
    setInEveryGroup(palette, QPalette::ButtonText, text);
    setInEveryGroup(palette, QPalette::ToolTipBase, base);
    setInEveryGroup(palette, QPalette::ToolTipText, text);
    setInEveryGroup(palette, QPalette::BrightText, Qt::white);
    setInEveryGroup(palette, QPalette::HighlightedText, Qt::white);
    setInEveryGroup(palette, QPalette::Mid, mid);
    const QColor dimmed = secondaryLabel(palette);
    setInEveryGroup(palette, QPalette::PlaceholderText, dimmed);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, dimmed);
    }
    return palette;
}

}  // namespace

bool isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor drivletAccent(const QPalette& palette) {
    return isDark(palette) ? fromFractions(0.92, 0.76, 0.42) : fromFractions(0.55, 0.38, 0.10);
}

QColor drivletAccent(const QWidget* widget) {
    return drivletAccent(widget->palette());
}

QColor selectionTint() {
    return QColor(140, 97, 26);
}

QColor primaryActionFill() {
    return fromFractions(0.94, 0.76, 0.36);
}

QColor primaryActionLabel() {
    return fromFractions(0.16, 0.16, 0.15);
}

double contrastRatio(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& colour) {
        const auto channel = [](double value) {
            return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
               0.0722 * channel(colour.blueF());
    };
    const double first = luminance(a);
    const double second = luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

// `colour` blended toward `toward` in steps until it reads at 4.5:1 on `window` (or is `toward`).
static QColor readableOn(const QColor& window, const QColor& colour, const QColor& toward) {
    const auto mix = [](int over, int under, int percent) {
        return (over * percent + under * (100 - percent) + 50) / 100;
    };
    QColor blended = colour;
    for (int percent = 5; percent <= 100 && contrastRatio(blended, window) < 4.5; percent += 5) {
        blended = QColor(mix(toward.red(), colour.red(), percent),
                         mix(toward.green(), colour.green(), percent),
                         mix(toward.blue(), colour.blue(), percent));
    }
    return blended;
}

QColor secondaryLabel(const QPalette& palette) {
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    // Text at 55 % over the window, made opaque so that it reads the same on any child.
    const auto mix = [](int over, int under) { return (over * 55 + under * 45 + 50) / 100; };
    const QColor blended(mix(text.red(), window.red()), mix(text.green(), window.green()),
                         mix(text.blue(), window.blue()));
    return readableOn(window, blended, text);
}

QColor errorLabel(const QPalette& palette) {
    // A deep red on light windows, a light one on dark windows.
    const QColor red = isDark(palette) ? QColor(0xff, 0x6b, 0x61) : QColor(0xc4, 0x1e, 0x16);
    return readableOn(palette.color(QPalette::Active, QPalette::Window), red,
                      palette.color(QPalette::Active, QPalette::WindowText));
}

void applyDrivletAccent(QWidget* window) {
    new PaletteRule(window, [](const QPalette& current) {
        QPalette wanted = current;
        const QColor accent = drivletAccent(current);
        setInEveryGroup(wanted, QPalette::Highlight, accent);
        setInEveryGroup(wanted, QPalette::Link, accent);
        return wanted;
    });
}

void applySelectionTint(QWidget* widget) {
    new PaletteRule(widget, [](const QPalette& current) {
        QPalette wanted = current;
        setInEveryGroup(wanted, QPalette::Highlight, selectionTint());
        setInEveryGroup(wanted, QPalette::HighlightedText, Qt::white);
        return wanted;
    });
}

void applyDrivletPrimaryAction(QAbstractButton* button) {
    new PaletteRule(button, [](const QPalette& current) {
        QPalette wanted = current;
        setInEveryGroup(wanted, QPalette::Button, primaryActionFill());
        wanted.setColor(QPalette::Active, QPalette::ButtonText, primaryActionLabel());
        wanted.setColor(QPalette::Inactive, QPalette::ButtonText,
                        current.color(QPalette::Inactive, QPalette::WindowText));
        wanted.setColor(QPalette::Disabled, QPalette::ButtonText, secondaryLabel(current));
        return wanted;
    });
}

QPalette lightPalette() {
    return makePalette(QColor(0xec, 0xec, 0xec), QColor(0x1d, 0x1d, 0x1f), Qt::white,
                       QColor(0xf5, 0xf5, 0xf5), QColor(0xe3, 0xe3, 0xe3),
                       QColor(0xb8, 0xb8, 0xb8));
}

QPalette darkPalette() {
    // Fields are lighter than the window: the style outlines check boxes and fields with the
    // window colour darkened, which would vanish on a field darker than the window.
    return makePalette(QColor(0x26, 0x26, 0x28), QColor(0xe8, 0xe8, 0xea), QColor(0x36, 0x36, 0x3a),
                       QColor(0x3c, 0x3c, 0x40), QColor(0x3a, 0x3a, 0x3c),
                       QColor(0x55, 0x55, 0x58));
}

void applyAppearance(QWidget* window, std::string_view appearance) {
    // Tooltips are one window for the whole application: they take the appearance last chosen.
    static const QPalette systemToolTips = QToolTip::palette();
    if (appearance == "light") {
        window->setPalette(lightPalette());
        QToolTip::setPalette(lightPalette());
    } else if (appearance == "dark") {
        window->setPalette(darkPalette());
        QToolTip::setPalette(darkPalette());
    } else {
        // An empty palette resolves nothing, so the window inherits the application's again.
        window->setPalette(QPalette());
        QToolTip::setPalette(systemToolTips);
    }
}

}  // namespace drivlet::ui
