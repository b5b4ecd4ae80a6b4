/*
 * Mount requests are turned down through the return value alone, so the handle, the queue and the
 * completion are left untouched.
 */
#include "platform/network/net_fs.hpp"

namespace drivlet::platform {

std::int32_t LiveNetFS::mountURLAsync(const std::string&, const std::optional<std::string>&,
                                      const std::optional<std::string>&,
                                      const std::optional<SecretString>&, const NetFSOptions&,
                                      const NetFSOptions&, std::optional<NetFSRequestID>&,
                                      std::weak_ptr<SerialQueue>, Completion) {
    return netFSOperationNotSupported;
}

// No request is ever accepted here, so there is nothing to abandon.
std::int32_t LiveNetFS::mountURLCancel(NetFSRequestID) {
    return 0;
}

}  // namespace drivlet::platform
