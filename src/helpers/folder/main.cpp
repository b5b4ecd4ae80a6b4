// DrivletMountFolderHelper: the privileged daemon that creates owner-only mount folders
// directly under /Volumes for the logged-in user. systemd starts it on the first connection to
// its socket; it exits by itself once nothing has used it for 60 seconds.

#include <sys/stat.h>

#include <cstdio>
#include <stop_token>

#include "helpers/folder/folder_listener.hpp"
#include "helpers/folder/folder_service.hpp"
#include "helpers/folder/idle_monitor.hpp"
#include "helpers/folder/idle_scheduler.hpp"
#include "helpers/folder/system_peer_verifier.hpp"
#include "platform/service/mount_folder_helper_endpoint.hpp"
#include "platform/service/service_listener.hpp"

int main() {
    using namespace drivlet;
    ::umask(077);

    platform::UniqueFd listening;
    try {
        auto passed = platform::listeningSocketFromSystemd();
        // Started by hand (development): listen on the path itself.
        listening =
            passed
                ? std::move(*passed)
                : platform::bindServiceSocket(std::string(platform::kMountFolderHelperSocketPath));
    } catch (const Error& error) {
        std::fprintf(stderr, "%s\n", error.description().c_str());
        return 1;
    }

    std::stop_source stop;
    ThreadIdleScheduler scheduler;
    IdleMonitor monitor(
        scheduler,
        [](std::string_view line) {
            // The service's standard error goes to the system journal.
            std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
            std::fflush(stderr);
        },
        [&stop] { stop.request_stop(); });
    const FolderService service;
    const SystemPeerVerifier verifier;
    const FolderListener folderListener(service, verifier, monitor);
    platform::ServiceListener listener(
        [&folderListener](platform::UniqueFd connection) {
            return folderListener.accept(std::move(connection));
        },
        {kFolderSessionLimit, kFolderSessionsPerUser});

    monitor.start();
    try {
        listener.run(listening.get(), stop.get_token(),
                     [&folderListener] { return folderListener.holdForAcceptance(); });
    } catch (const Error& error) {
        std::fprintf(stderr, "%s\n", error.description().c_str());
        scheduler.shutdown();
        return 1;
    }
    scheduler.shutdown();
    return 0;
}
