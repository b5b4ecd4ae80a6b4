#include "mount/folders/system_mount_folder_preparer.hpp"

#include "library/mount_failure.hpp"
#include "library/pondrix_error.hpp"
#include "mount/folders/folder_helper_request.hpp"
#include "mount/folders/helper_folder_name.hpp"

namespace drivlet {

namespace {
// clang-format off
constexpr const char* kEnableAndApprove = "Enable Mount folder helper in Drivlet Settings.";
// clang-format on
}  // namespace

SystemMountFolderPreparer::SystemMountFolderPreparer()
    : SystemMountFolderPreparer(
          [] { return platform::installedDaemonService(kMountFolderHelperPlistName)->status(); },
          [](const std::vector<std::string>& names, std::stop_token stop) {
              FolderHelperRequest().send(names, stop);
          }) {}

SystemMountFolderPreparer::SystemMountFolderPreparer(Status status, Request request)
    : status(std::move(status)), request(std::move(request)) {}

void SystemMountFolderPreparer::prepare(const std::vector<std::string>& paths,
                                        std::stop_token stop) {
    if (paths.empty()) return;
    if (paths.size() > kMostMountFoldersPerRequest)
        throw PondrixError::message("Too many mount folders were requested at once.");
    std::vector<std::string> names;
    names.reserve(paths.size());
    for (const auto& path : paths) names.push_back(helperFolderName(path));
    // The status is asked only once every path has passed.
    if (status() != platform::DaemonServiceStatus::enabled)
        throw MountFailure(ConnectionEventReason::authorizationRequired, kEnableAndApprove);
    request(names, stop);
}

}  // namespace drivlet
