#include "ui/menu/qt/status_item_view.hpp"

#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <map>

#include "model/app_model.hpp"
#include "ui/common/qt/symbol_icon.hpp"

namespace drivlet::ui {

StatusItemView::StatusItemView(QSystemTrayIcon* item, std::shared_ptr<AppModel> model,
                               MainExecutor& executor)
    : QObject(item), item_(item), model_(model), executor_(executor) {
    subscription_ = model->objectWillChange.connect([this] {
        if (refreshPosted_) return;
        refreshPosted_ = true;
        executor_.post([this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.expired()) return;
            refreshPosted_ = false;
            refresh();
        });
    });
    refresh();
}

namespace {

// The glyph of `side` pixels: the symbol drawn in white around each point within the outline's
// width, then in black on top.
QPixmap outlinedSymbol(const std::string& symbol, int side) {
    const int outline = std::max(1, side / 12);
    const QRectF glyph(outline, outline, side - 2 * outline, side - 2 * outline);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    for (int dx = -outline; dx <= outline; ++dx) {
        for (int dy = -outline; dy <= outline; ++dy) {
            if (dx * dx + dy * dy > outline * outline + outline) continue;
            SymbolIcon::paint(painter, glyph.translated(dx, dy), symbol, Qt::white);
        }
    }
    SymbolIcon::paint(painter, glyph, symbol, Qt::black);
    painter.end();
    return QPixmap::fromImage(image);
}

}  // namespace

namespace {

// The sizes panels ask for.
constexpr int panelSides[] = {16, 22, 24, 32, 48, 64};

// Paints the outlined symbol when a size of it is first asked for, and keeps it. Painting every
// size up front cost a good part of the application's start, and without a tray (or before the
// panel asks) no picture is needed at all.
class OutlinedSymbolEngine final : public QIconEngine {
  public:
    explicit OutlinedSymbolEngine(std::string symbol) : symbol_(std::move(symbol)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }

    // The symbol painted at the largest square that fits the size: as sharp as it can be at
    // any size, and the same pictures at the panel sizes as before.
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::max(1, std::min(size.width(), size.height()));
        auto found = pixmaps_.find(side);
        if (found == pixmaps_.end())
            found = pixmaps_.emplace(side, outlinedSymbol(symbol_, side)).first;
        return found->second;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::max(0, std::min(size.width(), size.height()));
        return {side, side};
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (const int side : panelSides) sizes.append(QSize(side, side));
        return sizes;
    }

    QString key() const override { return QStringLiteral("drivlet.outlinedSymbol"); }
    QIconEngine* clone() const override { return new OutlinedSymbolEngine(*this); }

  private:
    std::string symbol_;
    std::map<int, QPixmap> pixmaps_;
};

}  // namespace

QIcon StatusItemView::statusIcon(const std::string& symbol) {
    return QIcon(new OutlinedSymbolEngine(symbol));
}

void StatusItemView::refresh() {
    const auto model = model_.lock();
    if (!model || item_ == nullptr) return;
    StatusLabel label = StatusLabel::read(*model);
    if (label == shown_) return;
    if (label.symbol != shown_.symbol) item_->setIcon(statusIcon(label.symbol));
    item_->setToolTip(QString::fromStdString(label.accessibilityLabel));
    shown_ = std::move(label);
}

}  // namespace drivlet::ui
