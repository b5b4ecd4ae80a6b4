/*
 * Tracks keys in two maps, owners and barriers, and counts a key found in either as busy. An
 * operation acquires a lease and later releases it; an unmount can place a barrier even over a
 * running automatic attempt and exchange it for a lease after that attempt's release. Requests
 * that can be refused check all their keys before writing, and a successful change ends in
 * changed(), so the callback sees finished state.
 */
#include "reconnect/mount_operation_coordinator.hpp"

#include <algorithm>

namespace drivlet {

std::optional<MountOperationLease> MountOperationCoordinator::acquire(
    const std::set<MountOperationKey>& keys, MountOperationKind kind) {
    if (keys.empty()) return std::nullopt;
    // Checking the whole set before the first write means a refusal leaves no key half taken.
    for (const MountOperationKey& key : keys)
        if (isBusy(key)) return std::nullopt;
    MountOperationLease lease{Uuid::random(), keys};
    for (const MountOperationKey& key : keys)
        owners_.insert_or_assign(key, Ownership{lease.id, kind});
    changed();
    return lease;
}

void MountOperationCoordinator::release(const MountOperationLease& lease) {
    bool removed = false;
    for (const MountOperationKey& key : lease.keys) {
        const auto owner = owners_.find(key);
        // The key may have passed to a newer lease since, so a late release must match the id
        // before it erases.
        if (owner != owners_.end() && owner->second.leaseID == lease.id) {
            owners_.erase(owner);
            removed = true;
        }
    }
    if (removed) changed();
}

bool MountOperationCoordinator::isBusy(const MountOperationKey& key) const {
    return owners_.contains(key) || isBarred(key);
}

std::optional<MountOperationKind> MountOperationCoordinator::kind(
    const MountOperationKey& key) const {
    const auto owner = owners_.find(key);
    if (owner == owners_.end()) return std::nullopt;
    return owner->second.kind;
}

bool MountOperationCoordinator::isBarred(const MountOperationKey& key) const {
    return std::any_of(barriers_.begin(), barriers_.end(),
                       [&](const auto& barrier) { return barrier.second.contains(key); });
}

std::optional<Uuid> MountOperationCoordinator::placeBarrier(
    const std::set<MountOperationKey>& keys) {
    if (keys.empty()) return std::nullopt;
    for (const MountOperationKey& key : keys) {
        if (isBarred(key)) return std::nullopt;
        const auto owner = kind(key);
        // A key can thus be owned and barred at once: with an automatic attempt on A, the barrier
        // is placed, acquire on A fails, and leaseFromBarrier returns nothing until the attempt
        // releases A.
        if (owner && *owner != MountOperationKind::automaticMount) return std::nullopt;
    }
    const Uuid barrierID = Uuid::random();
    barriers_.emplace(barrierID, keys);
    changed();
    return barrierID;
}

std::optional<MountOperationLease> MountOperationCoordinator::leaseFromBarrier(
    const Uuid& barrierID) {
    const auto barrier = barriers_.find(barrierID);
    if (barrier == barriers_.end()) return std::nullopt;
    for (const MountOperationKey& key : barrier->second)
        if (owners_.contains(key)) return std::nullopt;
    // The keys move out before the barrier is erased, and changed() waits until they are owned, so
    // no callback finds them free in between.
    MountOperationLease lease{Uuid::random(), std::move(barrier->second)};
    barriers_.erase(barrier);
    for (const MountOperationKey& key : lease.keys)
        owners_.insert_or_assign(key, Ownership{lease.id, MountOperationKind::normalUnmount});
    changed();
    return lease;
}

void MountOperationCoordinator::removeBarrier(const Uuid& barrierID) {
    if (barriers_.erase(barrierID) > 0) changed();
}

bool MountOperationCoordinator::convert(const MountOperationLease& lease, MountOperationKind kind) {
    // A lease without keys owns nothing, so there is nothing to convert.
    if (lease.keys.empty()) return false;
    // Losing even one key refuses the whole conversion, and the separate first pass keeps the
    // earlier keys' kinds untouched.
    for (const MountOperationKey& key : lease.keys) {
        const auto owner = owners_.find(key);
        if (owner == owners_.end() || owner->second.leaseID != lease.id) return false;
    }
    for (const MountOperationKey& key : lease.keys) owners_.at(key).kind = kind;
    changed();
    return true;
}

void MountOperationCoordinator::changed() {
    // A copy, so that a callback that replaces or clears the hook does not destroy itself
    // while it runs.
    if (const auto callback = onChange) callback();
}

}  // namespace drivlet
