/*
 * Runs one update cycle at a time as a coroutine on the main executor, handing network and file
 * work to worker threads. A timer or the user starts a cycle, which fetches the feed, compares
 * versions, asks the delegate and the user, stages the archive, and then installs it or keeps it
 * for the quit. The steps throw on failure, and the outermost coroutine turns that into one
 * report. While they wait, the coroutines hold only a weak pointer, so the updater can be
 * destroyed meanwhile.
 */
#include "platform/update/release_updater.hpp"

#include "base/base64.hpp"
#include "platform/bundle/bundle_info.hpp"
#include "platform/update/https_download.hpp"
#include "platform/update/release_feed.hpp"
#include "platform/update/release_signature.hpp"
#include "platform/update/staged_update.hpp"

namespace drivlet::platform {
namespace {

using Code = ReleaseUpdateFailure::Code;

// The delegate refused the update before anything was downloaded.
struct Refusal {
    UpdateError error;
};

struct FoundRelease {
    ReleaseFeed feed;
    std::string currentVersion;
};

FoundRelease fetchRelease(const ReleaseUpdaterSettings& settings, std::stop_token stop) {
    HttpsRequest request;
    request.url = settings.feedURL;
    request.caFile = settings.caFile;
    request.maxBytes = kReleaseFeedByteLimit;
    request.timeoutSeconds = settings.feedTimeoutSeconds;
    FoundRelease found{parseReleaseFeed(httpsDownload(request, Code::feed, stop)), {}};

    const json::Json info = bundleInfoDictionary(settings.bundlePath);
    const auto version = info.find("CFBundleShortVersionString");
    if (version == info.end() || !version->is_string())
        throw ReleaseUpdateFailure(Code::version, "The app's own version could not be read.");
    found.currentVersion = version->get<std::string>();
    // The parts are dropped: the call is here to throw, so that a malformed version of the app
    // fails before any comparison.
    parseDottedVersion(found.currentVersion);
    return found;
}

// Nothing of the archive is written or unpacked before its length and signature check out.
std::shared_ptr<StagedUpdate> downloadAndStage(const ReleaseUpdaterSettings& settings,
                                               const ReleaseFeed& feed, std::stop_token stop) {
    const auto length = static_cast<std::size_t>(feed.length);
    HttpsRequest request;
    request.url = feed.archiveURL;
    request.caFile = settings.caFile;
    request.maxBytes = length;
    request.exactLength = length;
    request.timeoutSeconds = settings.archiveTimeoutSeconds;
    const std::string archive = httpsDownload(request, Code::download, stop);
    if (!verifyReleaseSignature(settings.publicKey, archive, feed.signature))
        throw ReleaseUpdateFailure(Code::signature,
                                   "The update was not signed with the Drivlet release key.");
    // Last look at the stop request before anything touches the disk; the next line makes the
    // staging folder.
    if (stop.stop_requested()) throw CancellationError();
    auto staged = std::make_shared<StagedUpdate>(settings.bundlePath);
    staged->unpack(archive, feed.version);
    return staged;
}

// Waits for the user's answer to the update dialog.
auto askUser(UpdatePrompts& prompts, ReleaseOffer offer) {
    // Shared by the reply, which stores the choice, and by read, which returns it to the awaiting
    // coroutine.
    auto answer = std::make_shared<UpdateChoice>(UpdateChoice::dismiss);
    auto read = [answer] { return *answer; };
    return detail::DispatchAwaiter<decltype(read)>(
        read, [&prompts, offer = std::move(offer), answer](std::function<void()> resume) {
            prompts.offerUpdate(offer,
                                [answer, resume = std::move(resume)](UpdateChoice choice) mutable {
                                    if (!resume) return;  // a second reply is ignored
                                    *answer = choice;
                                    // Emptied before the call, so a reply that arrives while the
                                    // coroutine is running on from here already finds it empty.
                                    std::exchange(resume, nullptr)();
                                });
        });
}

}  // namespace

std::optional<ReleaseUpdaterSettings> releaseUpdaterSettings(const json::Json& info,
                                                             std::string bundlePath) {
    if (!info.is_object()) return std::nullopt;
    const auto feed = info.find(kReleaseFeedURLKey);
    const auto key = info.find(kReleasePublicKeyKey);
    if (feed == info.end() || !feed->is_string() || key == info.end() || !key->is_string())
        return std::nullopt;
    auto publicKey = base64Decoded(key->get<std::string>());
    // A key of the wrong length would make every signature check fail, so it counts as no
    // configuration at all.
    if (!publicKey || publicKey->size() != kReleasePublicKeyBytes) return std::nullopt;
    ReleaseUpdaterSettings settings;
    settings.feedURL = feed->get<std::string>();
    settings.publicKey = std::move(*publicKey);
    settings.bundlePath = std::move(bundlePath);
    return settings;
}

std::shared_ptr<ReleaseUpdater> ReleaseUpdater::create(MainExecutor& executor,
                                                       ReleaseUpdaterSettings settings,
                                                       UpdaterDelegate& delegate,
                                                       UpdatePrompts& prompts) {
    return std::shared_ptr<ReleaseUpdater>(
        new ReleaseUpdater(executor, std::move(settings), delegate, prompts));
}

ReleaseUpdater::ReleaseUpdater(MainExecutor& executor, ReleaseUpdaterSettings settings,
                               UpdaterDelegate& delegate, UpdatePrompts& prompts)
    : executor_(executor), settings_(std::move(settings)), delegate_(delegate), prompts_(prompts) {}

// Stops the schedule and asks the running cycle to stop. Work already on a worker thread has its
// own copy of the settings, so it needs nothing from here.
ReleaseUpdater::~ReleaseUpdater() {
    if (timer_ != 0) executor_.cancelTimer(timer_);
    task_.cancel();
}

void ReleaseUpdater::start() {
    if (started_) return;
    started_ = true;
    scheduleCheck(settings_.firstCheckDelaySeconds);
}

void ReleaseUpdater::scheduleCheck(double seconds) {
    timer_ = executor_.postAfter(seconds, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        // The timer has fired, so its id is cleared and the destructor will not cancel it.
        self->timer_ = 0;
        self->checkInBackground();
        // Set again whether or not the check above started a cycle; the interval counts from this
        // firing, not from the cycle's end.
        self->scheduleCheck(self->settings_.checkIntervalSeconds);
    });
}

