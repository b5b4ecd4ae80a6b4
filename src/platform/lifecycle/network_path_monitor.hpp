#pragma once
// Watches the kernel's link, address and route tables and reports the network path: once after
// reading them, and again whenever the path's availability, its usable addresses or its default
// routes change. A burst of kernel messages gives one report.

#include <functional>
#include <mutex>
#include <thread>

#include "platform/lifecycle/network_path.hpp"
#include "platform/system/unique_fd.hpp"

namespace drivlet::platform {

class NetworkPathMonitor {
  public:
    // Runs on the monitor's own thread, one call at a time.
    using UpdateHandler = std::function<void(const NetworkPath&)>;

    NetworkPathMonitor() = default;
    // Cancels.
    ~NetworkPathMonitor();
    NetworkPathMonitor(const NetworkPathMonitor&) = delete;
    NetworkPathMonitor& operator=(const NetworkPathMonitor&) = delete;

    // Starts the monitor's thread; returns at once. A monitor starts once; later starts are
    // ignored. Throws PosixError when the process has no descriptor left for it.
    void start(UpdateHandler handler);

    // Stops the thread and waits for it, so the handler is never called once this returns.
    // Cancelling twice is harmless.
    void cancel();

  private:
    std::mutex mutex_;
    bool started_ = false;
    UniqueFd stop_;  // an eventfd the thread waits on beside the kernel's socket
    std::thread worker_;
};

}  // namespace drivlet::platform
