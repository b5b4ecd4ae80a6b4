#include "ui/chooser/host/chooser_leftovers.hpp"

#include <atomic>

namespace drivlet::ui {

namespace {

// Written on the reaping thread as choosers end, read on the main thread.
std::atomic<int> living_{0};

}  // namespace

platform::ChildEnded ChooserLeftovers::started() {
    living_.fetch_add(1);
    return [](const platform::ChildEnd&) { living_.fetch_sub(1); };
}

void ChooserLeftovers::notStarted() {
    living_.fetch_sub(1);
}

int ChooserLeftovers::living() {
    return living_.load();
}

}  // namespace drivlet::ui
