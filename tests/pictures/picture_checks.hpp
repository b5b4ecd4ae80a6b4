#pragma once
// What a rendered window can be checked for without a person looking at it: the texts it shows
// (inside the picture, not merely somewhere in the widget tree) and the primary buttons whose
// label would be cut off, by a container's edge or by the button's own width.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionViewItem>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/contrast.hpp"

namespace drivlet::testing {

// Runs Qt's events until the condition holds; false after the time ran out.
inline bool pumpUntil(const std::function<bool()>& done, int milliseconds = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

inline void pumpFor(int milliseconds) {
    pumpUntil([] { return false; }, milliseconds);
}

// Shows the window and makes it the active one, as the window a person works in is.
inline bool showActive(QWidget* window) {
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    return pumpUntil([&] { return window->isActiveWindow(); }, 2000);
}

// A label as drawn: "&&" shows one "&", a single "&" marks the mnemonic and is not drawn.
inline QString drawnButtonText(const QString& text) {
    QString drawn;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
        drawn += text[i];
    }
    return drawn;
}

// The part of `widget` that reaches the window: its rectangle cut by every container's.
inline QRect rectInWindow(const QWidget* widget, const QWidget* window) {
    QRect visible(widget->mapTo(window, QPoint(0, 0)), widget->size());
    for (const QWidget* up = widget->parentWidget(); up && up != window; up = up->parentWidget())
        visible &= QRect(up->mapTo(window, QPoint(0, 0)), up->size());
    return visible & window->rect();
}

inline bool shownIn(const QWidget* widget, const QWidget* window) {
    return widget->isVisibleTo(window) && !rectInWindow(widget, window).isEmpty();
}

// The texts a person sees in the window: labels, buttons, fields, group titles, and the
// display texts of the item-view cells inside their view's visible part.
inline std::set<QString> shownTexts(QWidget* window) {
    std::set<QString> texts;
    const auto add = [&](const QString& text) {
        if (!text.isEmpty()) texts.insert(text);
    };
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!shownIn(widget, window)) continue;
        if (auto* label = qobject_cast<QLabel*>(widget)) add(label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            add(drawnButtonText(button->text()));
        if (auto* field = qobject_cast<QLineEdit*>(widget)) add(field->text());
        if (auto* box = qobject_cast<QGroupBox*>(widget)) add(drawnButtonText(box->title()));
        if (auto* combo = qobject_cast<QComboBox*>(widget)) add(combo->currentText());
        auto* view = qobject_cast<QAbstractItemView*>(widget);
        if (!view || !view->model()) continue;
        const QRect viewport = view->viewport()->rect();
        std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
            const QAbstractItemModel* model = view->model();
            for (int row = 0; row < model->rowCount(parent); ++row) {
                for (int column = 0; column < model->columnCount(parent); ++column) {
                    const QModelIndex index = model->index(row, column, parent);
                    if (!view->visualRect(index).intersects(viewport)) continue;
                    add(index.data(Qt::DisplayRole).toString());
                    if (column == 0) walk(index);
                }
            }
        };
        walk(QModelIndex());
    }
    return texts;
}

// The texts a delegate draws into the cell `index` of `view`, as it draws them (one it cuts short
// ends in an ellipsis): whatever the delegate and its style ask to be drawn as text, caught on
// the way to the paint engine.
class DrawnTexts final : public QPaintDevice {
  public:
    explicit DrawnTexts(QSize size) : size_(size) {}
    ~DrawnTexts() override = default;
    QPaintEngine* paintEngine() const override { return &engine_; }
    const std::vector<QString>& texts() const { return engine_.texts; }

  protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
            case PdmWidth:
                return size_.width();
            case PdmHeight:
                return size_.height();
            case PdmDepth:
                return 32;
            case PdmNumColors:
                return 0x7fffffff;
            case PdmDevicePixelRatio:
                return 1;
            case PdmDevicePixelRatioScaled:
                return static_cast<int>(devicePixelRatioFScale());
            case PdmWidthMM:
                return size_.width() * 254 / 960;
            case PdmHeightMM:
                return size_.height() * 254 / 960;
            default:
                return 96;
        }
    }

  private:
    struct Engine final : QPaintEngine {
        // Able to do everything itself: the painter emulates nothing, and each text reaches
        // drawTextItem as a text.
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawImage(const QRectF&, const QImage&, const QRectF&,
                       Qt::ImageConversionFlags) override {}
        void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF&, const QTextItem& item) override {
            texts.push_back(item.text());
        }
        Type type() const override { return QPaintEngine::User; }
        std::vector<QString> texts;
    };
    QSize size_;
    mutable Engine engine_;
};

