#pragma once
// Tells when the computer woke from sleep. Two sources feed it: the login manager's
// PrepareForSleep(false) signal on the system bus, and a check every few seconds of how much
// time the computer has spent suspended, which works where there is no bus or login manager
// and fires right after resume. One resume gives one wake, whichever sources see it.

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace drivlet::platform {

class SleepWakeMonitor {
  public:
    // Runs on the monitor's own thread.
    using WakeHandler = std::function<void()>;
    // Runs once on the monitor's thread when the monitor listens to every source it could
    // reach; `loginManager` tells whether the login manager is on the system bus.
    using ListeningHandler = std::function<void(bool loginManager)>;

    SleepWakeMonitor();
    // Cancels.
    ~SleepWakeMonitor();
    SleepWakeMonitor(const SleepWakeMonitor&) = delete;
    SleepWakeMonitor& operator=(const SleepWakeMonitor&) = delete;

    // Starts the monitor's thread, which joins the system bus on a connection of its own;
    // returns at once. A monitor starts once; later starts are ignored.
    void start(WakeHandler onWake, ListeningHandler onListening = {});

    // Closes the bus connection, stops the thread and waits for it, so the handlers are never
    // called once this returns. Cancelling twice is harmless.
    void cancel();

  private:
    struct Worker;

    std::mutex mutex_;
    bool started_ = false;
    std::unique_ptr<Worker> worker_;
    std::thread thread_;
};

}  // namespace drivlet::platform
