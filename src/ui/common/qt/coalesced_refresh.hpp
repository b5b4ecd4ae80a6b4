#pragma once
// A view's redraw after model notices: the model tells before it stores, so the redraw runs on
// the next event-loop turn and reads the stored values, once for any number of notices.

#include <QObject>
#include <functional>
#include <utility>

namespace drivlet::ui {

class CoalescedRefresh {
  public:
    // `context` is the view: a redraw still queued when it is destroyed never runs.
    CoalescedRefresh(QObject* context, std::function<void()> refresh)
        : context_(context), refresh_(std::move(refresh)) {}
    CoalescedRefresh(const CoalescedRefresh&) = delete;
    CoalescedRefresh& operator=(const CoalescedRefresh&) = delete;

    // Queues one redraw for the next turn unless one is queued already.
    void schedule() {
        if (pending_) return;
        pending_ = true;
        QMetaObject::invokeMethod(
            context_,
            [this] {
                if (!pending_) return;
                pending_ = false;
                refresh_();
            },
            Qt::QueuedConnection);
    }

    // Queues a redraw whenever any of `fields` (published values) is about to change; the
    // subscriptions live in `into`, which the view holds for as long as it follows them.
    template <class Subscriptions, class... Fields>
    void follow(Subscriptions& into, Fields&... fields) {
        (into.push_back(fields.subscribe([this](const auto&) { schedule(); })), ...);
    }

    // The view redrew by itself: the queued redraw has nothing left to do.
    void done() { pending_ = false; }

  private:
    QObject* context_;
    std::function<void()> refresh_;
    bool pending_ = false;
};

}  // namespace drivlet::ui
