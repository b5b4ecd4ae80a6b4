/*
 * Carries out the table's commands on the app model. Short commands call the model directly or
 * hand it an operation to run, while reordering, refreshing and opening a folder are spawned as
 * coroutines on the model's executor. Those coroutines hold the model weakly and lock it again
 * after waiting, so a pending task does not keep it alive. Failures of a reorder or of opening a
 * folder end up in the model's notice.
 */
#include "ui/table/share_table_actions.hpp"

#include <cmath>
#include <exception>

#include "base/task.hpp"
#include "library/folder_looks.hpp"
#include "model/app_model.hpp"

namespace drivlet::ShareTableActions {
namespace {

// The parameters are taken by value because the coroutine goes on after its caller has returned;
// references could dangle by then.
Task<> reorderGroupTask(std::weak_ptr<AppModel> weak, Uuid groupID, std::vector<Uuid> members) {
    std::optional<std::string> failure;
    try {
        auto model = weak.lock();
        if (!model) co_return;
        Task<> reorder = model->reorderGroup(groupID, std::move(members));
        // The strong reference is released before the wait, so that a slow save does not hold the
        // model.
        model.reset();
        co_await std::move(reorder);
    } catch (const CancellationError&) {
        // Cancellation is caught ahead of the general handler, so a cancelled save ends without a
        // notice.
        co_return;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!failure) co_return;
    // The model may have gone away during the wait, and then there is nowhere to show the failure.
    if (auto model = weak.lock()) model->notice.set(std::move(failure));
}

Task<> openFolderTask(std::weak_ptr<AppModel> weak, std::shared_ptr<platform::Workspace> workspace,
                      std::string path) {
    // The closure owns the workspace for as long as the call runs. The path is copied, not moved,
    // because the notice below still needs it.
    auto opening = [workspace = std::move(workspace), path] { return workspace->openFolder(path); };
    const std::optional<platform::FolderOpeningFailure> failure =
        co_await offload(std::move(opening));
    if (!failure) co_return;
    if (auto model = weak.lock()) model->notice.set(openFolderNotice(path, *failure));
}

Task<> refreshTask(std::weak_ptr<AppModel> weak) {
    auto model = weak.lock();
    if (!model) co_return;
    Task<bool> refresh = model->refreshMountStatus(false);
    model.reset();
    co_await std::move(refresh);
}

}  // namespace

void pingShare(AppModel& model, const Share& share) {
    model.pingShare(share);
}

void mountShares(AppModel& model, const std::vector<Share>& shares) {
    std::vector<PreparedMount> prepared = model.prepareMounts(shares);
    // With nothing prepared, no operation is started.
    if (prepared.empty()) return;
    model.runOperation(model.performManualMounts(std::move(prepared)));
}

void unmountShares(AppModel& model, const std::vector<Share>& shares) {
    model.unmountShares(shares);
}

void resumeReconnection(AppModel& model, const Share& share) {
    model.resumeReconnection({share});
}

void pauseReconnection(AppModel& model, const Share& share) {
    model.runOperation(model.pauseReconnection({share}));
}

void showNotice(AppModel& model, std::string text) {
    model.notice.set(std::move(text));
}

void reorderGroup(const std::shared_ptr<AppModel>& model, Uuid groupID,
                  std::vector<Uuid> memberIDs) {
    spawn(model->executor(), reorderGroupTask(model, groupID, std::move(memberIDs)));
}

void refreshMountStatus(const std::shared_ptr<AppModel>& model) {
    spawn(model->executor(), refreshTask(model));
}

std::string openFolderNotice(const std::string& path, const platform::FolderOpeningFailure& why) {
    using Kind = platform::FolderOpeningFailure::Kind;
    // The first three kinds have a full sentence of their own; launchFailed leaves the switch and
    // is worded from the failure's detail.
    switch (why.kind) {
        case Kind::notAFolder:
            // The volume went away since the row was drawn.
            return "Could not open " + path +
                   " in the file manager. Refresh mount status and try again.";
        case Kind::notAnswering:
            // The deadline is rounded to whole seconds, so 4.6 would read as 5.
            return "Could not open " + path + " in the file manager: it has not answered after " +
                   std::to_string(static_cast<int>(std::lround(folderLookDeadlineSeconds))) +
                   " seconds. The share's server may not be responding.";
        case Kind::noApplication:
            return "Could not open " + path +
                   ": no application to open folders is set up. Install a file manager, or "
                   "make one the default application for folders.";
        case Kind::launchFailed:
            break;
    }
    std::string text = "Could not open " + path + " in the file manager: " + why.detail;
    // The detail may already end with a full stop, and a second one is then avoided.
    if (!text.ends_with('.')) text += '.';
    return text;
}

TaskHandle openInFinder(const std::shared_ptr<AppModel>& model,
                        std::shared_ptr<platform::Workspace> workspace, std::string path) {
    return spawn(model->executor(), openFolderTask(model, std::move(workspace), std::move(path)));
}

}  // namespace drivlet::ShareTableActions
