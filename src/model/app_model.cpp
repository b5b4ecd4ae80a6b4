// The model's construction, the hooks between it and its services, and what it prepares from
// the library and the mount records whenever they are assigned.

#include "model/app_model.hpp"

#include <utility>

#include "base/text.hpp"
#include "library/library_validation.hpp"
#include "library/mount_identity.hpp"
#include "model/test_host_services.hpp"

namespace drivlet {

namespace {

// Function-local static: built once on the first call, thread-safe, then shared by every model
// whose services bring no continuous clock. The reference stays valid until the process exits.
const std::shared_ptr<const Clock>& systemContinuousClock() {
    static const std::shared_ptr<const Clock> clock = std::make_shared<ContinuousClock>();
    return clock;
}

// The identity and path a vanished mount is matched on, in comparable form: host, share name
// ignoring case, account and path, each as the matching rules compare them.
std::string mountPlaceKey(std::string_view host, std::string_view shareName,
                          std::string_view account, std::string_view path) {
    // The NUL between the parts keeps neighbours from running together: "ab" with "c" and "a" with
    // "bc" would otherwise give the same key. The path goes through canonicalKey and not
    // caselessKey, unlike the share name. Library shares and vanished records must both build
    // their key here, or the lookup in sharesByMountPlace_ misses.
    std::string key = text::canonicalKey(MountIdentity::normalizedHost(host));
    key += '\0';
    key += text::caselessKey(shareName);
    key += '\0';
    key += text::canonicalKey(MountIdentity::foldedAccount(account));
    key += '\0';
    key += text::canonicalKey(path);
    return key;
}

}  // namespace

// Built like the first two parts of mountPlaceKey, without account and path, so that records of
// one share under different accounts or folders fall under one key.
std::string AppModel::serverAndShareKey(std::string_view server, std::string_view shareName) {
    std::string key = text::canonicalKey(MountIdentity::normalizedHost(server));
    key += '\0';
    key += text::caselessKey(shareName);
    return key;
}

// Hooks are installed only after make_shared has returned: inside the constructor weak_from_this()
// is still empty, and every callback that locks it would do nothing.
std::shared_ptr<AppModel> AppModel::make(MainExecutor& executor, Services services) {
    auto model = std::make_shared<AppModel>(Private{}, executor, std::move(services));
    model->installHooks();
    return model;
}

AppModel::AppModel(Private, MainExecutor& executor, Services services)
    : repository(std::move(services.repository)),
      mounts(std::move(services.mounts)),
      discovery(std::move(services.discovery)),
      serverPinger(std::move(services.serverPinger)),
      sharePings(SharePingController::make(executor, serverPinger)),
      diagnostics(std::move(services.diagnostics)),
      processInspector(std::move(services.processInspector)),
      activity(std::move(services.activity)),
      mountFolderHelper(std::move(services.mountFolderHelper)),
      operationCoordinator(std::make_shared<MountOperationCoordinator>()),
      lifecycle(std::move(services.lifecycle)),
      clock(std::move(services.clock)),
      eventRecorder(services.eventRecorder ? std::move(services.eventRecorder)
                                           : std::make_shared<EmptyEventRecorder>()),
      reconnection(ReconnectionController::make(
          executor,
          ReconnectionController::Services{mounts, operationCoordinator,
                                           services.intents
                                               ? std::move(services.intents)
                                               : std::make_shared<MemoryReconnectIntents>(),
                                           eventRecorder, clock})),
      controlSocketURL(std::move(services.controlSocketURL)),
      keyringWatch(std::move(services.keyringWatch)),
      executor_(executor),
      continuousClock_(services.continuousClock ? std::move(services.continuousClock)
                                                : systemContinuousClock()) {}

AppModel::~AppModel() = default;

// Hooks on the model's own fields capture `this`, since they die with it. Callbacks given to
// sharePings and reconnection capture the weak pointer, because a shared owner can keep those
// controllers past the model. To be called once: a second call would subscribe every field again
// and announce each change twice.
void AppModel::installHooks() {
    const Weak weak = weak_from_this();

    // Every published field announces its changes through the model's one signal. The
    // connections live exactly as long as the model, so they may refer to it directly.
    const auto announce = [this](const auto&) { objectWillChange.emit(); };
    publishedConnections_.push_back(library.subscribe(announce));
    publishedConnections_.push_back(mountRecords.subscribe(announce));
    publishedConnections_.push_back(passwordIDs.subscribe(announce));
    publishedConnections_.push_back(activeIdentities.subscribe(announce));
    publishedConnections_.push_back(operationErrors.subscribe(announce));
    publishedConnections_.push_back(isLoading.subscribe(announce));
    publishedConnections_.push_back(notice.subscribe(announce));
    publishedConnections_.push_back(forceRequest.subscribe(announce));
    publishedConnections_.push_back(busyRequest.subscribe(announce));
    publishedConnections_.push_back(showForceConfirmation.subscribe(announce));
    publishedConnections_.push_back(statusError.subscribe(announce));
    publishedConnections_.push_back(activityWarning.subscribe(announce));
    publishedConnections_.push_back(isInstallingUpdate.subscribe(announce));

    library.setHook([this](const LibraryDocument& document) { libraryDidChange(document); });
    // The map by server and share holds positions in the previous vector, so it is dropped with
    // each assignment and not carried over.
    mountRecords.setHook([this](const std::vector<MountRecord>& records) {
        indexes_.setRecords(records);
        recordsByServerAndShare_.reset();
    });
    forceRequest.setHook([this](const std::optional<ForceUnmountRequest>& request) {
        if (!request) releaseForceLeases();
    });

    sharePings->onChange = [weak] {
        if (auto self = weak.lock()) self->objectWillChange.emit();
    };
    // The controller's fields are relayed rather than its change callback, which runs after
    // every input, also the many (each mount-table poll) that change nothing.
    publishedConnections_.push_back(reconnection->statuses.subscribe(announce));
    publishedConnections_.push_back(reconnection->lastFailures.subscribe(announce));
    publishedConnections_.push_back(reconnection->storageWarning.subscribe(announce));
    reconnection->onOperationsChanged = [weak] {
        if (auto self = weak.lock()) self->refreshActiveIdentities();
    };
    reconnection->onObservation = [weak](const MountTableObservation& observation) {
        if (auto self = weak.lock()) self->applyMountObservation(observation);
    };
    // A model that is gone answers false, so the controller is refused the mount.
    reconnection->canMountShare = [weak](const Share& share) {
        auto self = weak.lock();
        return self && self->canMountShare(share);
    };
}

void AppModel::libraryDidChange(const LibraryDocument& document) {
    // A library read or saved at last: the notice that it could not be read is no longer true.
    if (unreadLibraryNotice_ && notice.value() == unreadLibraryNotice_) notice.set(std::nullopt);
    // Forgotten even when the notice was left alone: a different text that has replaced it in the
    // meantime stays up.
    unreadLibraryNotice_.reset();
    libraryLoadFailure.reset();
    indexes_.setLibrary(document.shares, document.groups);
    // These three hold positions in, or run parallel to, the shares of the previous document, so
    // they are emptied and refilled together.
    sharePositions_.clear();
    shareKeys_.clear();
    sharesByMountPlace_.clear();
    shareKeys_.reserve(document.shares.size());
    for (std::size_t i = 0; i < document.shares.size(); ++i) {
        const Share& share = document.shares[i];
        // With a duplicate identifier the first position wins, while shareKeys_ still gets one
        // entry per share. For identifiers A, B, A the positions are A at 0 and B at 1, and
        // shareKeys_ has three entries.
        sharePositions_.try_emplace(share.id, i);
        shareKeys_.emplace_back(share);
        sharesByMountPlace_[mountPlaceKey(share.server, share.shareName, share.username,
                                          LibraryValidation::requestedPath(share))]
            .push_back(i);
    }
    sharePings->sync(document.shares);
}

std::string AppModel::activeIdentityKey(const MountOperationKey& key) {
    std::string text = key.server;
    text += '\0';
    text += key.shareName;
    text += '\0';
    text += key.account;
    return text;
}

std::string AppModel::removalKey(const MountRecord& record) {
    std::string text = record.path;
    text += '\0';
    text += record.identifier;
    return text;
}

// The cached key serves only when server, share name and username equal the saved ones exactly. An
// edited copy, say with the same identifier but another server, would otherwise be given the key
// of the old identity.
MountOperationKey AppModel::operationKey(const Share& share) const {
    const auto found = sharePositions_.find(share.id);
    if (found != sharePositions_.end()) {
        const Share& saved = library->shares[found->second];
        if (saved.server == share.server && saved.shareName == share.shareName &&
            saved.username == share.username)
            return shareKeys_[found->second];
    }
    return MountOperationKey(share);
}

std::shared_ptr<const ShareMountIndex> AppModel::mountIndex() {
    return indexes_.mountIndex();
}

std::shared_ptr<const ShareSearchIndex> AppModel::searchIndex() {
    return indexes_.searchIndex();
}

// A barrier counts as well as a running operation, so a key stays held while an unmount still
// waits for its turn.
bool AppModel::isHeld(const MountOperationKey& key) const {
    return operationCoordinator->isBusy(key) || operationCoordinator->isBarred(key);
}

std::vector<Uuid> AppModel::sharesOwningVanishedRecord(const MountRecord& record) const {
    // Only a record naming an account can belong to a share at its own path.
    if (!record.username || record.username->empty()) return {};
    // The positions found index the current library, because libraryDidChange rebuilds the map at
    // every write. Several shares may have the same place, and all of them are returned in library
    // order.
    const auto found = sharesByMountPlace_.find(
        mountPlaceKey(record.server, record.shareName, *record.username, record.path));
    if (found == sharesByMountPlace_.end()) return {};
    std::vector<Uuid> owners;
    for (const std::size_t position : found->second) owners.push_back(library->shares[position].id);
    return owners;
}

// The share is ignored: while an update is being installed, no share may be mounted.
bool AppModel::canMountShare(const Share&) const {
    return !isInstallingUpdate.value();
}

// The list is emptied before the first release, so that a repeated call, even one made from within
// a release, finds nothing and no lease is handed back twice.
void AppModel::releaseForceLeases() {
    std::vector<MountOperationLease> leases = std::exchange(forceLeases, {});
    for (const MountOperationLease& lease : leases) operationCoordinator->release(lease);
}

// Relies on shareKeys_ running parallel to the library's shares. Shares with the same identity
// collapse into one entry, and a held key that no library share has does not appear.
void AppModel::refreshActiveIdentities() {
    std::set<std::string> active;
    const auto& shares = library->shares;
    for (std::size_t i = 0; i < shares.size(); ++i) {
        if (isHeld(shareKeys_[i])) active.insert(activeIdentityKey(shareKeys_[i]));
    }
    activeIdentities.set(std::move(active));
    // Sent whether or not the set differs from before: a barrier that becomes a lease, for
    // example, leaves the same keys held.
    objectWillChange.emit();
}

// Nothing is awaited here, so operationTasks may still hold entries when this returns.
void AppModel::cancelOperations() {
    for (const auto& [id, task] : operationTasks) task.cancel();
}

}  // namespace drivlet
