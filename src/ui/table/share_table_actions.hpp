#pragma once
// What the share table's controls, its row menu and the group header do: each calls one
// app-model operation or sets the model's notice. Main thread only. Opening the editor, the
// inspector and the delete confirmation sets fields of the window's own state instead; the
// table hands those to its host.

#include <memory>
#include <string>
#include <vector>

#include "base/task.hpp"
#include "base/uuid.hpp"
#include "library/share.hpp"
#include "platform/desktop/workspace.hpp"

namespace drivlet {

class AppModel;

namespace ShareTableActions {

void pingShare(AppModel& model, const Share& share);
// Mounts the shares the model grants, in the given order, as one tracked operation.
void mountShares(AppModel& model, const std::vector<Share>& shares);
void unmountShares(AppModel& model, const std::vector<Share>& shares);
void resumeReconnection(AppModel& model, const Share& share);
void pauseReconnection(AppModel& model, const Share& share);
void showNotice(AppModel& model, std::string text);
// Saves the group's new member order in a task of its own; a refusal becomes the notice.
void reorderGroup(const std::shared_ptr<AppModel>& model, Uuid groupID,
                  std::vector<Uuid> memberIDs);
// Starts a mount-status refresh that is not applied when superseded.
void refreshMountStatus(const std::shared_ptr<AppModel>& model);
// Shows the folder of a mounted volume, off the main thread (the volume may not answer); a
// failure becomes the notice, which says what failed. The task that does it.
TaskHandle openInFinder(const std::shared_ptr<AppModel>& model,
                        std::shared_ptr<platform::Workspace> workspace, std::string path);
std::string openFolderNotice(const std::string& path, const platform::FolderOpeningFailure& why);

}  // namespace ShareTableActions
}  // namespace drivlet
