/*
 * Times how long successive looks report the same disk call; a different call restarts the clock,
 * and any other look clears it.
 */
#include "ui/chooser/host/chooser_hold_watch.hpp"

namespace drivlet::ui {

bool ChooserHoldWatch::look(Clock::time_point now,
                            const std::optional<platform::ThreadWait>& wait) {
    if (!wait || wait->kind != platform::ThreadWaitKind::disk) {
        call_.reset();
        return false;
    }
    if (call_ != wait->call) {
        call_ = wait->call;
        since_ = now;
    }
    return now - since_ >= heldAfter;
}

}  // namespace drivlet::ui
