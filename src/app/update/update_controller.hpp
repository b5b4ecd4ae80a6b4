#pragma once
// Connects the application to its software updater: decides at launch whether automatic
// updates can run, starts the user's checks, keeps a one-line status for the settings window,
// and answers the updater's questions so that nothing is downloaded while share operations or
// confirmations are under way and no installation relaunches the app in the middle of them.
//
// Main thread only. The three closures run synchronously inside the answers that call them.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/published.hpp"
#include "platform/update/software_updater.hpp"
#include "platform/update/updater_delegate.hpp"

namespace drivlet {

class UpdateController final : public platform::UpdaterDelegate {
  public:
    static constexpr const char* kErrorDomain = "Drivlet.Update";
    static constexpr int kRefusedErrorCode = 2;

    // The one instance of the process, made at first use from the running bundle's
    // information dictionary (empty when the bundle has none).
    static UpdateController& shared();

    explicit UpdateController(json::Json info);

    // True once the launch code has created the updater; never set back to false.
    Published<bool> isAvailable{false};
    // The latest status text for the user; cleared when a check starts.
    Published<std::optional<std::string>> message;
    // The bundle's information dictionary.
    const json::Json info;
    // The updater, set once at launch when the release feed is configured.
    std::shared_ptr<platform::SoftwareUpdater> standard;
    // Asks the application to reserve itself for installing; true when granted.
    std::function<bool()> beginInstallation = [] { return false; };
    // Hands a granted reservation back.
    std::function<void()> cancelInstallation = [] {};
    // True when no share operation, library change or confirmation is under way.
    std::function<bool()> isSafeToInstall = [] { return true; };

    // True between a call of beginInstallation that granted the reservation and the next
    // releaseInstallationReservation.
    bool ownsInstallationReservation() const { return ownsInstallationReservation_; }

    // Whether `info` names a secure release feed and a signing key of the right length.
    static bool isReleaseFeedConfigured(const json::Json& info);

    void checkForUpdates();
    // None to proceed, or the refusal handed back to the updater.
    std::optional<platform::UpdateError> allowsUpdate() const;
    bool reserveInstallation();
    void releaseInstallationReservation();

    // The updater's questions and notices.
    std::optional<platform::UpdateError> mayProceedWithUpdate(const platform::ReleaseOffer& offer,
                                                              platform::CheckKind kind) override;
    bool shouldRelaunchForUpdate() override;
    void updateAborted(const platform::UpdateError& error) override;
    void updateCycleFinished(platform::CheckKind kind,
                             const std::optional<platform::UpdateError>& error) override;
    void userMadeChoice(platform::UpdateChoice choice, const platform::ReleaseOffer& offer,
                        platform::UpdateStage stage) override;

  private:
    bool ownsInstallationReservation_ = false;
};

}  // namespace drivlet
