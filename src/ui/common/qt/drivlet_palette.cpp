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
#include <string>

#include "ui/common/qt/symbol_icon.hpp"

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
class PaletteRule : public QObject {
  public:
    // The rule is given the widget's palette and the palette of what it sits on (its parent's,
    // or the application's for a window), which its own changes never reach.
    using Rule = std::function<QPalette(const QPalette& current, const QPalette& surrounding)>;

    PaletteRule(QWidget* widget, Rule rule)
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

    // Applies the rule again, for a change the widget's events do not announce.
    void apply() {
        const QPalette current = widget_->palette();
        const QWidget* parent = widget_->isWindow() ? nullptr : widget_->parentWidget();
        const QPalette wanted =
            rule_(current, parent != nullptr ? parent->palette() : QApplication::palette(widget_));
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

  protected:
    QWidget* widget() const { return widget_; }

  private:
    QWidget* widget_;
    Rule rule_;
};

// A primary button: the palette of its states, and its symbol drawn in the label colour of the
// state it is in (an icon has no state for an inactive window, so it is drawn again whenever
// the window's activation, the button's enabling or the palette changes).
class PrimaryActionRule final : public PaletteRule {
  public:
    PrimaryActionRule(QAbstractButton* button, std::string symbol)
        : PaletteRule(button,
                      [](const QPalette& current, const QPalette& surrounding) {
                          QPalette wanted = current;
                          for (const auto group : kGroups) {
                              const PrimaryActionColours colours =
                                  primaryActionColours(surrounding, group);
                              wanted.setColor(group, QPalette::Button, colours.fill);
                              wanted.setColor(group, QPalette::ButtonText, colours.label);
                          }
                          return wanted;
                      }),
          symbol_(std::move(symbol)) {
        drawSymbol();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        PaletteRule::eventFilter(watched, event);
        if (watched == widget() && !symbol_.empty() &&
            (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange ||
             event->type() == QEvent::ActivationChange || event->type() == QEvent::Show)) {
            drawSymbol();
        }
        return false;
    }

  private:
    void drawSymbol() {
        if (symbol_.empty()) return;
        auto* button = static_cast<QAbstractButton*>(widget());
        const QPalette::ColorGroup group = !button->isEnabled()       ? QPalette::Disabled
                                           : button->isActiveWindow() ? QPalette::Active
                                                                      : QPalette::Inactive;
        const QColor label = button->palette().color(group, QPalette::ButtonText);
        if (label == drawnIn_) return;
        drawnIn_ = label;
        button->setIcon(SymbolIcon::icon(symbol_, label));
    }

    std::string symbol_;
    QColor drawnIn_;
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
    new PaletteRule(window, [](const QPalette& current, const QPalette&) {
        QPalette wanted = current;
        const QColor accent = drivletAccent(current);
        setInEveryGroup(wanted, QPalette::Highlight, accent);
        setInEveryGroup(wanted, QPalette::Link, accent);
        return wanted;
    });
}

QPalette withSelectionTint(QPalette palette) {
    setInEveryGroup(palette, QPalette::Highlight, selectionTint());
    setInEveryGroup(palette, QPalette::HighlightedText, Qt::white);
    return palette;
}

void applySelectionTint(QWidget* widget) {
    new PaletteRule(widget, [](const QPalette& current, const QPalette&) {
        return withSelectionTint(current);
    });
}

PrimaryActionColours primaryActionColours(const QPalette& window, QPalette::ColorGroup state) {
    switch (state) {
        case QPalette::Inactive:
            // The fill leaves with the window's focus, as the label does: the label in the
            // window's own text colour reads on the window's own button colour, in light and
            // dark alike, where it would not on the fixed fill.
            return {window.color(QPalette::Inactive, QPalette::Button),
                    window.color(QPalette::Inactive, QPalette::WindowText)};
        case QPalette::Disabled:
            return {window.color(QPalette::Disabled, QPalette::Button), secondaryLabel(window)};
        default:
            return {primaryActionFill(), primaryActionLabel()};
    }
}

void applyDrivletPrimaryAction(QAbstractButton* button, std::string_view symbol) {
    new PrimaryActionRule(button, std::string(symbol));
}

void showChosenSegment(QAbstractButton* segment) {
    auto* rule = new PaletteRule(segment, [segment](const QPalette& current,
                                                    const QPalette& surrounding) {
        QPalette wanted = current;
        for (const auto group : kGroups) {
            const bool chosen = segment->isChecked();
            wanted.setColor(group, QPalette::Button,
                            chosen ? selectionTint() : surrounding.color(group, QPalette::Button));
            wanted.setColor(
                group, QPalette::ButtonText,
                chosen ? QColor(Qt::white) : surrounding.color(group, QPalette::ButtonText));
        }
        return wanted;
    });
    QObject::connect(segment, &QAbstractButton::toggled, rule, [rule] { rule->apply(); });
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
    // Tooltips are one window for the whole application, and so is every window, dialog and
    // message box opened without a parent of ours (or before one took the appearance): they
    // take the appearance last chosen through the application's palette.
    static const QPalette systemToolTips = QToolTip::palette();
    static const QPalette systemPalette = QApplication::palette();
    QPalette chosen = systemPalette;
    QPalette tips = systemToolTips;
    if (appearance == "light") {
        chosen = tips = lightPalette();
    } else if (appearance == "dark") {
        chosen = tips = darkPalette();
    }
    // The application's first, so that the window, given an empty palette for the system's
    // appearance (which resolves nothing), inherits the application's as it now stands.
    if (QApplication::palette() != chosen) QApplication::setPalette(chosen);
    QToolTip::setPalette(tips);
    window->setPalette(appearance == "light" || appearance == "dark" ? chosen : QPalette());
}

}  // namespace drivlet::ui
