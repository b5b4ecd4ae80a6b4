// Mount status, mount-folder preparation and the mount operation of the SMB mount service.
// Every step after a wait reads the mount table again: other operations of the service may
// have run meanwhile.

#include "mount/smb_mount_service.hpp"

#include <algorithm>
#include <utility>

#include "base/error.hpp"
#include "library/missing_password_advice.hpp"
#include "library/mount_failure.hpp"
#include "library/mount_identity.hpp"
#include "library/pondrix_error.hpp"
#include "mount/process/tool_paths.hpp"
#include "mount/routes/smb_mount_route.hpp"
#include "mount/routes/tool_mount_command.hpp"

namespace drivlet {

namespace {

const std::string busyMessage = "An operation is already running for this share.";

// Polled between steps; calls that can take long are given the stop token as well, so that a
// request can reach them while they run.
void checkCancellation(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

// The mount table's rows and SMB mounts for folder preparation; an unattended caller gets a
// failure that reconnection understands instead of the table's own error.
template <class Read>
auto readForPreparation(Read read, MountInteraction interaction) {
    try {
        return read();
    } catch (...) {
        if (interaction == MountInteraction::automatic)
            throw MountFailure(ConnectionEventReason::mountStatusUnavailable,
                               "Unable to inspect mount folders. Refresh mount status.");
        // A bare throw passes on the same exception object, so a manual caller still sees the
        // table's own error type and text.
        throw;
    }
}

// The failure a person sees when its cause showed other words than the tool's: the tool's own
// output, redacted, goes with it as its command output (the activity log keeps it).
std::exception_ptr keepingToolOutput(std::exception_ptr error, const std::exception_ptr& cause,
                                     const std::string& output, const Share& share,
                                     const std::optional<SecretString>& password) {
    // An exception_ptr can only be inspected by rethrowing it. The cause decides whether anything
    // is added: unless it is a MountFailure that already carries command output, the error goes
    // back unchanged.
    try {
        std::rethrow_exception(cause);
    } catch (const MountFailure& failure) {
        if (!failure.commandOutput()) return error;
    } catch (...) {
        return error;
    }
    try {
        std::rethrow_exception(error);
    } catch (const MountFailure& shown) {
        // The caught object may be shared with other holders of the pointer, so the output is set
        // on a copy and the copy gets a pointer of its own.
        MountFailure withOutput = shown;
        withOutput.setCommandOutput(SMBMountPolicy::redactedCommandOutput(output, share, password));
        return std::make_exception_ptr(withOutput);
    } catch (...) {
        return error;
    }
}

// Takes the rows as given, without filtering by kind or owner: a folder counts as occupied
// whatever is mounted on it.
OccupiedPaths occupiedPaths(const std::vector<MountTableEntry>& entries) {
    OccupiedPaths paths;
    for (const MountTableEntry& entry : entries) paths.insert(entry.path);
    return paths;
}

}  // namespace

SMBMountService::ShareClaim::ShareClaim(SMBMountService& service, const Uuid& share)
    : service_(service), share_(share) {
    const std::lock_guard lock(service_.mutex_);
    // insert reports false when the share is already in the set. The claim then exists but is not
    // taken, and its holder has to check taken() before going on.
    taken_ = service_.activeShares_.insert(share_).second;
}

SMBMountService::ShareClaim::~ShareClaim() {
    // A refused claim must leave the entry alone: it belongs to the operation that is still
    // running, and erasing it would let a third caller in beside that one.
    if (!taken_) return;
    const std::lock_guard lock(service_.mutex_);
    service_.activeShares_.erase(share_);
}

SMBMountService::UnverifiedMountClaim::UnverifiedMountClaim(SMBMountService& service,
                                                            std::string path)
    : service_(service), path_(std::move(path)) {
    const std::lock_guard lock(service_.mutex_);
    service_.unverifiedPaths_.insert(path_);
}

SMBMountService::UnverifiedMountClaim::~UnverifiedMountClaim() {
    const std::lock_guard lock(service_.mutex_);
    // Erasing by iterator removes one entry, where erasing by value would remove them all. With
    // two claims on the same path the multiset holds it twice; after the first claim goes one
    // entry is left, and currentMounts keeps hiding the path. The entry is sure to be found
    // because the constructor put it there.
    service_.unverifiedPaths_.erase(service_.unverifiedPaths_.find(path_));
}

SMBMountService::PreparingClaim::PreparingClaim(SMBMountService& service) : service_(service) {
    std::unique_lock lock(service_.mutex_);
    // The wait gives up the mutex and ends on either of the other two states. When several callers
    // wake together, the first to get the mutex sets checking again and the rest go back to sleep.
    service_.preparationChanged_.wait(
        lock, [&] { return service_.preparation_ != Preparation::checking; });
    if (service_.preparation_ == Preparation::waitingForDaemon) return;
    service_.preparation_ = Preparation::checking;
    taken_ = true;
}

SMBMountService::PreparingClaim::~PreparingClaim() {
    // A refused claim changed nothing, so it must not set the state to idle while another
    // preparation still waits for the daemon.
    if (!taken_) return;
    {
        const std::lock_guard lock(service_.mutex_);
        service_.preparation_ = Preparation::idle;
    }
    // Notified after the mutex is released, so that a woken caller does not run straight into a
    // lock still held here.
    service_.preparationChanged_.notify_all();
}

void SMBMountService::PreparingClaim::beginWaiting() {
    {
        const std::lock_guard lock(service_.mutex_);
        service_.preparation_ = Preparation::waitingForDaemon;
    }
    // Callers that queued during the quick checks are woken here to be refused; without this they
    // would sleep through the whole daemon request.
    service_.preparationChanged_.notify_all();
}

// Needs no notification: waiters sleep through checking, so this change can release none of them.
// Nobody can have taken the claim in between either, since arrivals are refused while the state is
// waitingForDaemon.
void SMBMountService::PreparingClaim::endWaiting() {
    const std::lock_guard lock(service_.mutex_);
    service_.preparation_ = Preparation::checking;
}

SMBMountService::SMBMountService(Collaborators collaborators) : c_(std::move(collaborators)) {
    // Runs after the collaborators have moved into c_, so the runner has to be taken from there
    // and not from the parameter.
    if (!c_.mountCommand) c_.mountCommand = std::make_shared<ToolMountCommand>(c_.runner);
}

SMBMountCommand& SMBMountService::mountCommand() {
    return *c_.mountCommand;
}

ShareListingDialect SMBMountService::listingDialect() const {
    // Looked up on each call and not stored, so a test uses the tool paths in force when it
    // starts.
    return c_.listing ? *c_.listing : ShareListingDialect::smbutil(ToolPaths::current());
}

UnmountDialect SMBMountService::unmountDialect() const {
    return c_.unmountTool ? *c_.unmountTool : UnmountDialect::bsd(ToolPaths::current());
}

std::vector<MountRecord> SMBMountService::currentMounts(std::stop_token) {
    std::vector<MountRecord> mounts = c_.table->smbMounts();
    const std::lock_guard lock(mutex_);
    if (!unverifiedPaths_.empty()) {
        // Only this public listing is filtered. The mount steps read the table directly through
        // SMBMountPolicy, which is how mountWithTool can find its own volume while its claim still
        // hides the path from others.
        std::erase_if(mounts, [&](const MountRecord& mount) {
            return unverifiedPaths_.contains(mount.path);
        });
    }
    return mounts;
}

void SMBMountService::prepareDirectories(const std::vector<Share>& shares, std::stop_token stop) {
    prepareDirectories(shares, MountInteraction::manual, std::move(stop));
}

void SMBMountService::prepareDirectories(const std::vector<Share>& shares,
                                         MountInteraction interaction, std::stop_token stop) {
    if (shares.empty()) return;
    PreparingClaim claim(*this);
    if (!claim.taken()) throw PondrixError::message("Mount folders are already being prepared.");

    const MountDestinations& folders = *c_.destinations;
    // The paths are used by position: destinations[i] belongs to shares[i] in the loop further
    // down.
    const std::vector<std::string> destinations = folders.mountDestinations(shares);
    // One destination directly under the volumes folder is enough to require the check of that
    // folder, and the check is the same for all of them, so the loop stops at the first.
    for (const std::string& destination : destinations) {
        if (folders.isDirectChildOfVolumes(destination)) {
            folders.checkVolumesDirectory();
            break;
        }
    }

    MountTableReading& table = *c_.table;
    // A volume of this account whose server died still sits on its folder, where the folder
    // checks below cannot look through it: it is detached first, as a mount does.
    const auto dead = readForPreparation([&] { return table.deadVolumes(); }, interaction);
    // Only dead volumes sitting exactly on a requested destination are detached; others are left
    // as they are.
    for (const std::string& destination : destinations) {
        if (std::find(dead.begin(), dead.end(), destination) != dead.end())
            mountCommand().clearDeadMount(destination, stop);
    }
    // Read after the detaching, so that a volume just cleared no longer counts as occupying its
    // folder.
    const auto entries = readForPreparation([&] { return table.entries(); }, interaction);
    const auto mounts = readForPreparation([&] { return table.smbMounts(); }, interaction);
    const OccupiedPaths occupied = occupiedPaths(entries);

    std::vector<std::string> missing;
    // All shares are checked before any folder is requested. If the third of three shares has a
    // conflict, the exception leaves here and the daemon is never asked for the first two.
    for (std::size_t index = 0; index < shares.size(); ++index) {
        const Share& share = shares[index];
        const std::string& destination = destinations[index];
        if (SMBMountPolicy::occupant(share, destination, mounts, entries)) continue;
        SMBMountPolicy::checkNotMountedElsewhere(share, destination, mounts);
        // Both checks answer true when the folder still has to be created and report an unsuitable
        // folder by throwing.
        const bool create = share.mountAtPath ? folders.checkMountAtFolder(destination, occupied)
                                              : folders.inspectMountFolder(destination, occupied);
        if (create) missing.push_back(destination);
    }
    if (missing.empty()) return;

    checkCancellation(stop);
    // From here until endWaiting other preparations are refused and not queued, because the daemon
    // request may take long.
    claim.beginWaiting();
    try {
        c_.folderPreparer->prepare(missing, stop);
    } catch (...) {
        claim.endWaiting();
        throw;
    }
    claim.endWaiting();
    checkCancellation(stop);

    const OccupiedPaths after =
        occupiedPaths(readForPreparation([&] { return table.entries(); }, interaction));
    for (const std::string& path : missing) {
        // The same check that reported a folder as missing is used as proof: true now means the
        // folder is still not there, even though prepare returned normally.
        if (folders.inspectMountFolder(path, after))
            throw PondrixError::message("Mount folder creation was not confirmed: " + path + ".");
    }
}

MountRecord SMBMountService::mount(const Share& share, std::stop_token stop) {
    return mount(share, MountInteraction::manual, std::move(stop));
}

MountRecord SMBMountService::mount(const Share& share, MountInteraction interaction,
                                   std::stop_token stop) {
    // Held in an optional so that it can be given up early on the failure path. It is taken before
    // any other work, so two mounts of one share never run side by side in this service.
    std::optional<ShareClaim> claim(std::in_place, *this, share.id);
    if (!claim->taken()) {
        if (interaction == MountInteraction::automatic)
            throw MountFailure(ConnectionEventReason::busy, busyMessage);
        throw PondrixError::message(busyMessage);
    }
    std::exception_ptr error;
    try {
        return performMount(share, interaction, std::move(stop));
    } catch (...) {
        error = std::current_exception();
    }
    // The order matters: guestAccessError has to see the original error, before automaticFailure
    // turns foreign types into MountFailure (unknown). A refused folder preparation, for example,
    // is a PondrixError and reaches an automatic caller as unknown.
    error = SMBMountPolicy::guestAccessError(error, share);
    if (interaction == MountInteraction::automatic) error = SMBMountPolicy::automaticFailure(error);
    // The share is free again before the error leaves, so a caller that retries on failure is not
    // told that the share is busy.
    claim.reset();
    std::rethrow_exception(error);
}

std::optional<SecretString> SMBMountService::savedPassword(const Share& share,
                                                           MountInteraction interaction) {
    // An empty result therefore means a guest share and nothing else: for other shares a missing
    // password ends in an exception below.
    if (share.connectAs == ShareConnectAs::guest) return std::nullopt;
    // An unattended mount asks the store for noninteractive access, since nobody may be there to
    // answer a prompt.
    const CredentialAccessPolicy access = interaction == MountInteraction::automatic
                                              ? CredentialAccessPolicy::noninteractive
                                              : CredentialAccessPolicy::interactive;
    std::optional<SecretString> password = c_.credentials->password(share.id, access);
    if (password) return password;
    if (interaction == MountInteraction::automatic)
        throw MountFailure(ConnectionEventReason::credentialsUnavailable, missingPasswordLine());
    throw PondrixError::message("Save a password before mounting this share.");
}

MountRecord SMBMountService::performMount(const Share& share, MountInteraction interaction,
                                          std::stop_token stop) {
    // The returned address is dropped; only an exception from building it matters here, before the
    // password store or any folder is touched.
    MountIdentity::smbURL(share, true);
    const std::string destination = c_.destinations->mountDestinations({share}).front();

    if (share.finderName) {
        // The gate comes before the look for an existing mount, so on an unsupported system a
        // share with a Finder name fails even if it is mounted already.
        const FinderNameSupport support = c_.finderNameSupportOverride
                                              ? *c_.finderNameSupportOverride
                                              : FinderNameSupport::current();
        if (!support.isSupported)
            throw MountFailure(ConnectionEventReason::configuration, support.explanation);
    }

    // A share that is already mounted returns here without its password being read or a folder
    // being prepared.
    if (auto record = SMBMountPolicy::existingMount(share, interaction, *c_.table)) {
        SMBMountPolicy::verifyFinderName(*record, share, *c_.table, *c_.volumeNames);
        return *record;
    }

    // Fetched before the folders are prepared, so a missing password fails the mount without
    // leaving a new empty folder behind.
    const std::optional<SecretString> password = savedPassword(share, interaction);
    prepareDirectories({share}, interaction, stop);

    if (auto record = SMBMountPolicy::existingMount(share, interaction, *c_.table)) {
        SMBMountPolicy::verifyFinderName(*record, share, *c_.table, *c_.volumeNames);
        return *record;
    }

    switch (chooseMountRoute(share, password)) {
        case SMBMountRoute::finderName:
            return mountWithFinderName(share, password, destination, interaction, stop);
        case SMBMountRoute::native:
            mountNatively(share, password, destination, interaction, stop);
            return verifiedMount(share, interaction);
        case SMBMountRoute::mountTool:
            break;
    }
    return mountWithTool(share, password, interaction, stop);
}

MountRecord SMBMountService::mountWithFinderName(const Share& share,
                                                 const std::optional<SecretString>& password,
                                                 const std::string& destination,
                                                 MountInteraction interaction,
                                                 std::stop_token stop) {
    if (auto record = SMBMountPolicy::readyDestination(share, destination, interaction, *c_.table,
                                                       *c_.destinations)) {
        SMBMountPolicy::verifyFinderName(*record, share, *c_.table, *c_.volumeNames);
        return verifiedMount(share, interaction);
    }
    checkCancellation(stop);

    std::exception_ptr failure;
    try {
        // Dereferences the Finder name without a check, so this route must only be chosen for a
        // share that has one.
        c_.finderName->mount(share, password, destination, *share.finderName, connectorTimeout,
                             stop);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) return verifiedMount(share, interaction);

    // The helper may fail after the volume appeared; the mount table has the last word.
    const auto record = SMBMountPolicy::existingMount(share, interaction, *c_.table);
    if (!record) std::rethrow_exception(SMBMountPolicy::notMountedError(share, failure, *c_.table));
    SMBMountPolicy::verifyFinderName(*record, share, *c_.table, *c_.volumeNames);
    return verifiedMount(share, interaction);
}

void SMBMountService::mountNatively(const Share& share, const std::optional<SecretString>& password,
                                    const std::optional<std::string>& path,
                                    MountInteraction interaction, std::stop_token stop) {
    // Without a path there is no destination to check, and the connector is called with none. With
    // a path, a share already mounted there ends the step early.
    if (path &&
        SMBMountPolicy::readyDestination(share, *path, interaction, *c_.table, *c_.destinations))
        return;
    checkCancellation(stop);

    std::optional<NativeCredential> credential;
    // Stays empty for a guest share, which is how the connector learns that there is no account to
    // sign in with.
    if (password) credential = NativeCredential{share.username, *password};

    std::exception_ptr failure;
    try {
        // Built inside the try block so that a bad address takes the same way out as a connector
        // failure: the table is read, then notMountedError forms the error.
        const std::string url = MountIdentity::smbURL(share, false);
        if (!parsesAsSMBURL(url)) throw PondrixError::message("Invalid SMB address.");
        c_.native->mount(url, credential, path, false, connectorTimeout, stop);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) return;

    // Being mounted counts as success even after an exception. Nothing is returned, so callers
    // fetch and check the record with verifiedMount.
    if (SMBMountPolicy::existingMount(share, interaction, *c_.table)) return;
    std::rethrow_exception(SMBMountPolicy::notMountedError(share, failure, *c_.table));
}

MountRecord SMBMountService::mountWithTool(const Share& share,
                                           const std::optional<SecretString>& password,
                                           MountInteraction interaction, std::stop_token stop) {
    const std::string destination = c_.destinations->mountDestinations({share}).front();
    checkCancellation(stop);
    if (auto record = SMBMountPolicy::readyDestination(share, destination, interaction, *c_.table,
                                                       *c_.destinations))
        return *record;

    SMBMountCommand& command = mountCommand();
    // Lives until the function returns, so it also covers the native retry and the final table
    // checks.
    const UnverifiedMountClaim unverified(*this, destination);
    SecureProcessResult result;
    std::exception_ptr runFailure;
    try {
        result = command.mount(share, destination, password, mountToolTimeout, stop);
    } catch (...) {
        runFailure = std::current_exception();
    }
    if (runFailure) {
        if (auto record = SMBMountPolicy::existingMount(share, interaction, *c_.table))
            return *record;
        std::rethrow_exception(SMBMountPolicy::notMountedError(share, runFailure, *c_.table));
    }
    // Exit status 0 alone does not prove a mount; the record still has to be found in the table.
    if (result.status == 0) return verifiedMount(share, interaction);

    if (auto record = SMBMountPolicy::existingMount(share, interaction, *c_.table)) return *record;

    // The retry has a time limit of its own: after up to 35 seconds for the tool the connector may
    // take 40 more, so both attempts together can last about 75 seconds.
    if (command.retriesWithNativeConnector() &&
        command.looksLikeAuthenticationFailure(result.output)) {
        // The one retry of the service: the native connector may sign in where the tool could
        // not (it speaks the protocol's newer sign-in methods).
        try {
            mountNatively(share, password, destination, interaction, stop);
        } catch (const MountFailure& failure) {
            // If the retry fails as well, the tool's redacted output is attached to the
            // connector's failure. Other exceptions, such as a CancellationError, pass through
            // unchanged.
            MountFailure withOutput = failure;
            withOutput.setCommandOutput(
                SMBMountPolicy::redactedCommandOutput(result.output, share, password));
            throw withOutput;
        }
        return verifiedMount(share, interaction);
    }

    const std::exception_ptr cause =
        interaction == MountInteraction::automatic
            ? std::make_exception_ptr(command.classifyFailure(result.status, result.output))
            : command.manualFailure(result.status, result.output);
    // The cause is passed twice: notMountedError may replace it with other words, and
    // keepingToolOutput then needs the original to tell whether there was output to keep.
    std::rethrow_exception(
        keepingToolOutput(SMBMountPolicy::notMountedError(share, cause, *c_.table), cause,
                          result.output, share, password));
}

MountRecord SMBMountService::verifiedMount(const Share& share, MountInteraction interaction) {
    if (auto record = SMBMountPolicy::existingMount(share, interaction, *c_.table)) {
        SMBMountPolicy::verifyFinderName(*record, share, *c_.table, *c_.volumeNames);
        return *record;
    }
    std::rethrow_exception(SMBMountPolicy::notMountedError(
        share,
        std::make_exception_ptr(PondrixError::message(
            "The connector finished, but the requested share was not found in the mount table.")),
        *c_.table));
}

}  // namespace drivlet
