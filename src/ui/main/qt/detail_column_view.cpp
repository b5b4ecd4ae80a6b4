/*
 * Lays out the detail column from top to bottom: group header, sort strip, stacked content,
 * banners and bottom bar. The owner fills the slots with widgets through the setters, and present
 * then decides what shows and fills the banners. While the pointer is over the content, the banner
 * area keeps its height, so that a banner going away does not shift the rows under the pointer.
 * The event filter on the content starts and ends that hold, with PointerDeparture judging when
 * the pointer has really left.
 */
#include "ui/main/qt/detail_column_view.hpp"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/common/qt/pointer_departure.hpp"
#include "ui/main/qt/message_banner.hpp"

namespace drivlet::ui {

namespace {

// In the order of the banner sources' numeric values, since present uses a source as the index
// into the banners.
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
        // The frame paints after the fill, so the fill does not cover it.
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

// The banners, stacked as their layout lays them out at the top of a room whose height is theirs
// unless it is kept: then the room grows with them at once but does not shrink, and leaves
// empty space under shorter banners.
class DetailColumnView::BannerArea final : public QWidget {
  public:
    // The layout sits on the inner widget and the area itself has none, so follow must place the
    // inner widget by hand. That is what lets the area be taller than its banners.
    explicit BannerArea(QWidget* parent) : QWidget(parent), banners_(new QWidget(this)) {
        setObjectName("bannerArea");
        // A fixed vertical policy makes the column's layout give the area exactly its hinted
        // height, leaving the spare height to the content.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        stack_ = new QVBoxLayout(banners_);
        stack_->setContentsMargins(0, 0, 0, 0);
        stack_->setSpacing(0);
    }

    QWidget* banners() const { return banners_; }
    QVBoxLayout* stack() const { return stack_; }

    // Keeping starts from the height on screen. An area kept at 80 stays at 80 when its banners
    // shrink to 40 and grows to 110 when they need 110; letting go returns it to what the banners
    // then need. Repeating the same value does nothing, so a second enter does not reset the kept
    // height.
    void keep(bool kept) {
        if (kept == kept_) return;
        kept_ = kept;
        keptHeight_ = height();
        follow();
    }

    // Takes the banners' new room (a banner came, went or took another text), or, while the
    // room is kept, only a larger one.
    void follow() {
        // Placing the banners and fixing the height can lead back here through resizeEvent or a
        // layout request; the flag stops that from recursing.
        if (following_) return;
        following_ = true;
        if (kept_) keptHeight_ = std::max(keptHeight_, naturalHeight());
        // The banners get their natural height, not the area's, so spare room stays empty below
        // them instead of stretching them.
        const QRect placed(0, 0, width(), naturalHeight());
        if (banners_->geometry() != placed) banners_->setGeometry(placed);
        if (height() != shownHeight() || minimumHeight() != shownHeight()) {
            setFixedHeight(shownHeight());
            updateGeometry();
        }
        following_ = false;
    }

    QSize sizeHint() const override { return {banners_->sizeHint().width(), shownHeight()}; }
    QSize minimumSizeHint() const override { return {0, shownHeight()}; }

  protected:
    bool event(QEvent* event) override {
        // The banners' layout asks for new room (a banner came, went or took another text).
        if (event->type() == QEvent::LayoutRequest) follow();
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        follow();
    }

  private:
    int naturalHeight() const {
        // A layout whose widgets are all hidden counts as empty, so the area closes up completely
        // when no banner shows.
        if (banners_->layout()->isEmpty()) return 0;
        const int width = this->width();
        // Wrapped text needs more height in a narrower column, which is also why resizeEvent calls
        // follow.
        return banners_->hasHeightForWidth() ? banners_->heightForWidth(width)
                                             : banners_->sizeHint().height();
    }
    int shownHeight() const { return kept_ ? keptHeight_ : naturalHeight(); }

    QWidget* banners_;
    QVBoxLayout* stack_ = nullptr;
    bool kept_ = false;
    int keptHeight_ = 0;
    bool following_ = false;
};

DetailColumnView::DetailColumnView(QWidget* parent) : QWidget(parent) {
    setObjectName("detailColumn");
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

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
    // In the order present relies on when it uses the column's content value as the stack index;
    // the three content setters use the same positions.
    const char* contentNames[] = {"loadingSlot", "tableSlot", "emptyStateSlot"};
    for (std::size_t i = 0; i < contentSlots_.size(); ++i) {
        contentSlots_[i] = emptySlot(content_, contentNames[i]);
        content_->addWidget(contentSlots_[i]);
    }
    stack->addWidget(content_, 1);
    // The pointer entering and leaving the content, or anything inside it.
    content_->installEventFilter(this);
    // The callback looks bannerArea_ up when it runs, so the area can be created after it.
    departure_ = new PointerDeparture(content_, [this] { bannerArea_->keep(false); });

    bannerArea_ = new BannerArea(this);
    for (std::size_t i = 0; i < banners_.size(); ++i) {
        banners_[i] = new MessageBanner(bannerArea_->banners());
        banners_[i]->setObjectName(kBannerNames[i]);
        banners_[i]->hide();
        bannerArea_->stack()->addWidget(banners_[i]);
    }
    stack->addWidget(bannerArea_);

    bottomSlot_ = emptySlot(this, "bottomBarSlot");
    stack->addWidget(bottomSlot_);
}

QWidget* DetailColumnView::bannerArea() const {
    return bannerArea_;
}

bool DetailColumnView::awaitsPointer() const {
    return departure_->waiting();
}

int DetailColumnView::pointerLooks() const {
    return departure_->looks();
}

bool DetailColumnView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_) {
        if (event->type() == QEvent::Enter) {
            // The pointer is back before its departure was settled, so the pending wait must not
            // release the room.
            departure_->cancel();
            bannerArea_->keep(true);
        }
        // A context menu or tooltip opening under the pointer also sends a leave: the room is
        // let go once the pointer itself has gone.
        if (event->type() == QEvent::Leave) departure_->await();
        // Hidden content has no rows to hold still, so the room is released at once without
        // waiting for the pointer.
        if (event->type() == QEvent::Hide) {
            departure_->cancel();
            bannerArea_->keep(false);
        }
    }
    // The base filter lets the event through, so the content still receives what was only observed
    // here.
    return QWidget::eventFilter(watched, event);
}

// Empties the slot, then adds the new widget, which the layout makes a child of the slot; null
// leaves it empty. Deleting a layout item does not delete its widget, so the old one is deleted
// separately, and later, as it may still be handling an event. Pass a different widget from the
// one in place, since that one is marked for deletion.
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
    // Pointers into column.banners, used only during this call. A source without a banner stays
    // null and its view is hidden; of two banners with the same source the later one shows.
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
        view->setGoodNews(shown[i]->goodNews);
        // Left empty for a banner that cannot be dismissed, which replaces any action from an
        // earlier call. Index 0 is the notice; any other dismissible banner gets the issues'
        // action.
        std::function<void()> dismiss;
        if (shown[i]->dismissible) dismiss = i == 0 ? actions.dismissNotice : actions.dismissIssues;
        view->setDismissAction(std::move(dismiss));
        view->show();
    }
    // Settles the area's height now, after all the banners have changed, instead of waiting for
    // the posted layout request.
    bannerArea_->follow();
    groupHeaderSlot_->setVisible(column.groupHeader.has_value());
    sortStrip_->setVisible(column.sortStripColumn.has_value());
    content_->setCurrentIndex(static_cast<int>(column.content));
}

}  // namespace drivlet::ui
