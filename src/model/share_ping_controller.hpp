#pragma once
// At most one server ping per saved share, and the latest state of each, for the share table.
// Every run carries a generation; a result is recorded only while the share's stored generation
// is still the run's own, so that a forgotten, superseded or cancelled run leaves no trace.
//
// Main thread only. Owned by shared_ptr (build it with make()); each run's task holds the
// controller weakly. The pinger blocks, so it runs off the main thread through offload.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/main_executor.hpp"
#include "base/task.hpp"
#include "base/uuid.hpp"
#include "library/share.hpp"
#include "model/share_ping_state.hpp"
#include "mount/inspect/server_pinging.hpp"

namespace drivlet {

class SharePingController final : public std::enable_shared_from_this<SharePingController> {
    struct Private {};

  public:
    // `now` gives the wall date of a recorded result; the wall clock when absent.
    using DateSource = std::function<double()>;

    static std::shared_ptr<SharePingController> make(MainExecutor& executor,
                                                     std::shared_ptr<ServerPinging> service,
                                                     DateSource now = nullptr);
    SharePingController(Private, MainExecutor& executor, std::shared_ptr<ServerPinging> service,
                        DateSource now);
    ~SharePingController();
    SharePingController(const SharePingController&) = delete;
    SharePingController& operator=(const SharePingController&) = delete;

    // Called after every change the table must show.
    std::function<void()> onChange;

    const std::map<Uuid, SharePingState>& states() const { return states_; }
    const std::shared_ptr<ServerPinging>& service() const { return service_; }
    // Whether a run of the share is in progress (it has a task).
    bool hasTask(const Uuid& shareID) const { return tasks_.contains(shareID); }

    // Starts a run unless one for the same server text is in progress for the share.
    void ping(const Uuid& shareID, const std::string& server);
    // Drops the share's state, run and generation; no notification.
    void forget(const Uuid& shareID);
    // Drops every share that left the library or whose server text changed; notifies once
    // when it dropped something.
    void sync(const std::vector<Share>& shares);
    // Drops everything; always notifies.
    void cancelAll();

  private:
    using Weak = std::weak_ptr<SharePingController>;

    static Task<> run(Weak weak, std::shared_ptr<ServerPinging> service, std::string server,
                      Uuid shareID, Uuid generation);
    void record(const Uuid& shareID, const std::string& server, ServerPingResult result);
    void changed() const;

    MainExecutor& executor_;
    const std::shared_ptr<ServerPinging> service_;
    const DateSource now_;
    std::map<Uuid, SharePingState> states_;
    std::map<Uuid, TaskHandle> tasks_;
    std::map<Uuid, Uuid> generations_;
};

}  // namespace drivlet
