#pragma once
// Drops the user's input to every window of the application while a file chooser is up, as a
// modal dialog's application does: a click, a key, a wheel turn, a drop, or the window manager's
// close button given meanwhile is never carried out, then or later. Everything else (drawing,
// timers, sockets, and the application's own closing of its windows, as at a quit) goes on.
//
// The window manager's close button is told apart from the application's own closing where the
// two differ: the window manager asks by a message on the X connection (WM_DELETE_WINDOW), which
// is dropped there; a close event is never dropped, for the application's own closing (a quit
// closes every window) comes as one, just as the window manager's would once Qt has read it.
//
// A click on one of the application's windows, or the window manager raising and activating one
// (as it does on a click on its frame), is the user looking for the dialog: `whenSought` is
// called then, to bring the dialog forward.

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <cstdint>
#include <functional>

namespace drivlet::ui {

class ChooserInputDrop final : public QObject, public QAbstractNativeEventFilter {
  public:
    explicit ChooserInputDrop(std::function<void()> whenSought = {});
    ~ChooserInputDrop() override;
    ChooserInputDrop(const ChooserInputDrop&) = delete;
    ChooserInputDrop& operator=(const ChooserInputDrop&) = delete;

    // Whether one is in place now.
    static bool active();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

  private:
    std::function<void()> whenSought_;
    // The X atoms of the window manager's close request; 0 off X.
    std::uint32_t protocols_ = 0;
    std::uint32_t deleteWindow_ = 0;
};

}  // namespace drivlet::ui
