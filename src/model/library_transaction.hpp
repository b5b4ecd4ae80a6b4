#pragma once
// An open library transaction of the app model, ended exactly once: by end(), or on whatever
// other path the edit leaves its scope (a repository failure, a cancellation). It holds the
// model weakly: once the model is gone there is nothing left to end.

#include <memory>
#include <optional>
#include <vector>

#include "library/share.hpp"
#include "reconnect/mount_operation_lease.hpp"

namespace drivlet {

class AppModel;

class LibraryTransaction {
  public:
    // Opens the transaction over the shares; throws the model's refusal, having changed
    // nothing.
    LibraryTransaction(AppModel& model, const std::vector<Share>& shares);
    ~LibraryTransaction() { end(); }
    LibraryTransaction(const LibraryTransaction&) = delete;
    LibraryTransaction& operator=(const LibraryTransaction&) = delete;

    // Releases the lease, clears the in-flight flag and lifts the suspension; later calls do
    // nothing.
    void end();

  private:
    std::weak_ptr<AppModel> model_;
    std::optional<MountOperationLease> lease_;
    bool open_ = true;
};

}  // namespace drivlet
