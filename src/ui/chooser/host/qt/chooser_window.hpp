#pragma once
// The chooser's dialog window as the X server has it, seen from the application: whether it is
// still up, bringing it forward, and its removal when the chooser's process can no longer remove
// it (its main thread is gone, or killed and held, while a volume keeps a thread, and with it the
// X connection, alive). Off X (the offscreen platform of the tests) nothing is known of it and
// nothing is done.

#include <sys/types.h>

#include <cstdint>

namespace drivlet::ui {

class ChooserWindow {
  public:
    ChooserWindow(std::uint64_t window, pid_t process) : window_(window), process_(process) {}

    // True once the window, having been seen on the screen, is off it (unmapped, as a closed
    // dialog is) or destroyed (as by a window manager's force-quit).
    bool gone();
    // Asks the window manager to raise the window and give it the keyboard, as a click on a
    // window's entry in a task bar does.
    void bringForward();
    // Ends the X connection of the window's client, which destroys every window of it, only while
    // that client is still the chooser's process. An X server hands the resources of a client
    // that ended to the next one that connects: the window's number may name another program's
    // window by now, whose connection must live on.
    void removeClient();

  private:
    std::uint64_t window_;
    pid_t process_;
    bool seenViewable_ = false;
};

}  // namespace drivlet::ui