void ReleaseUpdater::begin(CheckKind kind) {
    if (running_) return;
    // An update waiting for the quit is not fetched again; only the user's check brings its
    // relaunch question back.
    if (pending_ && kind == CheckKind::automatic) return;
    running_ = true;
    relaunchRequested_ = false;
    task_ = spawn(executor_, cycle(weak_from_this(), kind));
}

bool ReleaseUpdater::installPendingAtQuit() {
    if (!pending_) return false;
    // Moving empties pending_, so a second call returns false, and the staging folder goes with
    // the local pointer on either outcome.
    const std::shared_ptr<StagedUpdate> staged = std::move(pending_);
    try {
        staged->install();
        return true;
    } catch (const ReleaseUpdateFailure&) {
        return false;
    }
}

Task<void> ReleaseUpdater::cycle(std::weak_ptr<ReleaseUpdater> weak, CheckKind kind) {
    // Filled by whichever handler runs. Code 0 marks a cancellation or an unexpected error, since
    // the codes of ReleaseUpdateFailure start at 1.
    std::optional<UpdateError> failure;
    try {
        co_await runCycle(weak, kind);
    } catch (const ReleaseUpdateFailure& error) {
        failure = error.asUpdateError();
    } catch (const Refusal& refusal) {
        failure = refusal.error;
    } catch (const CancellationError&) {
        failure = UpdateError{"Drivlet.ReleaseUpdater", 0, "The update was cancelled."};
    } catch (const std::exception&) {
        failure = UpdateError{"Drivlet.ReleaseUpdater", 0, "The update failed."};
    }
    auto self = weak.lock();
    if (!self) co_return;
    // Cleared before the delegate hears of the end, so canCheckForUpdates() is already true inside
    // its callbacks.
    self->running_ = false;
    if (failure) {
        self->delegate_.updateAborted(*failure);
        if (kind == CheckKind::userInitiated) self->prompts_.showFailure(failure->description);
    }
    self->delegate_.updateCycleFinished(kind, failure);
    // Comes last because the host ends the process here; the delegate has its final report by
    // then.
    if (self->relaunchRequested_ && self->settings_.relaunch)
        self->settings_.relaunch(self->settings_.bundlePath);
}

