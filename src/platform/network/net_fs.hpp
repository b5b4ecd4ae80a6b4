#pragma once
// The network file-system mount interface: an asynchronous SMB mount that reports to a given
// queue, and its cancellation. This system has no such framework, so the live layer declines
// every request at once with "operation not supported"; ScriptedNetFS drives the callers in
// tests. Status numbers follow the mount protocols' home system (see error_number_text.hpp).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/json.hpp"
#include "base/secret_string.hpp"
#include "base/serial_queue.hpp"

namespace drivlet::platform {

// An option value: a flag, a 32-bit number or a text.
using NetFSOptionValue = std::variant<bool, std::int32_t, std::string>;
using NetFSOptions = std::map<std::string, NetFSOptionValue>;

// The opaque handle of a pending request.
using NetFSRequestID = std::uint64_t;

// The status ENOTSUP in the layer's numbering.
inline constexpr std::int32_t netFSOperationNotSupported = 45;

class NetFS {
  public:
    // Called on the request's queue: the status (0 = mounted), the request handle (ignored by
    // callers) and the mount points, which arrive untyped (null when absent).
    using Completion =
        std::function<void(std::int32_t status, std::optional<NetFSRequestID>, json::Json)>;

    virtual ~NetFS() = default;

    // Starts a mount of `url` ("smb://host/share", no user) at `mountPath` (none: the layer
    // chooses). `requestID` receives the handle of an accepted request. A non-zero return
    // declines the request and no completion is owed; after 0 the completion arrives at most
    // once on `queue`, unless the caller has dropped that queue by then.
    virtual std::int32_t mountURLAsync(const std::string& url,
                                       const std::optional<std::string>& mountPath,
                                       const std::optional<std::string>& user,
                                       const std::optional<SecretString>& password,
                                       const NetFSOptions& openOptions,
                                       const NetFSOptions& mountOptions,
                                       std::optional<NetFSRequestID>& requestID,
                                       std::weak_ptr<SerialQueue> queue, Completion completion) = 0;

    // Asks the layer to abandon a pending request; nothing is promised about its completion.
    virtual std::int32_t mountURLCancel(NetFSRequestID requestID) = 0;
};

// This system's layer: every request is declined with netFSOperationNotSupported.
class LiveNetFS final : public NetFS {
  public:
    std::int32_t mountURLAsync(const std::string& url, const std::optional<std::string>& mountPath,
                               const std::optional<std::string>& user,
                               const std::optional<SecretString>& password,
                               const NetFSOptions& openOptions, const NetFSOptions& mountOptions,
                               std::optional<NetFSRequestID>& requestID,
                               std::weak_ptr<SerialQueue> queue, Completion completion) override;
    std::int32_t mountURLCancel(NetFSRequestID requestID) override;
};

}  // namespace drivlet::platform
