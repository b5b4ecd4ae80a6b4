#include "ui/chooser/host/chooser_leftovers.hpp"

#include <atomic>

namespace drivlet::ui {

namespace {

// Written on the reaping thread as choosers end, read on the main thread.
std::atomic<int> living_{0};

}  // namespace

std::optional<platform::PipedChild> ChooserLeftovers::start(const std::string& program) {
    // Counted before it can end, so that its end never comes before its count.
    living_.fetch_add(1);
    std::optional<platform::PipedChild> child = platform::PipedChild::start(
        program, {}, [](const platform::ChildEnd&) { living_.fetch_sub(1); });
    if (!child) living_.fetch_sub(1);
    return child;
}

int ChooserLeftovers::living() {
    return living_.load();
}

}  // namespace drivlet::ui
