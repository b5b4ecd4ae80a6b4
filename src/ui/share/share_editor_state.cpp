#include "ui/share/share_editor_state.hpp"

#include <chrono>
#include <exception>
#include <utility>

#include "base/error.hpp"
#include "base/text.hpp"
#include "model/app_model.hpp"
#include "reconnect/mount_table_observation.hpp"

namespace drivlet {

namespace {

// clang-format off
constexpr std::string_view pingHelpText = "Check whether this server responds without using SMB credentials";
constexpr std::string_view pingUnavailable = "Enter a valid server or SMB URL to ping.";
constexpr std::string_view browseHelpText = "Browse this server’s advertised shares";
constexpr std::string_view savedPasswordHelp = "Leave blank to keep this server and account’s saved password. Passwords are stored in the keyring.";
constexpr std::string_view requiredPasswordHelp = "Enter a password for this server and account. It is stored in the keyring when saved.";
constexpr std::string_view verifiedListing = "Browse listed advertised shares. Use Test Connection to check this share.";
constexpr std::string_view unverifiedListing = "An existing SMB session may have supplied this list. Browse did not verify the entered password; use Test Connection.";
constexpr std::string_view passwordNeeded = "Enter a password to save this share.";
// clang-format on

// Why the folder cannot take the share's volume as the disk stands now; none when it can. Runs
// off the main thread: the folder may lie on a volume that does not answer.
std::optional<std::string> mountFolderIssue(const MountDestinations& folders,
                                            const std::string& path) {
    try {
        folders.checkMountAtFolder(path, {});
        return std::nullopt;
    } catch (...) {
        return describeError(std::current_exception());
    }
}

bool sameEditorText(std::string_view a, std::string_view b) {
    return a == b || text::canonicallyEqual(a, b);
}

// Case folding for the listing's search: letter case is ignored, accents are not.
std::string searchKey(std::string_view s) {
    return text::nfc(text::caseFolded(text::nfc(s)));
}

}  // namespace

std::shared_ptr<ShareEditor> ShareEditor::make(std::shared_ptr<AppModel> model, Share share,
                                               bool isNew,
                                               std::optional<std::set<Uuid>> initialGroupIDs) {
    auto editor = std::make_shared<ShareEditor>(Private{}, std::move(model), std::move(share),
                                                isNew, std::move(initialGroupIDs));
    editor->subscribeToModel();
    return editor;
}

ShareEditor::ShareEditor(Private, std::shared_ptr<AppModel> model, Share share, bool isNew,
                         std::optional<std::set<Uuid>> initialGroupIDs)
    : model(std::move(model)),
      draft(share, {}, initialGroupIDs),
      isNew(isNew),
      initialGroupIDs(std::move(initialGroupIDs)),
      serverInput(share.server),
      executor_(this->model->executor()) {
    settled_ = watched();
}

ShareEditor::~ShareEditor() {
    // A save that runs on is the app model's own; the probes have nobody left to report to. A
    // look at a folder is taken back: nothing of the editor stays in a volume that does not
    // answer, and the look's thread ends at once and finds no editor.
    browseTask.cancel();
    testTask.cancel();
    pingTask.cancel();
    folderLookClock.cancel();
    folderLookPause.cancel();
    if (folderLookHandle) folderLookHandle->withdraw();
}

void ShareEditor::subscribeToModel() {
    // The library and the saved-password set feed the enabling and the help texts: redraw on
    // the next turn, when the new values are stored.
    const Weak weak = weak_from_this();
    auto later = [weak](const auto&) {
        auto self = weak.lock();
        if (!self || self->refreshPosted_) return;
        self->refreshPosted_ = true;
        self->executor_.post([weak] {
            auto editor = weak.lock();
            if (!editor) return;
            editor->refreshPosted_ = false;
            // The saved share's own path needs no look; a library change may make it another.
            editor->lookAtFolder(false);
            editor->notify();
        });
    };
    modelConnections_.push_back(model->library.subscribe(later));
    modelConnections_.push_back(model->passwordIDs.subscribe(later));
}

// --- Reactions ------------------------------------------------------------------------------

ShareEditor::Watched ShareEditor::watched() const {
    return Watched{draft.share, serverInput, password, draft.createsNewGroup};
}

void ShareEditor::settle() {
    // A reaction may change a watched value itself (the live server reading may empty the
    // server text); a few passes always reach rest, the bound only guards against a cycle.
    for (int pass = 0; pass < 16; ++pass) {
        Watched now = watched();
        const bool same = now.share == settled_.share && now.serverInput == settled_.serverInput &&
                          now.password == settled_.password &&
                          now.createsNewGroup == settled_.createsNewGroup;
        if (same) return;
        Watched before = std::exchange(settled_, std::move(now));
        react(before);
    }
}

void ShareEditor::react(const Watched& before) {
    const Watched& now = settled_;
    if (now.serverInput != before.serverInput) {
        cancelPing();
        draft.serverTextChanged(serverInput, addressError);
    }
    const bool accountChanged = !sameEditorText(now.share.server, before.share.server) ||
                                !sameEditorText(now.share.username, before.share.username) ||
                                now.share.connectAs != before.share.connectAs;
    if (accountChanged || !(now.password == before.password)) resetBrowseAndTest();
    if (!(now.share == before.share)) testResult.reset();
    if (now.createsNewGroup != before.createsNewGroup) {
        if (now.createsNewGroup) {
            // The field appears first; then, if the switch is still on, it comes into view.
            const Weak weak = weak_from_this();
            executor_.post([weak] {
                auto self = weak.lock();
                if (!self || !self->draft.createsNewGroup) return;
                self->newGroupNameFocused = true;
                self->revealNewGroupField.emit();
                self->notify();
            });
        } else {
            newGroupNameFocused = false;
        }
    }
}

void ShareEditor::edit(const std::function<void()>& change) {
    change();
    settle();
    lookAtFolder(false);
    notify();
}

void ShareEditor::notify() {
    changed.emit();
}

void ShareEditor::wipePassword() {
    password.wipe();
}

// --- Appearing and disappearing ---------------------------------------------------------------

void ShareEditor::handleAppear() {
    if (didSeedGroups) return;
    if (!initialGroupIDs) draft.seedGroups(model->library.value());
    didSeedGroups = true;
    lookAtFolder(false);
    notify();
}

void ShareEditor::handleDisappear() {
    resetBrowseAndTest();
    wipePassword();
    settle();
    testTask.cancel();
    cancelPing();
    notify();
}

// --- Browse and test reset, ping ------------------------------------------------------------

void ShareEditor::resetBrowseAndTest() {
    browseGeneration += 1;
    browseTask.cancel();
    browseTask = TaskHandle();
    browsing = false;
    listing.reset();
    search.clear();
    testResult.reset();
}

void ShareEditor::cancelPing() {
    pingGeneration += 1;
    pingTask.cancel();
    pingTask = TaskHandle();
    pinging = false;
    pingResult.reset();
}

void ShareEditor::startPing() {
    const std::optional<std::string> target = pingTarget();
    if (pinging || saving || !target) return;
    cancelPing();
    pinging = true;
    pingTask =
        spawn(executor_, pingTaskBody(weak_from_this(), *target, pingGeneration, serverInput));
    notify();
}

Task<> ShareEditor::pingTaskBody(Weak weak, std::string target, std::uint64_t generation,
                                 std::string serverInput) {
    const std::stop_token token = co_await currentStopToken();
    std::shared_ptr<ServerPinging> pinger;
    {
        auto self = weak.lock();
        if (!self) co_return;
        pinger = self->model->serverPinger;
    }
    std::optional<ServerPingResult> result;
    try {
        auto pinging =
            offload([pinger, target](std::stop_token stop) { return pinger->ping(target, stop); });
        result.emplace(co_await pinging);
    } catch (...) {
        result.emplace(ServerPingResult::Outcome::failed, describeError(std::current_exception()));
    }
    auto self = weak.lock();
    if (!self || token.stop_requested() || self->pingGeneration != generation ||
        self->serverInput != serverInput)
        co_return;
    self->pingResult = std::move(result);
    self->pinging = false;
    self->pingTask = TaskHandle();
    self->notify();
}

// --- Browsing ---------------------------------------------------------------------------------

void ShareEditor::startBrowse() {
    draft.commitServerText(serverInput, addressError);
    settle();
    if (browseReason()) {
        notify();
        return;
    }
    resetBrowseAndTest();
    browsing = true;
    error.reset();
    std::optional<SecretString> typed;
    if (!password.empty()) typed = password;
    browseTask = spawn(executor_, browseTaskBody(weak_from_this(), model, browseGeneration,
                                                 draft.share, std::move(typed)));
    notify();
}

Task<> ShareEditor::browseTaskBody(Weak weak, std::shared_ptr<AppModel> model,
                                   std::uint64_t generation, Share share,
                                   std::optional<SecretString> password) {
    const std::stop_token token = co_await currentStopToken();
    std::optional<ShareListingResult> result;
    std::exception_ptr failure;
    try {
        auto browsing = model->browseShares(share, std::move(password));
        result = co_await browsing;
    } catch (...) {
        failure = std::current_exception();
    }
    model.reset();
    auto self = weak.lock();
    if (!self) co_return;
    const bool current = self->browseGeneration == generation;
    if (result) {
        if (token.stop_requested() || !current ||
            !sameEditorText(self->draft.share.server, share.server) ||
            !sameEditorText(self->draft.share.username, share.username))
            co_return;
        self->listing = std::move(result);
        self->browsing = false;
        self->browseTask = TaskHandle();
        self->notify();
        co_return;
    }
    if (!token.stop_requested() && current) self->error = describeError(failure);
    if (current) {
        self->browsing = false;
        self->browseTask = TaskHandle();
    }
    self->notify();
}

void ShareEditor::cancelBrowse() {
    resetBrowseAndTest();
    wipePassword();
    settle();
    notify();
}

void ShareEditor::pickListedShare(const std::string& name) {
    draft.setShareName(name);
    settle();
    testResult.reset();
    notify();
}

// --- Connection test --------------------------------------------------------------------------

void ShareEditor::startTest() {
    draft.commitServerText(serverInput, addressError);
    settle();
    // The form offers the test only while nothing else runs; a second request is refused the
    // same way, so that two tests never share the one progress flag.
    if (!canTest()) {
        notify();
        return;
    }
    testing = true;
    testResult.reset();
    testTask = spawn(executor_, testTaskBody(weak_from_this(), model, draft.share, password));
    notify();
}

Task<> ShareEditor::testTaskBody(Weak weak, std::shared_ptr<AppModel> model, Share share,
                                 SecretString password) {
    const std::stop_token token = co_await currentStopToken();
    auto testing = model->testConnection(share, std::optional<SecretString>(password));
    ConnectionTestResult result = co_await testing;
    model.reset();
    auto self = weak.lock();
    if (!self) co_return;
    if (!token.stop_requested() && self->draft.share == share && self->password == password)
        self->testResult = std::move(result);
    self->testing = false;
    self->testTask = TaskHandle();
    self->notify();
}

// --- Saving and cancelling --------------------------------------------------------------------

void ShareEditor::save() {
    draft.commitServerText(serverInput, addressError);
    settle();
    // As the Save button: never a second save, nor one while a probe owns the share.
    if (!canSave()) {
        notify();
        return;
    }
    cancelPing();
    saving = true;
    error.reset();
    // Not kept: nothing cancels a save.
    spawn(executor_, saveTaskBody(weak_from_this(), model, draft.saveRequest(password)));
    notify();
}

Task<> ShareEditor::saveTaskBody(Weak weak, std::shared_ptr<AppModel> model,
                                 ShareSaveRequest request) {
    std::exception_ptr failure;
    try {
        auto saving =
            model->saveShare(std::move(request.share), std::move(request.password),
                             std::move(request.groupIDs), std::move(request.newGroupName));
        co_await saving;
    } catch (...) {
        failure = std::current_exception();
    }
    model.reset();
    auto self = weak.lock();
    if (!self) co_return;
    if (failure) {
        self->error = describeError(failure);
        self->saving = false;
        self->notify();
        co_return;
    }
    self->wipePassword();
    self->settle();
    self->notify();
    if (self->dismiss) self->dismiss();
}

void ShareEditor::cancel() {
    if (saving) return;
    resetBrowseAndTest();
    wipePassword();
    settle();
    testTask.cancel();
    cancelPing();
    notify();
    if (dismiss) dismiss();
}

// --- Looking at the custom location's folder ------------------------------------------------

void ShareEditor::lookAtFolderAgain() {
    // Nothing to redraw yet: the last answer stands until the new one comes. A path still being
    // typed is looked at once typing pauses.
    ++folderLookRequests;
    if (folderLookPending) return;
    lookAtFolder(true);
}

void ShareEditor::lookAtFolderOncePaused() {
    const std::optional<std::string> folder = mountLocationNeed().folderToLookAt;
    if (folder && (folderLookPending == folder || (folderLook && folderLook->path == *folder)))
        return;
    // Another folder, or none: what was looked at or waited for goes at once, so that a volume
    // that does not answer holds no more than the one look it has.
    if (folderLook) withdrawFolderLook();
    folderLookPause.cancel();
    folderLookPause = TaskHandle();
    folderLookPending.reset();
    if (!folder || (folderAnswer && folderAnswer->path == *folder)) return;
    folderLookPending = *folder;
    folderLookPause =
        spawn(executor_, folderLookPauseBody(weak_from_this(), model->continuousClock(), *folder));
}

Task<> ShareEditor::folderLookPauseBody(Weak weak, std::shared_ptr<const Clock> clock,
                                        std::string path) {
    co_await sleep(*clock, mountFolderLookPauseSeconds);
    auto self = weak.lock();
    if (!self || self->folderLookPending != path) co_return;
    self->lookAtFolder(false);
    self->notify();
}

void ShareEditor::lookAtFolder(bool again) {
    const MountLocationNeed need = mountLocationNeed();
    folderLookPause.cancel();
    folderLookPause = TaskHandle();
    folderLookPending.reset();
    if (folderLook) {
        // Never a second look at the folder under way: a folder that does not answer would hold
        // one more request each time. Its answer looks again.
        if (need.folderToLookAt == folderLook->path) {
            folderLookWanted = folderLookWanted || again;
            return;
        }
        // Another folder: the look under way is taken back, so that a folder that does not lie
        // below a stuck one is looked at at once.
        withdrawFolderLook();
    }
    if (!need.folderToLookAt) return;
    if (!again && folderAnswer && folderAnswer->path == *need.folderToLookAt) return;
    startFolderLook(*need.folderToLookAt);
}

void ShareEditor::startFolderLook(std::string path) {
    ++folderLooksStarted;
    ++folderLookGeneration;
    folderLook = MountFolderLook{path};
    folderLookHandle = folderLooks->lookAt(path);
    folderLookTask = spawn(executor_, folderLookBody(weak_from_this(), folderLookHandle,
                                                     mountFolders, path, folderLookGeneration));
    folderLookClock = spawn(
        executor_,
        folderLookClockBody(weak_from_this(), model->continuousClock(), folderLookGeneration));
}

Task<> ShareEditor::folderLookBody(Weak weak, std::shared_ptr<FolderLook> look,
                                   MountDestinations folders, std::string path,
                                   std::uint64_t generation) {
    // The thread waits for the child that walks, never in a volume itself; what it found is
    // judged by the mount's own folder checks.
    auto looking = [look = std::move(look), folders = std::move(folders),
                    path]() -> std::optional<MountFolderAnswer> {
        // No deadline of its own: the editor takes the look back when it no longer wants it.
        const std::optional<FolderLookAnswer> answer =
            look->answerBy(FolderLook::Clock::now() + std::chrono::hours(24 * 365));
        if (!answer) return std::nullopt;
        if (answer->kind != FolderLookAnswer::Kind::walked)
            return MountFolderAnswer{path, std::nullopt, true,
                                     answer->kind == FolderLookAnswer::Kind::knownNotAnswering};
        return MountFolderAnswer{path, mountFolderIssue(folders.walked(path, answer->walk), path)};
    };
    std::optional<MountFolderAnswer> answer = co_await offload(std::move(looking));
    if (auto self = weak.lock()) self->folderAnswered(generation, std::move(answer));
}

void ShareEditor::withdrawFolderLook() {
    if (folderLookHandle) folderLookHandle->withdraw();
    folderLookHandle.reset();
    folderLookClock.cancel();
    folderLookClock = TaskHandle();
    folderLookTask = TaskHandle();
    folderLook.reset();
    folderLookWanted = false;
}

Task<> ShareEditor::folderLookClockBody(Weak weak, std::shared_ptr<const Clock> clock,
                                        std::uint64_t generation) {
    // Marks the look under way as slow, then as overdue, unless it has answered meanwhile.
    const auto mark = [&weak, generation](bool MountFolderLook::*flag) {
        auto self = weak.lock();
        if (!self || !self->folderLook || self->folderLookGeneration != generation) return false;
        self->folderLook.value().*flag = true;
        self->notify();
        return true;
    };
    co_await sleep(*clock, mountFolderLookPatienceSeconds);
    if (!mark(&MountFolderLook::slow)) co_return;
    co_await sleep(*clock, mountFolderLookDeadlineSeconds - mountFolderLookPatienceSeconds);
    mark(&MountFolderLook::overdue);
}

void ShareEditor::folderAnswered(std::uint64_t generation,
                                 std::optional<MountFolderAnswer> answer) {
    // A look taken back answers all the same, with nothing to say.
    if (!folderLook || generation != folderLookGeneration) return;
    folderLookClock.cancel();
    folderLookClock = TaskHandle();
    folderLookTask = TaskHandle();
    folderLook.reset();
    folderLookHandle.reset();
    if (answer) folderAnswer = std::move(*answer);
    lookAtFolder(std::exchange(folderLookWanted, false));
    notify();
}

// --- Edits ------------------------------------------------------------------------------------

void ShareEditor::setName(std::string text) {
    edit([&] { draft.setName(std::move(text)); });
}

void ShareEditor::setServerInput(std::string text) {
    edit([&] { serverInput = std::move(text); });
}

void ShareEditor::submitServerInput() {
    edit([&] { draft.commitServerText(serverInput, addressError); });
}

void ShareEditor::setShareName(std::string text) {
    edit([&] { draft.setShareName(std::move(text)); });
}

void ShareEditor::setConnectAs(ShareConnectAs value) {
    edit([&] { draft.setConnectAs(value, password); });
}

void ShareEditor::setUsername(std::string text) {
    edit([&] { draft.share.username = std::move(text); });
}

void ShareEditor::setPassword(SecretString text) {
    edit([&] { password = std::move(text); });
}

void ShareEditor::setUsesDefaultLocation(bool value) {
    edit([&] { draft.setUsesDefaultLocation(value); });
}

void ShareEditor::setLocalPath(std::string text) {
    // Typed: looked at once typing pauses, not at each key.
    draft.setLocalPath(std::move(text));
    settle();
    lookAtFolderOncePaused();
    notify();
}

void ShareEditor::chooseMountFolder(ShareEditorFolderChooser& chooser) {
    edit([&] { draft.chooseMountFolder(chooser); });
}

void ShareEditor::setFinderNameEnabled(bool value) {
    edit([&] { draft.setFinderNameEnabled(value); });
}

void ShareEditor::setFinderNameText(std::string text) {
    edit([&] { draft.setFinderNameText(std::move(text)); });
}

void ShareEditor::useDisplayNameAsFinderName() {
    edit([&] { draft.useDisplayNameAsFinderName(); });
}

void ShareEditor::setAutoReconnect(bool value) {
    edit([&] { draft.share.autoReconnect = value; });
}

void ShareEditor::setGroupSelected(const Uuid& groupID, bool selected) {
    edit([&] { draft.setGroupSelected(groupID, selected); });
}

void ShareEditor::clearGroups() {
    edit([&] { draft.clearGroups(); });
}

void ShareEditor::setCreatesNewGroup(bool value) {
    edit([&] { draft.createsNewGroup = value; });
}

void ShareEditor::setNewGroupName(std::string text) {
    edit([&] { draft.newGroupName = std::move(text); });
}

void ShareEditor::setSearch(std::string text) {
    edit([&] { search = std::move(text); });
}

void ShareEditor::setNewGroupNameFocused(bool value) {
    if (newGroupNameFocused == value) return;
    newGroupNameFocused = value;
    notify();
}

// --- What the form shows ----------------------------------------------------------------------

std::string ShareEditor::title() const {
    return isNew ? "Add Share" : "Edit Share";
}

bool ShareEditor::passwordRequirementMet() const {
    return draft.passwordRequirementMet(password, model->library->shares,
                                        model->passwordIDs.value());
}

bool ShareEditor::hasReusableSavedPassword() const {
    return draft.hasReusableSavedPassword(model->library->shares, model->passwordIDs.value());
}

std::optional<std::string> ShareEditor::validationIssue() const {
    return draft.validationIssue(addressError, model->library.value());
}

std::optional<std::string> ShareEditor::browseReason() const {
    return draft.browseUnavailableReason(addressError, passwordRequirementMet(), browsing, testing,
                                         saving);
}

std::optional<std::string> ShareEditor::pingTarget() const {
    return draft.pingTarget(serverInput, addressError);
}

bool ShareEditor::canPing() const {
    return !pinging && !saving && pingTarget().has_value();
}

std::string ShareEditor::pingHelp() const {
    return std::string(pingTarget() ? pingHelpText : pingUnavailable);
}

bool ShareEditor::canBrowse() const {
    return !browseReason().has_value();
}

std::string ShareEditor::browseHelp() const {
    return browseReason().value_or(std::string(browseHelpText));
}

bool ShareEditor::canTest() const {
    return !browsing && !testing && !saving && !validationIssue() && passwordRequirementMet();
}

bool ShareEditor::canSave() const {
    return canTest() && mountLocationStatus().kind == MountLocationStatus::Kind::usable;
}

MountLocationNeed ShareEditor::mountLocationNeed() const {
    return draft.mountLocationNeed(draft.storedShare(model->library->shares));
}

MountLocationStatus ShareEditor::mountLocationStatus() const {
    return drivlet::mountLocationStatus(mountLocationNeed(), folderAnswer, folderLook);
}

std::string ShareEditor::saveHelp() const {
    if (auto issue = validationIssue()) return *issue;
    if (auto waits = mountLocationStatus().reason) return *waits;
    return passwordRequirementMet() ? std::string("Save share") : std::string(passwordNeeded);
}

std::string ShareEditor::passwordPrompt() const {
    return hasReusableSavedPassword() ? "Saved in keyring" : "Required";
}

std::string ShareEditor::passwordHelp() const {
    return std::string(hasReusableSavedPassword() ? savedPasswordHelp : requiredPasswordHelp);
}

std::string ShareEditor::groupSummary() const {
    return draft.groupSummary(model->library->groups);
}

std::vector<std::string> ShareEditor::listedShares() const {
    std::vector<std::string> names;
    if (!listing) return names;
    const std::string needle = searchKey(search);
    for (const std::string& name : listing->shares) {
        if (search.empty() || searchKey(name).find(needle) != std::string::npos)
            names.push_back(name);
    }
    return names;
}

std::string ShareEditor::listingCaption() const {
    const bool verified = (listing && listing->passwordWasSubmitted) ||
                          draft.share.connectAs == ShareConnectAs::guest;
    return std::string(verified ? verifiedListing : unverifiedListing);
}

}  // namespace drivlet
