#pragma once
// Whether a chooser's main thread is held by a volume, from looks at what it waits for
// (platform/processes/thread_wait.hpp) made one after another: held once it has waited in the one
// same call about a file or folder for `heldAfter`. A thread that waits for its display, however
// slow (a poll of its connection), for a lock or a timer, or that runs, is never held; nor one
// whose waits on the disk come and go.

#include <chrono>
#include <optional>
#include <string>

#include "platform/processes/thread_wait.hpp"

namespace drivlet::ui {

class ChooserHoldWatch {
  public:
    using Clock = std::chrono::steady_clock;

    // Long past any wait of a local disk, well within the time a user waits for a dialog.
    static constexpr std::chrono::milliseconds heldAfter{2000};

    // One look at `now` (none: the wait could not be read); true once the thread is held.
    bool look(Clock::time_point now, const std::optional<platform::ThreadWait>& wait);

  private:
    std::optional<std::string> call_;
    Clock::time_point since_{};
};

}  // namespace drivlet::ui
