/*
 * Builds the application's model and the services behind it, in one of two forms. The live graph
 * wires the keychain, the mount table, command-line tools and files in the app's folders; the
 * test-host graph uses disabled or test-host services and a library path in the temporary
 * directory. Both fill an AppModel::Services, hand it to AppModel::make and then set on the
 * finished model what was not passed that way. AppModel::shared builds one model for the process,
 * choosing the form from the environment.
 */
#include "model/composition_root.hpp"

#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/clock.hpp"
#include "control/place/control_paths.hpp"
#include "library/keychain_credential_store.hpp"
#include "library/mount_destinations.hpp"
#include "library/system_mount_table.hpp"
#include "model/disabled_login_items.hpp"
#include "model/login_item_controller.hpp"
#include "model/test_host_services.hpp"
#include "mount/folders/disabled_mount_folder_helper_manager.hpp"
#include "mount/folders/mount_folder_helper_controller.hpp"
#include "mount/folders/system_mount_folder_helper_manager.hpp"
#include "mount/inspect/lsof_process_inspector.hpp"
#include "mount/inspect/ping_dialect.hpp"
#include "mount/inspect/share_listing_dialect.hpp"
#include "mount/inspect/smb_connection_diagnostics.hpp"
#include "mount/inspect/smb_share_discovery.hpp"
#include "mount/inspect/system_server_pinger.hpp"
#include "mount/process/command_data_runner.hpp"
#include "mount/process/secure_process_runner.hpp"
#include "mount/routes/finder_volume_name_reading.hpp"
#include "mount/routes/rclone_mount_command.hpp"
#include "mount/routes/unmount_dialect.hpp"
#include "mount/smb_mount_service.hpp"
#include "platform/desktop/system_login_item_manager.hpp"
#include "platform/places/temporary_directory.hpp"
#include "platform/settings/json_user_defaults.hpp"
#include "platform/settings/user_defaults.hpp"
#include "reconnect/connection_event_store.hpp"
#include "reconnect/file_reconnect_intent_store.hpp"
#include "reconnect/system_reconnect_clock.hpp"
#include "reconnect/system_reconnect_lifecycle.hpp"

