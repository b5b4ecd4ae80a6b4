#include "app/shell/app_delegate.hpp"

#include <utility>

#include "reconnect/reconnect_input.hpp"

namespace drivlet {

bool& AppDelegate::processHasStartedServices() {
    static bool started = false;
    return started;
}

AppDelegate::AppDelegate(Collaborators collaborators)
    : collaborators_(std::move(collaborators)),
      hasStartedServices_(collaborators_.hasStartedServices ? *collaborators_.hasStartedServices
                                                            : processHasStartedServices()) {}

void AppDelegate::applicationDidFinishLaunching() {
    startServices();
}

void AppDelegate::applicationWillTerminate() {
    if (onQuit) onQuit();
}

void AppDelegate::openURLs(const std::vector<std::string>& urls) {
    if (urls.empty()) return;
    const std::shared_ptr<AppModel> model = collaborators_.model();
    for (const std::string& url : urls) collaborators_.handleControlURL(*model, url);
}

void AppDelegate::startServices() {
    if (hasStartedServices_) return;
    if (collaborators_.isRunningUnitTests()) return;
    hasStartedServices_ = true;

    const std::shared_ptr<AppModel> model = collaborators_.model();
    const std::weak_ptr<AppModel> weak = model;
    onQuit = [weak] {
        if (auto self = weak.lock()) self->stop();
    };
    model->start();

    UpdateController& updater = collaborators_.updater();
    installInstallationHooks(updater);
    if (!updater.standard && UpdateController::isReleaseFeedConfigured(updater.info)) {
        updater.standard = collaborators_.makeStandardUpdater(updater);
        // An updater that could not be made (no bundle to update) leaves the items disabled.
        if (updater.standard) updater.isAvailable.set(true);
    }
}

void AppDelegate::installInstallationHooks(UpdateController& updater) {
    // The model lives for the whole process; the hooks hold it weakly all the same, so that a
    // hook called after it is gone refuses instead of touching freed state.
    const std::weak_ptr<AppModel> weak = collaborators_.model();
    updater.beginInstallation = [weak] {
        auto model = weak.lock();
        return model && beginUpdateInstallation(*model);
    };
    updater.cancelInstallation = [weak] {
        if (auto model = weak.lock()) cancelUpdateInstallation(*model);
    };
    updater.isSafeToInstall = [weak] {
        auto model = weak.lock();
        return model && model->isSafeToInstallUpdate();
    };
}

namespace {

// The committed library with automatic reconnection off for every share the model's gate
// refuses; the controller's stored library is left as it is.
void deliverGatedLibrary(AppModel& model) {
    model.reconnection->handle(
        ReconnectInput::libraryCommitted(model.reconnection->gatedDocument()));
}

}  // namespace

bool beginUpdateInstallation(AppModel& model) {
    if (!model.isSafeToInstallUpdate()) return false;
    model.isInstallingUpdate.set(true);
    deliverGatedLibrary(model);
    return true;
}

void cancelUpdateInstallation(AppModel& model) {
    if (!model.isInstallingUpdate.value()) return;
    model.isInstallingUpdate.set(false);
    deliverGatedLibrary(model);
    model.objectWillChange.emit();
}

}  // namespace drivlet