inline std::vector<QString> drawnCellTexts(QAbstractItemView* view, const QModelIndex& index) {
    DrawnTexts device(view->viewport()->size());
    QStyleOptionViewItem option;
    option.initFrom(view->viewport());
    option.rect = view->visualRect(index);
    option.widget = view;
    option.font = view->font();
    option.fontMetrics = view->fontMetrics();
    option.palette = view->palette();
    {
        QPainter painter(&device);
        view->itemDelegateForIndex(index)->paint(&painter, option, index);
    }
    return device.texts();
}

// The expected texts that the window does not show.
inline std::vector<std::string> missingTexts(QWidget* window,
                                             const std::vector<std::string>& expected) {
    const std::set<QString> shown = shownTexts(window);
    std::vector<std::string> missing;
    for (const std::string& text : expected)
        if (!shown.contains(QString::fromStdString(text))) missing.push_back(text);
    return missing;
}

// A primary button is the window's default button or one drawn in the primary fill.
inline bool isPrimary(const QPushButton* button, const QColor& primaryFill) {
    return button->isDefault() || button->palette().color(QPalette::Button) == primaryFill;
}

struct ButtonCheck {
    std::vector<QString> checked;  // object names of the shown primary buttons
    std::vector<std::string> faults;
};

// Every shown primary button must lie wholly inside each of its containers and the window,
// and its label (and icon) must fit the contents rectangle its style lays the label out in.
inline ButtonCheck checkPrimaryButtons(QWidget* window, const QColor& primaryFill) {
    ButtonCheck result;
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (!button->isVisibleTo(window) || !isPrimary(button, primaryFill)) continue;
        const QString name = button->objectName();
        result.checked.push_back(name);
        const QString text = drawnButtonText(button->text());
        const std::string what = "\"" + text.toStdString() + "\" (" + name.toStdString() + ")";
        const QRect whole(button->mapTo(window, QPoint(0, 0)), button->size());
        if (rectInWindow(button, window) != whole)
            result.faults.push_back(what + " is cut off by its container or the window");
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        option.icon = button->icon();
        option.iconSize = button->iconSize();
        if (button->menu()) option.features |= QStyleOptionButton::HasMenu;
        int room =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
        if (button->menu())
            room -= button->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, button);
        int needed = QFontMetrics(button->font()).horizontalAdvance(text);
        if (!button->icon().isNull()) needed += button->iconSize().width() + 4;
        if (needed > room) {
            result.faults.push_back(what + " needs " + std::to_string(needed) + " px but has " +
                                    std::to_string(room));
        }
    }
    return result;
}

// The colour inside `area` that differs most from `fill`: a label's ink on its button.
inline QColor inkOn(const QImage& image, const QRect& area, const QColor& fill) {
    QColor ink = fill;
    int best = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int distance = std::abs(c.red() - fill.red()) +
                                 std::abs(c.green() - fill.green()) +
                                 std::abs(c.blue() - fill.blue());
            if (distance > best) {
                best = distance;
                ink = c;
            }
        }
    }
    return ink;
}

inline int colourDistance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
}

using colours::contrastRatio;

// The most frequent colour in `area`: what a label there is drawn on.
inline QColor dominantColour(const QImage& image, const QRect& area) {
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y)];
    QRgb background = 0;
    int most = -1;
    for (const auto& [colour, count] : counts) {
        if (count > most) {
            most = count;
            background = colour;
        }
    }
    return QColor::fromRgb(background);
}

// The contrast of a label's ink with what it is drawn on, in `area`.
inline double labelContrast(const QImage& image, const QRect& area) {
    const QColor fill = dominantColour(image, area);
    return contrastRatio(inkOn(image, area, fill), fill);
}

// How plainly the chosen segment of a picker stands out from another one: the contrast of
// their fills.
inline double segmentContrast(QWidget* window, const QImage& image, const char* chosen,
                              const char* other) {
    const auto fill = [&](const char* name) {
        auto* segment = window->findChild<QAbstractButton*>(name);
        if (!segment) return QColor();
        const QRect inner(segment->mapTo(window, QPoint(3, 3)), segment->size() - QSize(6, 6));
        return dominantColour(image, inner);
    };
    const QColor a = fill(chosen), b = fill(other);
    return a.isValid() && b.isValid() ? contrastRatio(a, b) : 0.0;
}

// The mean lightness (0–255) of a picture, from a grid of samples.
inline int meanLightness(const QImage& image) {
    long sum = 0;
    int count = 0;
    for (int y = 0; y < image.height(); y += 7) {
        for (int x = 0; x < image.width(); x += 7) {
            sum += image.pixelColor(x, y).lightness();
            ++count;
        }
    }
    return count ? static_cast<int>(sum / count) : -1;
}

// The folder of the pictures, inside the build tree.
inline std::filesystem::path pictureFolder() {
    const auto folder = std::filesystem::path(DRIVLET_BINARY_DIR) / "pictures";
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace drivlet::testing
