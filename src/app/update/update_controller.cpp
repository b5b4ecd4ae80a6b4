/*
 * Judges whether the bundle's entries allow updates, starts the user's checks and answers the
 * updater's callbacks. Relaunching for an installation needs a reservation, which
 * shouldRelaunchForUpdate() obtains through beginInstallation. The flag
 * ownsInstallationReservation_ pairs each grant with at most one cancelInstallation call. An
 * abort, a cycle ending in an error, or a choice to skip or dismiss gives the reservation back.
 */
#include "app/update/update_controller.hpp"

#include "base/base64.hpp"
#include "base/web_address.hpp"
#include "platform/bundle/bundle_info.hpp"
#include "platform/bundle/bundle_location.hpp"
#include "platform/update/release_signature.hpp"
#include "platform/update/release_updater.hpp"

namespace drivlet {
namespace {

// clang-format off
constexpr const char* kFeedNotConfiguredText = "Automatic updates will be available when the signed release feed is configured.";
constexpr const char* kRefusedText = "Finish current share operations and confirmations, then check for updates again. Nothing was downloaded.";
constexpr const char* kDeferredToQuitText = "Drivlet will finish installing this update the next time it quits. Current share operations were not interrupted.";
// clang-format on

}  // namespace

UpdateController& UpdateController::shared() {
    // The lambda runs once, when the static is first initialised. Without a bundle it yields an
    // empty object, which isReleaseFeedConfigured() rejects.
    static UpdateController controller([] {
        const auto bundle = platform::mainBundleFolder();
        return bundle ? platform::bundleInfoDictionary(*bundle) : json::Json::object();
    }());
    return controller;
}

UpdateController::UpdateController(json::Json info) : info(std::move(info)) {}

bool UpdateController::isReleaseFeedConfigured(const json::Json& info) {
    if (!info.is_object() || info.empty()) return false;
    const auto feed = info.find(platform::kReleaseFeedURLKey);
    // The type is tested before get<std::string>(), which is meant for text entries only; the key
    // below gets the same test.
    if (feed == info.end() || !feed->is_string()) return false;
    const auto address = splitWebAddress(feed->get<std::string>());
    if (!address) return false;
    // Compared as written: "HTTPS" is not accepted.
    if (!address->scheme || *address->scheme != "https") return false;
    if (!address->host || address->host->empty()) return false;
    if (address->user) return false;
    if (address->password) return false;
    const auto key = info.find(platform::kReleasePublicKeyKey);
    if (key == info.end() || !key->is_string()) return false;
    const auto decoded = base64Decoded(key->get<std::string>());
    if (!decoded) return false;
    // Counts the decoded bytes, not the Base64 characters, of which four stand for three bytes.
    return decoded->size() == platform::kReleasePublicKeyBytes;
}

void UpdateController::checkForUpdates() {
    if (!standard) {
        message.set(std::string(kFeedNotConfiguredText));
        return;
    }
    // Returns before the message is cleared, so a check that cannot start leaves the last status
    // readable.
    if (!standard->canCheckForUpdates()) return;
    message.set(std::nullopt);
    standard->checkForUpdates();
}

std::optional<platform::UpdateError> UpdateController::allowsUpdate() const {
    if (isSafeToInstall()) return std::nullopt;
    return platform::UpdateError{kErrorDomain, kRefusedErrorCode, kRefusedText};
}

bool UpdateController::reserveInstallation() {
    // A reservation already held is not requested again, since one release hands back only one
    // grant.
    if (ownsInstallationReservation_) return true;
    // Until launch code replaces the default closure, this yields false and each request is
    // denied.
    ownsInstallationReservation_ = beginInstallation();
    return ownsInstallationReservation_;
}

void UpdateController::releaseInstallationReservation() {
    if (!ownsInstallationReservation_) return;
    // Cleared before the closure runs, so a nested release returns at once instead of cancelling
    // twice.
    ownsInstallationReservation_ = false;
    cancelInstallation();
}

std::optional<platform::UpdateError> UpdateController::mayProceedWithUpdate(
    const platform::ReleaseOffer&, platform::CheckKind) {
    return allowsUpdate();
}

bool UpdateController::shouldRelaunchForUpdate() {
    if (reserveInstallation()) return true;
    // Reached without a reservation: the refusal leaves nothing to hand back, and the user learns
    // why no relaunch follows.
    message.set(std::string(kDeferredToQuitText));
    return false;
}

void UpdateController::updateAborted(const platform::UpdateError&) {
    // Harmless when nothing is held, so an abort followed by a cycle that ends in an error cancels
    // just once.
    releaseInstallationReservation();
}

void UpdateController::updateCycleFinished(platform::CheckKind,
                                           const std::optional<platform::UpdateError>& error) {
    // A cycle without an error leaves a granted reservation in force.
    if (error) releaseInstallationReservation();
}

void UpdateController::userMadeChoice(platform::UpdateChoice choice, const platform::ReleaseOffer&,
                                      platform::UpdateStage) {
    if (choice == platform::UpdateChoice::skip || choice == platform::UpdateChoice::dismiss)
        releaseInstallationReservation();
}

}  // namespace drivlet
