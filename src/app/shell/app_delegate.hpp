#pragma once
// The application's delegate: the one-time start sequence (reached from the end of launching and
// from the first showing of the main window and of the menu-bar menu, whichever comes first),
// the quit hook, and the delivery of control URLs to the app model. It also installs the three
// hooks through which the update controller asks the app model whether an update may install,
// and through which automatic reconnection is kept quiet while one installs.
//
// Main thread only. The delegate knows no toolkit: the application's window code calls its
// callbacks, and the process-wide objects reach it through accessors, each made on first use.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/update/update_controller.hpp"
#include "model/app_model.hpp"
#include "platform/update/software_updater.hpp"

namespace drivlet {

class AppDelegate {
  public:
    struct Collaborators {
        // AppModel.shared of the process.
        std::function<std::shared_ptr<AppModel>()> model;
        // UpdateController.shared of the process.
        std::function<UpdateController&()> updater;
        // Creates the software updater's standard controller, its checks started at once, with
        // the update controller as its delegate; null when it cannot be made.
        std::function<std::shared_ptr<platform::SoftwareUpdater>(UpdateController&)>
            makeStandardUpdater;
        // Hands one URL to the app model, which recognises control URLs and ignores the rest.
        std::function<void(AppModel&, const std::string&)> handleControlURL;
        // Whether the process is a unit-test host; read at every start attempt.
        std::function<bool()> isRunningUnitTests;
        // The flag that makes the start sequence act once; the process's own when null.
        bool* hasStartedServices = nullptr;
    };

    explicit AppDelegate(Collaborators collaborators);
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Set by startServices; stops the app model when the application terminates.
    std::function<void()> onQuit;

    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    // Closing the last window leaves the application running in the menu bar.
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
    // Every URL, in the order given, to the app model.
    void openURLs(const std::vector<std::string>& urls);

    // The start sequence; acts at most once per process, and never in a unit-test host.
    void startServices();

    // The process-wide start flag: false at process start, set by the first effective start.
    static bool& processHasStartedServices();

  private:
    void installInstallationHooks(UpdateController& updater);

    Collaborators collaborators_;
    bool& hasStartedServices_;
};

// The installation hooks, over one model.
// Grants an installation when the model says it is safe: the model enters the installing state
// and the reconnection controller gets the committed library with automatic reconnection off
// for every share the gate now refuses, while its stored library keeps the user's choices.
bool beginUpdateInstallation(AppModel& model);
// Leaves the installing state and hands the reconnection controller the user's library again;
// nothing happens unless the model is installing.
void cancelUpdateInstallation(AppModel& model);

}  // namespace drivlet
