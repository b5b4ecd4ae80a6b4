#pragma once
// The lease a share editor's connection test or share listing holds over the identities it
// touches, handed back exactly once on every path. It holds the model weakly: once the model is
// gone, so are its coordinator and its count.

#include <memory>
#include <optional>

#include "library/share.hpp"
#include "reconnect/mount_operation_lease.hpp"

namespace drivlet {

class AppModel;

class EditorLease {
  public:
    // Asks the model for the lease; granted() tells whether it was.
    EditorLease(AppModel& model, const Share& share, const std::optional<Share>& stored);
    ~EditorLease() { release(); }
    EditorLease(const EditorLease&) = delete;
    EditorLease& operator=(const EditorLease&) = delete;

    bool granted() const { return lease_.has_value(); }
    // Releases the lease and lowers the model's editor count; later calls do nothing.
    void release();

  private:
    std::weak_ptr<AppModel> model_;
    std::optional<MountOperationLease> lease_;
};

}  // namespace drivlet
