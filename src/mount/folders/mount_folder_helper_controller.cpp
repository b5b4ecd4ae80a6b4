/*
 * Keeps the published registration state, error, busy flag and version in step with the manager.
 * Refreshes and changes both end by re-reading the status, recording a finished set-up and
 * starting a version query, in that order, since the last two depend on the state just read.
 * Queries run as separate tasks that hold the controller weakly and carry a number, so late
 * replies are dropped. isChanging keeps refreshes and further changes out while setEnabled waits.
 */
#include "mount/folders/mount_folder_helper_controller.hpp"

namespace drivlet {

// Protocols must be equal: with 2 expected, a daemon reporting 1 or 3 is mismatched, whatever its
// version text says.
MountFolderHelperVersionState applyHelperVersionReply(const MountFolderHelperVersionReply& reply) {
    using Kind = MountFolderHelperVersionReply::Kind;
    switch (reply.kind) {
        case Kind::reported:
            if (reply.protocol == kExpectedMountFolderHelperProtocol)
                return MountFolderHelperVersionState::current(reply.text);
            return MountFolderHelperVersionState::mismatched(reply.text, reply.protocol,
                                                             kExpectedMountFolderHelperProtocol);
        case Kind::unreachable:
            return MountFolderHelperVersionState::unreachable(reply.text);
        case Kind::connectionFailed:
            return MountFolderHelperVersionState::stale(reply.text);
        case Kind::notListening:
            return MountFolderHelperVersionState::notListening(reply.text);
        case Kind::legacy:
            break;
    }
    return MountFolderHelperVersionState::legacy();
}

std::shared_ptr<MountFolderHelperController> MountFolderHelperController::create(
    MainExecutor& executor, std::shared_ptr<MountFolderHelperManaging> manager,
    std::shared_ptr<platform::UserDefaults> defaults) {
    // make_shared cannot reach the private constructor, hence the plain new. Shared ownership is
    // required, because the methods use weak_from_this and shared_from_this.
    return std::shared_ptr<MountFolderHelperController>(
        new MountFolderHelperController(executor, std::move(manager), std::move(defaults)));
}

// Members are initialized in the order the class declares them, so the status and the stored flag
// are read through the parameters before these are moved into manager_ and defaults_.
MountFolderHelperController::MountFolderHelperController(
    MainExecutor& executor, std::shared_ptr<MountFolderHelperManaging> manager,
    std::shared_ptr<platform::UserDefaults> defaults)
    : state(manager->status()),
      error(std::nullopt),
      isChanging(false),
      version(MountFolderHelperVersionState::notQueried()),
      guidanceDismissed(defaults->boolForKey(kMountFolderHelperGuidanceDismissedKey)),
      executor_(executor),
      manager_(std::move(manager)),
      defaults_(std::move(defaults)) {
    // No query starts here, as weak_from_this is still empty during construction; an enabled
    // helper stays at notQueried until a refresh or a change.
    if (*state != MountFolderHelperState::enabled)
        version.set(MountFolderHelperVersionState::notApplicable());
    rememberSetUp();
}

void MountFolderHelperController::rememberSetUp() {
    // The set-up sheet is for a helper that was never set up: once it has been seen enabled,
    // turning it off (in Settings, or by an administrator) does not offer the sheet again.
    if (*state != MountFolderHelperState::enabled || *guidanceDismissed) return;
    // The published value changes what showsGuidance returns now; the stored one carries it to the
    // next start.
    guidanceDismissed.set(true);
    defaults_->setBool(kMountFolderHelperGuidanceDismissedKey, true);
}

void MountFolderHelperController::refresh() {
    if (*isChanging) return;
    state.set(manager_->status());
    // In any other state the last failure stays visible across refreshes.
    if (*state == MountFolderHelperState::enabled) error.set(std::nullopt);
    rememberSetUp();
    refreshHelperVersion();
}

void MountFolderHelperController::refreshHelperVersion() {
    // The number rises before the state is tested, so leaving the enabled state also outdates a
    // query still under way.
    const std::int64_t generation = ++versionQueryGeneration_;
    if (*state != MountFolderHelperState::enabled) {
        version.set(MountFolderHelperVersionState::notApplicable());
        return;
    }
    // The version keeps its previous value while the query runs.
    spawn(executor_, queryVersion(weak_from_this(), manager_, generation));
}

// Static, with its arguments held by value: the wait keeps the manager alive but not the
// controller, which may be gone when the reply comes.
Task<void> MountFolderHelperController::queryVersion(
    std::weak_ptr<MountFolderHelperController> weak,
    std::shared_ptr<MountFolderHelperManaging> manager, std::int64_t generation) {
    const auto reply = co_await manager->queryVersion(kMountFolderHelperVersionQueryTimeout);
    const auto self = weak.lock();
    // A newer query, or a state that is no longer enabled, makes this reply stale.
    if (!self || self->versionQueryGeneration_ != generation ||
        *self->state != MountFolderHelperState::enabled)
        co_return;
    self->version.set(applyHelperVersionReply(reply));
}

Task<void> MountFolderHelperController::setEnabled(bool enabled) {
    // The flag is tested and set with no wait in between, so on the main thread two changes cannot
    // both pass.
    if (*isChanging) co_return;
    // The controller stays alive for the whole change, whoever else lets it go.
    const auto self = shared_from_this();
    isChanging.set(true);
    error.set(std::nullopt);
    std::optional<std::string> failure;
    try {
        co_await manager_->setEnabled(enabled);
    } catch (const Error& caught) {
        failure = caught.description();
    } catch (const std::exception& caught) {
        failure = std::string(caught.what());
    }
    if (failure) {
        // The status is read again because an enable may throw and still register the daemon: if
        // it now requires approval, no error is shown. A failed disable is reported whatever the
        // status.
        const auto after = manager_->status();
        // An enable that took effect (perhaps awaiting approval) is not shown as an error.
        const bool tookEffect = enabled && (after == MountFolderHelperState::enabled ||
                                            after == MountFolderHelperState::requiresApproval);
        if (!tookEffect) error.set(failure);
    }
    // The state comes first: rememberSetUp and refreshHelperVersion both decide by it.
    state.set(manager_->status());
    isChanging.set(false);
    rememberSetUp();
    refreshHelperVersion();
}

Task<void> MountFolderHelperController::setUp() {
    const auto self = shared_from_this();
    if (*state == MountFolderHelperState::enabled) co_return;
    if (*state == MountFolderHelperState::requiresApproval) {
        manager_->openSystemSettings();
        co_return;
    }
    // Returns at once when another change is running, and the test below then sees the state as it
    // was.
    co_await setEnabled(true);
    // setEnabled has stored the new state by the time its change ends, so a pending approval shows
    // here.
    if (*state == MountFolderHelperState::requiresApproval) manager_->openSystemSettings();
}

// An unavailable helper gets no guidance, since this copy could not act on it.
bool MountFolderHelperController::showsGuidance() const {
    if (*guidanceDismissed) return false;
    return *state == MountFolderHelperState::disabled ||
           *state == MountFolderHelperState::notFound ||
           *state == MountFolderHelperState::requiresApproval;
}

}  // namespace drivlet
