#pragma once
// The composition root: builds the one model of the process and every long-lived service under
// it, either over the real system services or, inside a unit-test host, over inert doubles with
// no control socket. The hooks between the model and its services are the model's own (make).

#include <functional>
#include <memory>
#include <string>

#include "base/clock.hpp"
#include "base/main_executor.hpp"
#include "model/app_model.hpp"
#include "mount/process/tool_paths.hpp"
#include "platform/places/app_paths.hpp"

namespace drivlet {

// True when the process runs inside a unit-test host: PONDRIX_UNIT_TESTS is exactly "1", or
// the test framework's configuration variable is set (any value). The framework's test class
// cannot be looked up by name here, so that third test never holds.
bool isRunningUnitTests();

// Where the live graph finds the system. system() gives this computer's; tests and a headless
// host build the same graph over a temporary home, a mount-table file and fake tools.
struct LiveGraphSettings {
    // The data, settings and control folders (app_paths.hpp).
    app_paths::AppFolders folders;
    // The tools the listing, unmount and ping dialects name. Tools that the mount engine looks
    // up when it runs them come from the table in force (ToolPaths::Replacement).
    ToolPaths tools;
    std::string mountTablePath = "/proc/self/mountinfo";
    std::string volumesRoot = "/Volumes";
    std::string temporaryDirectory;
    // The continuous clock the polling loop sleeps on; the system's when null.
    std::shared_ptr<const Clock> continuousClock;
    // Builds the SMB client settings store; none: the model holds no store.
    std::function<std::shared_ptr<SMBPreferencesStore>()> makePreferences;

    static LiveGraphSettings system();
};

// A built graph: the model, and the library file it reads and writes.
struct AppModelGraph {
    std::shared_ptr<AppModel> model;
    std::string libraryURL;
};

// The SMB client settings store belongs to the settings above the model: the application
// installs how to build one before the first AppModel::shared, and system() hands it on.
void installSMBPreferencesStoreMaker(std::function<std::shared_ptr<SMBPreferencesStore>()> make);

AppModelGraph makeLiveGraph(MainExecutor& executor,
                            const LiveGraphSettings& settings = LiveGraphSettings::system());

// `temporaryDirectory` holds the library folder of this process ("Pondrix-TestHost-" and a new
// UUID); the user's temporary folder when empty. Nothing is created until the first write.
AppModelGraph makeTestHostGraph(MainExecutor& executor, std::string temporaryDirectory = {},
                                std::shared_ptr<const Clock> continuousClock = nullptr);

}  // namespace drivlet
