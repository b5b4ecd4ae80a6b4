/*
 * Keeps the two activity counters under one mutex and decides, once, that the daemon should end.
 * Each change of a counter passes through adjustLocked(), which plans a new check with the
 * scheduler; the check that fires with the current token and a passed deadline sets exiting_ and
 * runs the callbacks. start() must come before the first claim, because it sets both counters to
 * zero and a claim released later would take them below it.
 */
#include "helpers/folder/idle_monitor.hpp"

#include <algorithm>

namespace drivlet {

IdleMonitor::IdleMonitor(IdleScheduler& scheduler, std::function<void(std::string_view)> log,
                         std::function<void()> exit)
    : scheduler_(scheduler), log_(std::move(log)), exit_(std::move(exit)) {}

void IdleMonitor::start() {
    std::lock_guard lock(mutex_);
    startTime_ = lastIdleTime_ = scheduler_.now();
    openConnections_ = activeRequests_ = 0;
    planIdleCheck();
}

void IdleMonitor::adjustActivity(std::int64_t connections, std::int64_t requests) {
    std::lock_guard lock(mutex_);
    adjustLocked(connections, requests);
}

std::shared_ptr<IdleMonitor::Claim> IdleMonitor::claimUnlessExiting(std::int64_t connections,
                                                                    std::int64_t requests) {
    {
        std::lock_guard lock(mutex_);
        if (exiting_) return nullptr;
        adjustLocked(connections, requests);
    }
    // Counted already, so the exit cannot be decided while the claim is made.
    Claim* claim = nullptr;
    try {
        claim = new Claim(Claim::Counted{}, *this, connections, requests);
    } catch (...) {
        adjustActivity(-connections, -requests);
        throw;
    }
    // Outside the try on purpose: if shared_ptr fails to allocate, it deletes the claim, whose
    // destructor takes the count back. Undoing it in the handler as well would subtract twice.
    return std::shared_ptr<Claim>(claim);
}

void IdleMonitor::adjustLocked(std::int64_t connections, std::int64_t requests) {
    openConnections_ += connections;
    activeRequests_ += requests;
    if (openConnections_ <= 0 && activeRequests_ <= 0) lastIdleTime_ = scheduler_.now();
    planIdleCheck();
}

bool IdleMonitor::exiting() const {
    std::lock_guard lock(mutex_);
    return exiting_;
}

double IdleMonitor::deadline() const {
    // Launched at 100 and last idle at 130, the daemon is due at max(190, 110) = 190.
    return std::max(lastIdleTime_ + kIdleExitDelay, startTime_ + kMinimumLifetime);
}

void IdleMonitor::planIdleCheck() {
    // Raised even when no check follows, so that one planned earlier goes stale as soon as
    // activity begins.
    ++checkToken_;
    if (openConnections_ > 0 || activeRequests_ > 0 || exiting_) return;
    const double now = scheduler_.now();
    const double due = deadline();
    const std::int64_t token = checkToken_;
    // Called with mutex_ held, and the callback locks mutex_ itself, so the scheduler must not run
    // it inside after(), even for a delay of zero.
    scheduler_.after(due > now ? due - now : 0.0, [this, token] { idleCheckFired(token); });
}

void IdleMonitor::idleCheckFired(std::int64_t token) {
    {
        std::lock_guard lock(mutex_);
        // Every change of the counters takes a new token: an old one means activity since.
        if (token != checkToken_ || exiting_) return;
        if (deadline() > scheduler_.now()) {
            planIdleCheck();
            return;
        }
        // Set under the same lock that claimUnlessExiting() takes: a claim either was counted
        // first and made this token stale, or sees the flag and gets none.
        exiting_ = true;
    }
    log_(kIdleExitLogLine);
    exit_();
}

IdleMonitor::Claim::Claim(IdleMonitor& monitor, std::int64_t connections, std::int64_t requests)
    : monitor_(monitor), connections_(connections), requests_(requests) {
    monitor_.adjustActivity(connections_, requests_);
}

IdleMonitor::Claim::~Claim() {
    monitor_.adjustActivity(-connections_, -requests_);
}

}  // namespace drivlet
