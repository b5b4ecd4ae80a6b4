#include "ui/menu/qt/status_item_view.hpp"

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

QIcon StatusItemView::statusIcon(const std::string& symbol) {
    QIcon icon = SymbolIcon::icon(symbol, Qt::black, 32);
    icon.setIsMask(true);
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
