#pragma once
// The live Finder-name route: checks that the feature is available and that the server's SMB
// port answers, hands one request to the SMB helper and turns its reply, or the reason there
// is none, into success or a MountFailure with a sentence for the user.

#include <functional>
#include <memory>

#include "base/clock.hpp"
#include "mount/routes/finder_name_mounting.hpp"
#include "mount/routes/finder_name_network_checking.hpp"
#include "mount/routes/finder_name_process_running.hpp"
#include "mount/routes/finder_name_support.hpp"

namespace drivlet {

class FinderNameConnector final : public FinderNameMounting {
  public:
    using SupportProvider = std::function<FinderNameSupport()>;

    // The default route: the bundle's helper, the live network check, the running system's
    // support, the monotonic clock.
    FinderNameConnector();
    FinderNameConnector(std::shared_ptr<FinderNameProcessRunning> runner,
                        std::shared_ptr<FinderNameNetworkChecking> network,
                        SupportProvider supportProvider,
                        std::shared_ptr<const Clock> uptime = std::make_shared<MonotonicClock>());

    void mount(const Share& share, const std::optional<SecretString>& password,
               const std::string& mountPath, const std::string& finderName, double timeout,
               std::stop_token stop) override;

  private:
    std::shared_ptr<FinderNameProcessRunning> runner_;
    std::shared_ptr<FinderNameNetworkChecking> network_;
    SupportProvider supportProvider_;
    std::shared_ptr<const Clock> uptime_;
};

}  // namespace drivlet
