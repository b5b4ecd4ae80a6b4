// The share editor's two actions that reach the network without mounting: the connection test
// and the share listing. Each holds a connection-test lease over the edited and the stored
// identity while it runs, so that no mount, unmount or library change of them starts meanwhile.

#include <exception>
#include <utility>

#include "library/pondrix_error.hpp"
#include "library/share_credential_scope.hpp"
#include "model/app_model.hpp"
#include "model/editor_lease.hpp"

namespace drivlet {

namespace {

bool isGuest(const Share& share) {
    return share.connectAs == ShareConnectAs::guest;
}

// The typed password the service gets: none for a guest share or an empty one.
std::optional<SecretString> typedPassword(const Share& share,
                                          const std::optional<SecretString>& password) {
    // An empty field counts as nothing typed, in line with the checks the two tasks make before
    // they start.
    if (isGuest(share) || !password || password->empty()) return std::nullopt;
    return password;
}

ConnectionTestResult failed(std::string message) {
    ConnectionTestResult result;
    result.outcome = ConnectionTestResult::Outcome::failed;
    result.message = std::move(message);
    return result;
}

}  // namespace

// Until the saved passwords have been checked, a missing entry proves nothing, so no password is
// asked for.
bool AppModel::needsPassword(const Share& share) const {
    if (isGuest(share) || savedPasswordsUnchecked) return false;
    return !passwordIDs->contains(share.id);
}

// The saved password belongs to the stored share, so it is looked up by that share's identifier
// and counts only while the edited share still matches its credential scope. A share that was
// never saved has none to reuse.
bool AppModel::hasReusableSavedPassword(const Share& share,
                                        const std::optional<Share>& stored) const {
    return stored && ShareCredentialScope::matches(share, *stored) &&
           passwordIDs->contains(stored->id);
}

// Both identities are requested in one call. The set merges equal keys, so an edit that leaves the
// identity alone asks for one key and does not collide with itself. The counter rises only with a
// granted lease, which keeps it in step with release().
std::optional<MountOperationLease> AppModel::acquireEditorLease(
    const Share& share, const std::optional<Share>& stored) {
    if (isInstallingUpdate.value()) return std::nullopt;
    std::set<MountOperationKey> keys{operationKey(share)};
    if (stored) keys.insert(operationKey(*stored));
    std::optional<MountOperationLease> lease =
        operationCoordinator->acquire(keys, MountOperationKind::connectionTest);
    if (lease) editorOperationCount += 1;
    return lease;
}

// A refused lease does not throw; the caller has to ask granted() before starting work.
EditorLease::EditorLease(AppModel& model, const Share& share, const std::optional<Share>& stored)
    : model_(model.weak_from_this()), lease_(model.acquireEditorLease(share, stored)) {}

// May be called more than once: the lease is taken out first, so a second call returns at once and
// the counter drops only once. If the model is gone, there is nothing left to give back to.
void EditorLease::release() {
    if (!lease_) return;
    const MountOperationLease lease = std::move(*lease_);
    lease_.reset();
    if (auto model = model_.lock()) {
        model->operationCoordinator->release(lease);
        model->editorOperationCount -= 1;
    }
}

Task<ConnectionTestResult> AppModel::testConnection(Share share,
                                                    std::optional<SecretString> password) {
    return testConnectionTask(weak_from_this(), std::move(share), std::move(password));
}

// Reports each refusal or service failure as a failed result, where browsing throws instead. The
// model is locked only to check, take the lease and fetch the service, and is free to go while the
// test runs.
Task<ConnectionTestResult> AppModel::testConnectionTask(Weak weak, Share share,
                                                        std::optional<SecretString> password) {
    std::optional<EditorLease> lease;
    std::shared_ptr<MountServing> mounts;
    {
        auto self = weak.lock();
        if (!self) co_return failed(CancellationError().description());
        const std::optional<Share> stored = self->libraryShare(share.id);
        const bool typed = password && !password->empty();
        if (!isGuest(share) && !typed && !self->hasReusableSavedPassword(share, stored))
            co_return failed("Enter a password for this server and account before testing.");
        // Taken before the lock on the model ends, but kept outside that scope so that it covers
        // the whole test.
        lease.emplace(*self, share, stored);
        if (!lease->granted())
            co_return failed("Wait for this share’s current operation before testing.");
        mounts = self->mounts;
    }
    ConnectionTestResult result;
    try {
        // The work gets its own copies of service, share and password, so it does not touch the
        // model from another thread.
        auto testing = offload(
            [mounts, share, password = typedPassword(share, password)](std::stop_token stop) {
                return mounts->testConnection(share, password, stop);
            });
        result = co_await testing;
    } catch (...) {
        // The service reports failures as outcomes; anything it throws all the same is one.
        result = failed(describeError(std::current_exception()));
    }
    // The recovery location is also shown as a notice in the application, so it does not depend on
    // what the caller does with the result.
    if (result.recoveryPath) {
        if (auto self = weak.lock())
            self->notice.set(result.message + "\n" + "Recovery location: " + *result.recoveryPath);
    }
    // Given back before the result is delivered, so the caller can start a mount of the same share
    // straight away.
    lease->release();
    co_return result;
}

Task<ShareListingResult> AppModel::browseShares(Share share, std::optional<SecretString> password) {
    return browseSharesTask(weak_from_this(), std::move(share), std::move(password));
}

Task<ShareListingResult> AppModel::browseSharesTask(Weak weak, Share share,
                                                    std::optional<SecretString> password) {
    const std::stop_token token = co_await currentStopToken();
    std::optional<EditorLease> lease;
    std::shared_ptr<SMBShareDiscovering> discovery;
    std::optional<Share> reusable;
    {
        auto self = weak.lock();
        if (!self) throw CancellationError();
        const std::optional<Share> stored = self->libraryShare(share.id);
        const bool typed = password && !password->empty();
        // Noted even when a password was typed; both are handed to the discovery service.
        if (self->hasReusableSavedPassword(share, stored)) reusable = stored;
        if (!isGuest(share) && !typed && !reusable)
            throw PondrixError::message(
                "Enter a password for this server and account before browsing shares.");
        lease.emplace(*self, share, stored);
        if (!lease->granted())
            throw PondrixError::message("Wait for this share’s current operation before browsing.");
        discovery = self->discovery;
    }
    // The lease goes back on every way out, the thrown ones included.
    if (token.stop_requested()) throw CancellationError();
    auto listing = offload([discovery, share, password = typedPassword(share, password),
                            reusable](std::stop_token stop) {
        return discovery->listDiskShares(share.server, share.username, password, reusable,
                                         share.connectAs, stop);
    });
    ShareListingResult result = co_await listing;
    lease->release();
    // A listing that finishes after the request was cancelled is dropped, so the caller sees a
    // cancellation and not a late result.
    if (token.stop_requested()) throw CancellationError();
    co_return result;
}

}  // namespace drivlet
