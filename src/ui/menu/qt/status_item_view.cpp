#include "ui/menu/qt/status_item_view.hpp"

#include <QImage>
#include <QPainter>
#include <QPixmap>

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

QIcon StatusItemView::statusIcon(const std::string& symbol) {
    QIcon icon;
    // The sizes panels ask for; the icon scales the nearest one to any other.
    for (const int side : {16, 22, 24, 32, 48, 64}) icon.addPixmap(outlinedSymbol(symbol, side));
    return icon;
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