namespace drivlet {

namespace {

// A function-local static is built on first use, so a maker can be installed during start-up
// whatever the order of other static objects. Until then the function is empty.
std::function<std::shared_ptr<SMBPreferencesStore>()>& preferencesStoreMaker() {
    static std::function<std::shared_ptr<SMBPreferencesStore>()> make;
    return make;
}

std::string inFolder(const std::string& folder, std::string_view name) {
    return folder + "/" + std::string(name);
}

}  // namespace

// The first variable counts only when it is exactly "1"; the second counts by being present, even
// with an empty value. A first variable of "0" therefore does not rule out a test run.
bool isRunningUnitTests() {
    const char* flag = std::getenv("PONDRIX_UNIT_TESTS");
    if (flag && std::string_view(flag) == "1") return true;
    return std::getenv("XCTestConfigurationFilePath") != nullptr;
}

// Takes a copy of the preferences maker as it is now. One installed later does not reach settings
// already made, so installSMBPreferencesStoreMaker has to run first.
LiveGraphSettings LiveGraphSettings::system() {
    LiveGraphSettings settings;
    settings.folders = app_paths::AppFolders::current();
    settings.tools = ToolPaths::current();
    settings.temporaryDirectory = platform::userTemporaryDirectory();
    settings.makePreferences = preferencesStoreMaker();
    return settings;
}

void installSMBPreferencesStoreMaker(std::function<std::shared_ptr<SMBPreferencesStore>()> make) {
    preferencesStoreMaker() = std::move(make);
}

AppModelGraph makeLiveGraph(MainExecutor& executor, const LiveGraphSettings& settings) {
    // One Keychain store serves the repository, the mount service and share discovery.
    auto keychain =
        std::make_shared<KeychainCredentialStore>(std::string(applicationKeychainService));
    auto events = std::make_shared<ConnectionEventStore>(
        inFolder(settings.folders.data, "connection-events.json"), nullptr, wallDateNow);
    const std::string libraryURL = inFolder(settings.folders.data, "library.json");
    auto repository = std::make_shared<LibraryRepository>(libraryURL, keychain);

    // Starts from the live set of collaborators and replaces those that depend on the settings.
    // The mount command uses parts.runner, so it must be built before parts is moved into the
    // service.
    SMBMountService::Collaborators parts = SMBMountService::liveCollaborators(keychain);
    // This one table also serves the mount and unmount commands, the diagnostics and the process
    // inspector, so they all work from the same mount table path.
    auto table = std::make_shared<SystemMountTable>(settings.mountTablePath);
    parts.table = table;
    parts.destinations = std::make_shared<MountDestinations>(settings.volumesRoot);
    parts.temporaryDirectory = settings.temporaryDirectory;
    parts.mountCommand = RcloneMountCommand::live(parts.runner, table);
    parts.listing = ShareListingDialect::smbclient(settings.tools);
    parts.unmountTool = UnmountDialect::fuse(settings.tools, table);
    auto mounts = std::make_shared<SMBMountService>(std::move(parts));

    auto discovery =
        std::make_shared<SMBShareDiscovery>(keychain, std::make_shared<SecureProcessRunner>(),
                                            ShareListingDialect::smbclient(settings.tools));
    auto diagnostics = std::make_shared<SMBConnectionDiagnostics>(
        std::make_shared<CommandDataRunner>(), table, std::make_shared<SystemFinderVolumeName>());
    auto inspector = std::make_shared<LSOFProcessInspector>(
        std::make_shared<CommandDataRunner>(), table, std::make_shared<SystemVolumesAround>());
    auto intents = std::make_shared<FileReconnectIntentStore>(
        inFolder(settings.folders.data, "reconnection.json"));
    auto lifecycle = SystemReconnectLifecycle::create(executor);
    // The helper's settings file lies in the config folder, unlike the library, the events and the
    // reconnection intents, which lie in the data folder.
    auto helper = MountFolderHelperController::create(
        executor, std::make_shared<SystemMountFolderHelperManager>(),
        std::make_shared<platform::JsonUserDefaults>(
            inFolder(settings.folders.config, app_paths::settingsFileName)));
    auto pinger = std::make_shared<SystemServerPinger>(std::make_shared<CommandDataRunner>(),
                                                       PingDialect::iputils(settings.tools));

    AppModel::Services services;
    services.repository = std::move(repository);
    services.mounts = std::move(mounts);
    services.discovery = std::move(discovery);
    services.serverPinger = std::move(pinger);
    services.diagnostics = std::move(diagnostics);
    services.processInspector = std::move(inspector);
    // One store fills both slots, so the activity that is read comes from the same object that
    // events are recorded to. It is copied twice rather than moved for that reason.
    services.activity = events;
    services.eventRecorder = events;
    services.clock = std::make_shared<SystemReconnectClock>();
    services.lifecycle = std::move(lifecycle);
    services.mountFolderHelper = std::move(helper);
    services.intents = std::move(intents);
    services.keyringWatch = std::make_shared<platform::SecretServiceNameWatch>();
    services.controlSocketURL = ControlPaths::socketURL(settings.folders.control);
    services.continuousClock = settings.continuousClock;
    auto login = LoginItemController::create(std::make_shared<platform::SystemLoginItemManager>());
    // Calling an empty std::function would throw, so without an installed maker the model simply
    // gets no preferences store.
    auto preferences = settings.makePreferences ? settings.makePreferences() : nullptr;
    auto model = AppModel::make(executor, std::move(services));
    model->login = std::move(login);
    model->preferences = std::move(preferences);
    return AppModelGraph{std::move(model), libraryURL};
}

// Each call puts a random id in the library path, so two test hosts do not share a library. An
// empty directory argument means the user's temporary directory.
AppModelGraph makeTestHostGraph(MainExecutor& executor, std::string temporaryDirectory,
                                std::shared_ptr<const Clock> continuousClock) {
    if (temporaryDirectory.empty()) temporaryDirectory = platform::userTemporaryDirectory();
    const std::string libraryURL =
        temporaryDirectory + "/Pondrix-TestHost-" + Uuid::random().text() + "/library.json";

    // Diagnostics, process inspector, event store, lifecycle, intents, keyring watch and control
    // socket are not set here. Code that uses such a service has to allow for its absence, as the
    // keyring code does by testing keyringWatch.
    AppModel::Services services;
    services.repository =
        std::make_shared<LibraryRepository>(libraryURL, std::make_shared<TestHostCredentials>());
    services.mounts = std::make_shared<TestHostMounts>();
    services.discovery = std::make_shared<DisabledShareDiscovery>();
    services.clock = std::make_shared<SystemReconnectClock>();
    services.serverPinger = std::make_shared<DisabledServerPinger>();
    // The test host never touches the user's defaults file.
    services.mountFolderHelper = MountFolderHelperController::create(
        executor, std::make_shared<DisabledMountFolderHelperManager>(),
        std::make_shared<platform::MemoryUserDefaults>());
    services.continuousClock = std::move(continuousClock);
    auto model = AppModel::make(executor, std::move(services));
    model->login = LoginItemController::create(std::make_shared<DisabledLoginItems>());
    return AppModelGraph{std::move(model), libraryURL};
}

std::shared_ptr<AppModel> AppModel::makeShared(MainExecutor& executor) {
    return isRunningUnitTests() ? makeTestHostGraph(executor).model : makeLiveGraph(executor).model;
}

std::shared_ptr<AppModel> AppModel::shared(MainExecutor& executor) {
    // Created once and never released: services the model owns may still be at work on other
    // threads while the process exits, so nothing is torn down behind them.
    static std::once_flag once;
    static std::shared_ptr<AppModel>* model = nullptr;
    // Concurrent first callers wait for one construction, and only the executor of the call that
    // builds the model is used; later ones are ignored. If construction throws, std::call_once
    // leaves the flag unset and the next call tries again.
    std::call_once(once,
                   [&executor] { model = new std::shared_ptr<AppModel>(makeShared(executor)); });
    return *model;
}

}  // namespace drivlet
