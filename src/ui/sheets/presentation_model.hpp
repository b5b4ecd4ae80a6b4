#pragma once
// What the window's presentations read and write of the application: the main window's input
// (library, loading flag, helper guidance), the pending force-unmount request and the busy-share
// request, the confirmation flag, whether the mount-folder helper's guidance is due, and the
// operations the sheets' buttons start. Main thread only. AppModelPresentation works on the live
// app model; tests record the calls.

#include <optional>

#include "library/library_document.hpp"
#include "library/share.hpp"
#include "library/share_group.hpp"
#include "model/force_unmount_request.hpp"
#include "ui/main/main_model_input.hpp"

namespace drivlet::ui {

class PresentationModel {
  public:
    virtual ~PresentationModel() = default;

    // The library, the loading flag and the helper's guidance, as the window's other parts read
    // them.
    virtual const MainModelInput& input() const = 0;

    virtual const std::optional<ForceUnmountRequest>& forceRequest() const = 0;
    virtual const std::optional<ForceUnmountRequest>& busyRequest() const = 0;
    virtual bool showForceConfirmation() const = 0;
    // None releases the leases held for the force unmount.
    virtual void setForceRequest(std::optional<ForceUnmountRequest> request) = 0;
    virtual void setBusyRequest(std::optional<ForceUnmountRequest> request) = 0;
    virtual void setShowForceConfirmation(bool show) = 0;

    // Return at once; the work goes on in the model.
    virtual void unmountShares(std::vector<Share> shares) = 0;
    virtual void confirmForceUnmount() = 0;
    // Start a main-thread task that awaits the deletion; failures become the model's notice.
    virtual void deleteShare(Share share) = 0;
    virtual void deleteGroup(ShareGroup group) = 0;
};

}  // namespace drivlet::ui
