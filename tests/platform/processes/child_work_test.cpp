// Work in a child: its exit status comes back, and a child still at work at its deadline is
// killed whatever it does (here it spins, as a child whose thread waits for a lock that nobody
// in it will ever let go), after the caller settled what it may no longer start; the caller
// hears once it has ended, and nothing of it is left.

#include "platform/processes/child_work.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/processes/children.hpp"
#include "platform/processes/process_stat.hpp"

namespace drivlet::platform {
namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

int exitWithSeven(void*) noexcept {
    return 7;
}

// Tells its process ID through shared memory, then never ends by itself.
int spin(void* context) noexcept {
    auto* pid = static_cast<std::atomic<pid_t>*>(context);
    pid->store(::getpid());
    for (;;) {
    }
}

TEST(ChildWorkTest, TheChildsExitStatusComesBack) {
    const ChildWorkOutcome outcome = runInChild(exitWithSeven, nullptr, Steady::now() + 30s);
    EXPECT_EQ(outcome.status, 7);
    EXPECT_FALSE(outcome.timedOut);
}

TEST(ChildWorkTest, AChildPastItsDeadlineIsKilledWhateverItDoesAndNothingOfItIsLeft) {
    SharedBuffer shared(sizeof(std::atomic<pid_t>));
    auto* pid = new (shared.data()) std::atomic<pid_t>(0);
    std::atomic<bool> settledWhileAlive{false};
    std::atomic<bool> ended{false};
    PastDeadline past;
    past.settle = [&] { settledWhileAlive = pid->load() != 0 && readProcessStatText(*pid); };
    past.ended = [&] { ended = true; };
    const Steady::time_point started = Steady::now();
    const ChildWorkOutcome outcome = runInChild(spin, pid, started + 1s, std::move(past));
    EXPECT_TRUE(outcome.timedOut);
    EXPECT_EQ(outcome.status, std::nullopt);
    EXPECT_GE(Steady::now() - started, 1s);
    EXPECT_TRUE(settledWhileAlive);

    // Only a fault waits this long: a killed child out of any volume ends at once.
    const Steady::time_point giveUp = Steady::now() + 30s;
    while ((!ended || childrenAwaitingReaping() > 0) && Steady::now() < giveUp)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(ended);
    EXPECT_EQ(childrenAwaitingReaping(), 0);
    EXPECT_FALSE(readProcessStatText(*pid)) << "the child is still there";
}

}  // namespace
}  // namespace drivlet::platform
