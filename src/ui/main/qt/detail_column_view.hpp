#pragma once
// The main window's detail column: the message banners, the selected group's header with the
// sort strip, the content (loading view, share table or empty state) and the bottom bar, stacked
// without spacing. present() shows what a DetailColumn decided.
//
// The pieces other parts of the window build are placed through the set...Widget hooks; the
// column takes ownership. A slot whose widget is not set stays empty.
//
// The banners sit under the content, above the bottom bar, so that no row ever moves for them:
// a banner that comes or grows takes its room from the foot of the content at once, and says
// what failed whatever the pointer does; the rows above keep their places. While the pointer
// rests over the content, a banner that goes or shrinks leaves its room empty until the pointer
// leaves, since a list scrolled to its end would otherwise slide down into the freed room under
// the pointer. A menu, tooltip or dialog opened over the rows takes the pointer's events, not the
// pointer: the room is kept for as long as the pointer stays over the content, whatever window
// lies above it.

#include <QWidget>
#include <array>
#include <functional>

#include "ui/main/detail_column.hpp"

class QFrame;
class QHBoxLayout;
class QStackedWidget;
class QVBoxLayout;

namespace drivlet::ui {

class MessageBanner;
class PointerDeparture;

class DetailColumnView final : public QWidget {
  public:
    explicit DetailColumnView(QWidget* parent = nullptr);

    // Slot 6: the group header row, and the mount-order notice inside the sort strip.
    void setGroupHeaderWidget(QWidget* widget);
    void setMountOrderNoticeWidget(QWidget* widget);
    // Slot 7: the three contents.
    void setLoadingWidget(QWidget* widget);
    void setContentWidget(QWidget* widget);
    void setEmptyStateWidget(QWidget* widget);
    // Slot 8.
    void setBottomBarWidget(QWidget* widget);

    struct Actions {
        std::function<void()> dismissNotice;
        std::function<void()> dismissIssues;
    };
    void present(const DetailColumn& column, Actions actions);

    // The banners in slot order, shown or not: notice, status error, activity warning, storage
    // warning, connection issues.
    const std::array<MessageBanner*, 5>& banners() const { return banners_; }
    // The room the banners take under the content (kept from shrinking while the pointer is
    // over the content).
    QWidget* bannerArea() const;
    // Whether the column waits for the pointer to leave the content (something opened over it
    // took the pointer's events), and how often it has looked since it was made.
    bool awaitsPointer() const;
    int pointerLooks() const;
    QFrame* sortStrip() const { return sortStrip_; }
    QWidget* groupHeaderSlot() const { return groupHeaderSlot_; }
    QStackedWidget* contentStack() const { return content_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    static void place(QWidget* slot, QWidget* widget);

    class BannerArea;

    BannerArea* bannerArea_;
    std::array<MessageBanner*, 5> banners_{};
    QWidget* groupHeaderSlot_;
    QFrame* sortStrip_;
    QWidget* noticeSlot_;
    QStackedWidget* content_;
    std::array<QWidget*, 3> contentSlots_{};  // loading, table, empty
    QWidget* bottomSlot_;
    PointerDeparture* departure_;
};

}  // namespace drivlet::ui
