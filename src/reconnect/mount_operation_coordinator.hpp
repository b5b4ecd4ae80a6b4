#pragma once
// Keeps two operations off one share identity: a manual mount, an automatic attempt, an
// unmount, a force unmount, a library edit or a connection test. An operation takes a lease over
// the identities it touches before it starts and hands it back when it ends; a request that
// finds any of them in use is refused at once, nothing waits here. An unmount that must not
// start while an automatic attempt runs first places a barrier, which keeps new operations out,
// and turns it into its own lease once the attempt let go.
//
// One per process, used on the main thread only; it holds no locks.

#include <functional>
#include <optional>
#include <set>
#include <unordered_map>

#include "base/uuid.hpp"
#include "reconnect/mount_operation_key.hpp"
#include "reconnect/mount_operation_kind.hpp"
#include "reconnect/mount_operation_lease.hpp"

namespace drivlet {

class MountOperationCoordinator {
  public:
    MountOperationCoordinator() = default;
    MountOperationCoordinator(const MountOperationCoordinator&) = delete;
    MountOperationCoordinator& operator=(const MountOperationCoordinator&) = delete;

    // Called after every change of owners or barriers, once the change is complete; it may
    // query or change the coordinator again. Queries never call it.
    std::function<void()> onChange;

    // All keys or none: refused for an empty set, or when any key is owned or barred.
    std::optional<MountOperationLease> acquire(const std::set<MountOperationKey>& keys,
                                               MountOperationKind kind);
    // Frees the keys this lease still owns; a stale or repeated release is harmless.
    void release(const MountOperationLease& lease);

    bool isBusy(const MountOperationKey& key) const;
    // The kind of the key's owner; barriers are not reported.
    std::optional<MountOperationKind> kind(const MountOperationKey& key) const;
    bool isBarred(const MountOperationKey& key) const;

    // Reserves keys for an unmount. Refused for an empty set, for a key already barred, and for
    // a key owned by anything but an automatic attempt (which keeps running).
    std::optional<Uuid> placeBarrier(const std::set<MountOperationKey>& keys);
    // The barrier as a normal-unmount lease once none of its keys has an owner; the barrier is
    // then gone. Until then nothing changes and the caller asks again.
    std::optional<MountOperationLease> leaseFromBarrier(const Uuid& barrierID);
    void removeBarrier(const Uuid& barrierID);

    // Changes the kind of a lease that still owns every one of its keys.
    bool convert(const MountOperationLease& lease, MountOperationKind kind);

  private:
    struct Ownership {
        Uuid leaseID;
        MountOperationKind kind;
    };

    void changed();

    std::unordered_map<MountOperationKey, Ownership> owners_;
    std::unordered_map<Uuid, std::set<MountOperationKey>> barriers_;
};

}  // namespace drivlet