Task<void> ReleaseUpdater::runCycle(std::weak_ptr<ReleaseUpdater> weak, CheckKind kind) {
    auto self = weak.lock();
    if (!self) co_return;
    // A staged update skips fetch, dialog and download and goes straight to the relaunch question.
    // The pointer is copied, so pending_ still holds the update until finishInstallation()
    // decides.
    if (auto pending = self->pending_) {
        self.reset();
        co_await finishInstallation(weak, std::move(pending));
        co_return;
    }
    // Copied because a worker may still be reading the settings after the updater is gone.
    ReleaseUpdaterSettings settings = self->settings_;
    self.reset();

    // The work is named before it is awaited: GCC 12 mishandles lambdas with captures that are
    // made inside a co_await expression.
    auto fetch = [settings](std::stop_token stop) {
        return fetchRelease(settings, std::move(stop));
    };
    FoundRelease found = co_await offload(std::move(fetch));
    self = weak.lock();
    if (!self) co_return;
    const ReleaseOffer offer{found.feed.version, found.currentVersion, found.feed.length};
    // The comparison is numeric: 1.10.0 is newer than 1.9.0, while 1.2.0 against 1.2 is equal and
    // ends the cycle.
    if (compareDottedVersions(offer.version, offer.currentVersion) !=
        std::strong_ordering::greater) {
        if (kind == CheckKind::userInitiated) self->prompts_.showUpToDate(offer.currentVersion);
        co_return;
    }
    // Skipping silences only automatic checks, and the match is by exact text: skipping 1.2 does
    // not cover 1.2.0.
    if (kind == CheckKind::automatic && self->skippedVersions_.contains(offer.version)) co_return;
    // Thrown, so that a refusal reaches the delegate as an aborted cycle by the same path as a
    // failure.
    if (auto refusal = self->delegate_.mayProceedWithUpdate(offer, kind)) throw Refusal{*refusal};

    UpdatePrompts& prompts = self->prompts_;
    // Let go before the wait, which lasts as long as the dialog is open; prompts stays usable
    // because it outlives the updater.
    self.reset();
    auto answer = askUser(prompts, offer);
    UpdateChoice choice = co_await answer;
    self = weak.lock();
    if (!self) co_return;
    self->delegate_.userMadeChoice(choice, offer, UpdateStage::notDownloaded);
    if (choice == UpdateChoice::skip) self->skippedVersions_.insert(offer.version);
    if (choice != UpdateChoice::install) co_return;
    self.reset();

    auto stage = [settings, feed = found.feed](std::stop_token stop) {
        return downloadAndStage(settings, feed, std::move(stop));
    };
    std::shared_ptr<StagedUpdate> staged = co_await offload(std::move(stage));
    co_await finishInstallation(weak, std::move(staged));
}

Task<void> ReleaseUpdater::finishInstallation(std::weak_ptr<ReleaseUpdater> weak,
                                              std::shared_ptr<StagedUpdate> staged) {
    auto self = weak.lock();
    if (!self) co_return;
    if (!self->delegate_.shouldRelaunchForUpdate()) {
        self->pending_ = std::move(staged);
        co_return;
    }
    // From here staged alone keeps the folder alive. With pending_ empty, a quit during the swap
    // cannot start the same installation twice, and a failed swap is not offered again.
    self->pending_.reset();
    self.reset();
    auto install = [staged] { staged->install(); };
    co_await offload(std::move(install));
    self = weak.lock();
    if (self) self->relaunchRequested_ = true;
}

}  // namespace drivlet::platform
