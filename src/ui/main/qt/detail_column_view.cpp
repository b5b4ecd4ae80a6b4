#include "ui/main/qt/detail_column_view.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "ui/main/qt/message_banner.hpp"

namespace drivlet::ui {

namespace {

constexpr const char* kBannerNames[] = {"noticeBanner", "statusErrorBanner",
                                        "activityWarningBanner", "storageWarningBanner",
                                        "issuesBanner"};

// The sort strip's band: the window text as a quaternary fill, at 20 % opacity.
class SortStrip final : public QFrame {
  public:
    explicit SortStrip(QWidget* parent) : QFrame(parent) {}

  protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.08f * 0.2f);  // a quaternary fill at 20 % opacity
        painter.fillRect(rect(), fill);
        QFrame::paintEvent(event);
    }
};

QWidget* emptySlot(QWidget* parent, const char* name) {
    auto* slot = new QWidget(parent);
    slot->setObjectName(name);
    auto* layout = new QVBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return slot;
}

}  // namespace

DetailColumnView::DetailColumnView(QWidget* parent) : QWidget(parent) {
    setObjectName("detailColumn");
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    for (std::size_t i = 0; i < banners_.size(); ++i) {
        banners_[i] = new MessageBanner(this);
        banners_[i]->setObjectName(kBannerNames[i]);
        banners_[i]->hide();
        stack->addWidget(banners_[i]);
    }

    groupHeaderSlot_ = emptySlot(this, "groupHeaderSlot");
    groupHeaderSlot_->hide();
    stack->addWidget(groupHeaderSlot_);

    sortStrip_ = new SortStrip(this);
    sortStrip_->setObjectName("sortStrip");
    auto* strip = new QHBoxLayout(sortStrip_);
    strip->setContentsMargins(20, 6, 20, 6);
    strip->setSpacing(8);
    noticeSlot_ = emptySlot(sortStrip_, "mountOrderNoticeSlot");
    strip->addWidget(noticeSlot_, 1, Qt::AlignVCenter);
    sortStrip_->hide();
    stack->addWidget(sortStrip_);

    content_ = new QStackedWidget(this);
    content_->setObjectName("contentStack");
    const char* contentNames[] = {"loadingSlot", "tableSlot", "emptyStateSlot"};
    for (std::size_t i = 0; i < contentSlots_.size(); ++i) {
        contentSlots_[i] = emptySlot(content_, contentNames[i]);
        content_->addWidget(contentSlots_[i]);
    }
    stack->addWidget(content_, 1);

    bottomSlot_ = emptySlot(this, "bottomBarSlot");
    stack->addWidget(bottomSlot_);
}

void DetailColumnView::place(QWidget* slot, QWidget* widget) {
    auto* layout = slot->layout();
    while (auto* item = layout->takeAt(0)) {
        if (auto* old = item->widget()) old->deleteLater();
        delete item;
    }
    if (widget) layout->addWidget(widget);
}

void DetailColumnView::setGroupHeaderWidget(QWidget* widget) {
    place(groupHeaderSlot_, widget);
}
void DetailColumnView::setMountOrderNoticeWidget(QWidget* widget) {
    place(noticeSlot_, widget);
}
void DetailColumnView::setLoadingWidget(QWidget* widget) {
    place(contentSlots_[0], widget);
}
void DetailColumnView::setContentWidget(QWidget* widget) {
    place(contentSlots_[1], widget);
}
void DetailColumnView::setEmptyStateWidget(QWidget* widget) {
    place(contentSlots_[2], widget);
}
void DetailColumnView::setBottomBarWidget(QWidget* widget) {
    place(bottomSlot_, widget);
}

void DetailColumnView::present(const DetailColumn& column, Actions actions) {
    std::array<const DetailBanner*, 5> shown{};
    for (const auto& banner : column.banners)
        shown[static_cast<std::size_t>(banner.source)] = &banner;
    for (std::size_t i = 0; i < banners_.size(); ++i) {
        auto* view = banners_[i];
        if (!shown[i]) {
            view->hide();
            continue;
        }
        view->setText(QString::fromStdString(shown[i]->text));
        std::function<void()> dismiss;
        if (shown[i]->dismissible) dismiss = i == 0 ? actions.dismissNotice : actions.dismissIssues;
        view->setDismissAction(std::move(dismiss));
        view->show();
    }
    groupHeaderSlot_->setVisible(column.groupHeader.has_value());
    sortStrip_->setVisible(column.sortStripColumn.has_value());
    content_->setCurrentIndex(static_cast<int>(column.content));
}

}  // namespace drivlet::ui
