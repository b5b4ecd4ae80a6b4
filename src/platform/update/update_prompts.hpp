#pragma once
// The release updater's own dialogs. The application shows them with its toolkit; tests script
// the answers. Every call comes on the main thread.

#include <functional>
#include <string>

#include "platform/update/updater_delegate.hpp"

namespace drivlet::platform {

class UpdatePrompts {
  public:
    virtual ~UpdatePrompts() = default;

    // Offers a newer release. `reply` must be called exactly once, on the main thread, with
    // the user's choice; closing the dialog without a choice is `UpdateChoice::dismiss`.
    virtual void offerUpdate(const ReleaseOffer& offer,
                             std::function<void(UpdateChoice)> reply) = 0;
    // The result of a check the user asked for, when no newer release exists.
    virtual void showUpToDate(const std::string& currentVersion) = 0;
    // The reason a check the user asked for ended without installing.
    virtual void showFailure(const std::string& description) = 0;
};

}  // namespace drivlet::platform
