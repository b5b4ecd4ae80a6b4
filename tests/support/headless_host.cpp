// The application's model without a user interface, for end-to-end tests and benchmarks of the
// command-line tool. It builds the live graph through the composition root, with the settings
// read from the JSON file that DRIVLET_TEST_HOST_CONFIG names (every key optional):
//   "home"                 the home folder whose default places hold the files (else the
//                          session's places)
//   "mount_table"          the mountinfo file read as the mount table
//   "volumes_root"         the folder that stands for /Volumes
//   "temporary_directory"  the folder for the mount engine's private files
//   "tools"                tool name ("rclone", "fusermount3", ...) -> path of a fake tool
//   "pid_file"             where the host writes its process id once it serves
// Like the application it holds the running-app lock for its life, serves the control socket,
// and stops the model on SIGTERM or SIGINT, which removes the socket file.

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "base/json.hpp"
#include "control/place/control_paths.hpp"
#include "model/composition_root.hpp"
#include "mount/process/tool_paths.hpp"
#include "platform/places/app_paths.hpp"
#include "platform/processes/running_app_lock.hpp"
#include "support/loop_executor.hpp"

namespace {

using drivlet::LiveGraphSettings;
using drivlet::ToolPaths;

std::optional<std::string> text(const drivlet::json::Json& config, const char* key) {
    const auto found = config.find(key);
    if (found == config.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

void applyTools(const drivlet::json::Json& tools, ToolPaths& paths) {
    const std::pair<const char*, std::string*> names[] = {
        {"mount_smbfs", &paths.mountSmbfs},
        {"smbutil", &paths.smbutil},
        {"diskutil", &paths.diskutil},
        {"lsof", &paths.lsof},
        {"ping", &paths.ping},
        {"ping6", &paths.ping6},
        {"smbclient", &paths.smbclient},
        {"rclone", &paths.rclone},
        {"fusermount3", &paths.fusermount3},
        {"umount", &paths.umount},
    };
    for (const auto& [name, path] : names) {
        if (const auto given = text(tools, name)) *path = *given;
    }
}

drivlet::json::Json readConfig() {
    const char* path = std::getenv("DRIVLET_TEST_HOST_CONFIG");
    if (path == nullptr || *path == '\0') return drivlet::json::Json::object();
    std::ifstream in(path);
    std::stringstream bytes;
    bytes << in.rdbuf();
    drivlet::json::Json config = drivlet::json::Json::parse(bytes.str(), nullptr, false);
    if (!config.is_object()) throw std::runtime_error("the host configuration is not an object");
    return config;
}

}  // namespace

int main() {
    // Blocked in every thread; one thread waits for them and stops the model on the main loop.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Read once, like the application does.
    ::unsetenv("PONDRIX_START_HIDDEN");

    try {
        const drivlet::json::Json config = readConfig();
        LiveGraphSettings settings = LiveGraphSettings::system();
        if (const auto home = text(config, "home"))
            settings.folders = drivlet::app_paths::AppFolders::below(*home);
        if (const auto table = text(config, "mount_table")) settings.mountTablePath = *table;
        if (const auto volumes = text(config, "volumes_root")) settings.volumesRoot = *volumes;
        if (const auto temporary = text(config, "temporary_directory"))
            settings.temporaryDirectory = *temporary;
        if (const auto tools = config.find("tools"); tools != config.end() && tools->is_object())
            applyTools(*tools, settings.tools);
        const ToolPaths::Replacement tools(settings.tools);

        const std::string data = settings.folders.data;
        std::filesystem::create_directories(data);
        ::chmod(data.c_str(), 0700);
        auto lock = drivlet::platform::RunningAppLock::acquire(
            {drivlet::ControlPaths::runningLockURL(data),
             drivlet::ControlPaths::handOverSocketURL(data),
             drivlet::ControlPaths::runningRecord(settings.folders.control)});
        if (!lock) {
            std::cerr << "drivlet test host: another copy is running\n";
            return 1;
        }

        drivlet::testing::LoopExecutor executor;
        const drivlet::AppModelGraph graph = drivlet::makeLiveGraph(executor, settings);
        std::thread waiter([&] {
            int signal = 0;
            ::sigwait(&stopSignals, &signal);
            executor.post([&] {
                graph.model->stop();
                executor.quit();
            });
        });
        executor.post([&] {
            graph.model->start();
            if (const auto pidFile = text(config, "pid_file")) {
                std::ofstream(*pidFile + ".part") << ::getpid() << "\n";
                std::filesystem::rename(*pidFile + ".part", *pidFile);
            }
        });
        executor.run();
        waiter.join();
        // Services may still be at work on their own threads; like the application, the host
        // leaves them to the end of the process instead of tearing them down behind them.
        std::fflush(nullptr);
        std::_Exit(0);
    } catch (const std::exception& error) {
        std::cerr << "drivlet test host: " << error.what() << "\n";
        return 1;
    }
}
