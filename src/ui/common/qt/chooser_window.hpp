#pragma once
// The chooser's dialog window as the X server has it, seen from the application: whether it is
// still up, and its removal when the chooser's process can no longer remove it (its main thread
// is gone while a volume keeps another thread, and with it the X connection, alive). Off X (the
// offscreen platform of the tests) nothing is known of it and nothing is done.

#include <cstdint>

namespace drivlet::ui {

class ChooserWindow {
  public:
    explicit ChooserWindow(std::uint64_t window) : window_(window) {}

    // True once the window, having been seen on the screen, is off it (unmapped, as a closed
    // dialog is) or destroyed (as by a window manager's force-quit).
    bool gone();
    // Ends the X connection of the window's client, which destroys every window of it.
    void removeClient();

  private:
    std::uint64_t window_;
    bool seenViewable_ = false;
};

}  // namespace drivlet::ui
