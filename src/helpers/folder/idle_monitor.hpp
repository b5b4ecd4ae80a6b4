#pragma once
// The daemon's idle accounting: open connections and running requests are counted, and once
// both stay at zero the daemon exits at the later of 60 seconds after it last became idle and
// 10 seconds after launch. Every change re-plans the check with a new token, so a check that
// fires with an old token knows that something happened meanwhile.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "helpers/folder/idle_scheduler.hpp"

namespace drivlet {

inline constexpr double kIdleExitDelay = 60.0;
inline constexpr double kMinimumLifetime = 10.0;
inline constexpr std::string_view kIdleExitLogLine =
    "Mount folder helper idle for 60 seconds; exiting until systemd starts it again.";

class IdleMonitor {
  public:
    // `log` receives the exit line; `exit` ends the daemon (it is called once, off any lock).
    IdleMonitor(IdleScheduler& scheduler, std::function<void(std::string_view)> log,
                std::function<void()> exit);

    // Records the launch time and plans the first check.
    void start();

    // Adds the deltas to the counters (see the class comment).
    void adjustActivity(std::int64_t connections, std::int64_t requests);

    // True once the exit was decided: no new connection is taken after that.
    bool exiting() const;

    // Counts an open connection or a running request for as long as it lives.
    class Claim {
      public:
        Claim(IdleMonitor& monitor, std::int64_t connections, std::int64_t requests);
        ~Claim();
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;

      private:
        friend class IdleMonitor;
        struct Counted {};
        Claim(Counted, IdleMonitor& monitor, std::int64_t connections, std::int64_t requests)
            : monitor_(monitor), connections_(connections), requests_(requests) {}

        IdleMonitor& monitor_;
        std::int64_t connections_;
        std::int64_t requests_;
    };

    // A claim as above, unless the exit was already decided: then none. Taken before a
    // connection is accepted, it keeps the exit from being decided while the connection is
    // on its way to its own claim.
    std::shared_ptr<Claim> claimUnlessExiting(std::int64_t connections, std::int64_t requests);

  private:
    void adjustLocked(std::int64_t connections, std::int64_t requests);  // with mutex_ held
    void planIdleCheck();                                                // with mutex_ held
    void idleCheckFired(std::int64_t token);
    double deadline() const;  // with mutex_ held

    IdleScheduler& scheduler_;
    std::function<void(std::string_view)> log_;
    std::function<void()> exit_;

    mutable std::mutex mutex_;
    double startTime_ = 0;
    double lastIdleTime_ = 0;
    std::int64_t openConnections_ = 0;
    std::int64_t activeRequests_ = 0;
    std::int64_t checkToken_ = 0;
    bool exiting_ = false;
};

}  // namespace drivlet
