#pragma once
// A network file-system layer that follows a script, for tests of its callers: decline at
// once, complete after a delay, or never complete; every call and cancellation is recorded.

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/network/net_fs.hpp"

namespace drivlet::platform {

class ScriptedNetFS final : public NetFS {
  public:
    struct Script {
        std::int32_t returnCode = 0;  // non-zero: declined at once, no completion
        bool completes = true;        // false: an accepted request never completes by itself
        double completeAfter = 0;     // seconds until the completion is delivered
        std::int32_t status = 0;
        json::Json mountPoints = json::Json::array();
    };

    struct Call {
        std::string url;
        std::optional<std::string> mountPath;
        std::optional<std::string> user;
        std::optional<SecretString> password;
        NetFSOptions openOptions;
        NetFSOptions mountOptions;
        std::optional<NetFSRequestID> requestID;
    };

    ScriptedNetFS();
    explicit ScriptedNetFS(Script script);
    ~ScriptedNetFS() override;

    std::int32_t mountURLAsync(const std::string& url, const std::optional<std::string>& mountPath,
                               const std::optional<std::string>& user,
                               const std::optional<SecretString>& password,
                               const NetFSOptions& openOptions, const NetFSOptions& mountOptions,
                               std::optional<NetFSRequestID>& requestID,
                               std::weak_ptr<SerialQueue> queue, Completion completion) override;
    std::int32_t mountURLCancel(NetFSRequestID requestID) override;

    // Delivers a completion for an accepted request now (also after it was cancelled, as a
    // late answer would arrive). False when no such request was accepted.
    bool complete(NetFSRequestID requestID, std::int32_t status, json::Json mountPoints);

    std::vector<Call> calls() const;
    std::vector<NetFSRequestID> cancelledRequests() const;
    // Blocks until `count` calls were made or `seconds` passed; true when they were.
    bool waitForCalls(std::size_t count, double seconds) const;

  private:
    struct Pending {
        NetFSRequestID id;
        std::weak_ptr<SerialQueue> queue;
        Completion completion;
    };

    Script script_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Call> calls_;
    std::vector<NetFSRequestID> cancelled_;
    std::vector<Pending> pending_;
    std::vector<std::jthread> timers_;
    NetFSRequestID nextID_ = 1;
};

}  // namespace drivlet::platform
