#pragma once
// A control server that answers `status` on the main thread as the application's does, for
// tests that watch whether the application keeps answering drivlet-cli.

#include <memory>
#include <string>
#include <vector>

#include "base/main_executor.hpp"
#include "control/server/control_server.hpp"

namespace drivlet::testing {

inline std::unique_ptr<ControlServer> answeringControlServer(const std::string& socket,
                                                             MainExecutor& executor) {
    auto server = std::make_unique<ControlServer>(
        socket, ControlServer::peerUID,
        [](ControlRequest) -> Task<ControlResponse> {
            ControlResponse response;
            response.ok = true;
            response.appVersion = "1.0";
            response.shares = std::vector<ControlShareStatus>{};
            co_return response;
        },
        executor);
    server->start();
    return server;
}

}  // namespace drivlet::testing
