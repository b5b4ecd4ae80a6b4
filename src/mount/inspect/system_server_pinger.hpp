#pragma once
// The live server ping: one echo request through the system's ping tool, run by the tool runner
// with a hard 4-second deadline, one IPv6 attempt within the same deadline when a name did not
// resolve for IPv4, and a strict reading of the tool's exit status and summary.

#include <memory>

#include "base/clock.hpp"
#include "mount/inspect/ping_dialect.hpp"
#include "mount/inspect/server_pinging.hpp"
#include "mount/process/command_data_running.hpp"

namespace drivlet {

class SystemServerPinger final : public ServerPinging {
  public:
    // The live tool runner, the installed tools and the monotonic clock.
    SystemServerPinger();
    SystemServerPinger(std::shared_ptr<CommandDataRunning> runner, PingDialect dialect,
                       std::shared_ptr<const Clock> clock = std::make_shared<MonotonicClock>());

    ServerPingResult ping(const std::string& entry, std::stop_token stop) override;

    // Classifies one finished run of the tool.
    static ServerPingResult classify(const CommandDataResult& result, const PingDialect& dialect);

    // The average of a "round-trip"/"rtt" summary line when all four figures are finite and
    // minimum <= average <= maximum; absent otherwise.
    static std::optional<double> averageRoundTrip(std::string_view output);

    // Whether standard error reports that the name could not be resolved.
    static bool showsResolutionFailure(std::string_view standardError);

    std::shared_ptr<CommandDataRunning> runner;

  private:
    PingDialect dialect_;
    std::shared_ptr<const Clock> clock_;
};

}  // namespace drivlet
