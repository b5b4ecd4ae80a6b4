/*
 * Turns the paths of mount folders into a single request to the helper daemon, or into an error
 * that tells the user what to do instead. prepare() first checks the number of paths, then derives
 * a folder name from each, then asks for the registration state, and sends the request only when
 * that state is enabled. For other states folderPreparationRefusal() supplies the text of the
 * failure. The default constructor connects the replaceable functions to the installed service and
 * to FolderHelperRequest.
 */
#include "mount/folders/system_mount_folder_preparer.hpp"

#include "library/mount_failure.hpp"
#include "library/pondrix_error.hpp"
#include "mount/folders/folder_helper_request.hpp"
#include "mount/folders/helper_folder_name.hpp"
#include "mount/folders/system_mount_folder_helper_manager.hpp"

namespace drivlet {

std::optional<std::string> folderPreparationRefusal(MountFolderHelperState state,
                                                    RunningCopy copy) {
    // Each sentence names a step that exists here, and the way that needs no helper at all.
    // clang-format off
    switch (state) {
        case MountFolderHelperState::enabled:
            return std::nullopt;
        case MountFolderHelperState::disabled:
        case MountFolderHelperState::notFound:
            return "Turn on Mount folder helper in Drivlet Settings to mount this share under /Volumes, or give the share a Custom location.";
        case MountFolderHelperState::requiresApproval:
            return "An administrator has blocked Mount folder helper; Drivlet Settings shows how to allow it. Or give this share a Custom location.";
        case MountFolderHelperState::unavailable:
            break;
    }
    // Only the unavailable state gets this far, since the other cases return above. A copy
    // replaced while running needs just a restart; other answers get the installation steps.
    if (copy == RunningCopy::replacedSinceStart)
        return "Drivlet was installed again since this copy started, and Mount folder helper serves only the copy installed now: quit Drivlet and start it again. Or give this share a Custom location.";
    return "Mount folder helper is unavailable in this copy of Drivlet. Default mount locations work in the installed copy: run sudo scripts/install, start Drivlet from /Applications/Drivlet.app and turn on Mount folder helper in its Settings. Or give this share a Custom location.";
    // clang-format on
}

SystemMountFolderPreparer::SystemMountFolderPreparer()
    : SystemMountFolderPreparer(
          [] {
              // The service is obtained anew for each status query, so the preparer keeps no
              // handle to it between calls.
              return installedMountFolderHelperStatus(
                  *platform::installedDaemonService(kMountFolderHelperPlistName));
          },
          [](const std::vector<std::string>& names, std::stop_token stop) {
              FolderHelperRequest().send(names, stop);
          }) {}

SystemMountFolderPreparer::SystemMountFolderPreparer(Status status, Request request, Copy copy)
    : status(std::move(status)), request(std::move(request)), copy(std::move(copy)) {}

void SystemMountFolderPreparer::prepare(const std::vector<std::string>& paths,
                                        std::stop_token stop) {
    // With nothing to create, the call succeeds whatever state the daemon is in.
    if (paths.empty()) return;
    // 128 paths pass; 129 are refused before a name is derived.
    if (paths.size() > kMostMountFoldersPerRequest)
        throw PondrixError::message("Too many mount folders were requested at once.");
    std::vector<std::string> names;
    names.reserve(paths.size());
    for (const auto& path : paths) names.push_back(helperFolderName(path));
    // The status is asked only once every path has passed.
    // Which copy runs is asked only when the daemon cannot be used.
    const MountFolderHelperState state = status();
    // The dereference relies on folderPreparationRefusal() returning no text for enabled alone,
    // which this condition excludes.
    if (state != MountFolderHelperState::enabled)
        throw MountFailure(ConnectionEventReason::authorizationRequired,
                           *folderPreparationRefusal(state, copy()));
    request(names, stop);
}

}  // namespace drivlet
