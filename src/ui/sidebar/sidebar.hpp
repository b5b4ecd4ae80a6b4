#pragma once
// The sidebar's content and actions. It keeps no state of its own: the entries are computed from
// the app model and the window's state whenever the view is drawn, and the actions write the
// window's state (scope, editor, deletion, drop target, the "Share added" mark) or ask the model.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/main_executor.hpp"
#include "base/task.hpp"
#include "base/uuid.hpp"
#include "library/share.hpp"
#include "library/share_group.hpp"
#include "library/share_scope.hpp"
#include "model/app_model.hpp"
#include "ui/main/main_view_state.hpp"

namespace drivlet::ui {

// Formats a count in the user's integer format; the view passes its locale's.
using CountFormatter = std::function<std::string(std::size_t)>;

struct SidebarEntry {
    std::string title;  // also the tooltip
    std::string symbol;
    ShareScope scope = ShareScope::all();
    std::optional<std::string> count;  // no badge when none
    // The symbol takes the accent colour; the selected entry's does not.
    bool accented = true;
    // Group entries only: a share is dragged over it, and the "Share added" mark.
    bool targeted = false;
    bool showsShareAdded = false;
    std::optional<Uuid> groupID;
    friend bool operator==(const SidebarEntry&, const SidebarEntry&) = default;
};

struct SidebarContent {
    std::vector<SidebarEntry> libraryEntries;  // "All shares", "Mounted"
    std::vector<SidebarEntry> groupEntries;    // one per group, in stored order
    bool showsAddGroupButton = false;          // "Add a group", only while there are none
    friend bool operator==(const SidebarContent&, const SidebarContent&) = default;

    static SidebarContent make(AppModel& model, const MainViewState& state,
                               const CountFormatter& format);
};

// The context menu of one group, from its member shares in member order.
struct GroupMenuState {
    std::vector<Share> members;
    bool mountAllEnabled = false;
    bool unmountAllEnabled = false;
    bool editEnabled = false;
    bool deleteEnabled = false;

    static GroupMenuState make(AppModel& model, const ShareGroup& group);
};

class SidebarActions {
  public:
    // The state is held weakly: an add flow still sleeping when the window closes ends quietly.
    SidebarActions(std::shared_ptr<AppModel> model, std::weak_ptr<MainViewState> state,
                   MainExecutor& executor);

    // The group editor for a new, empty group.
    void addGroup() const;
    void editGroup(const ShareGroup& group) const;
    void deleteGroup(const ShareGroup& group) const;
    void mountAll(const ShareGroup& group) const;
    void unmountAll(const ShareGroup& group) const;

    // A drag entered (true) or left (false) the group's entry. Leaving clears the target only
    // while it still names this group, so moving straight to another entry keeps the new one.
    void setDropTarget(bool hovering, const Uuid& groupID) const;

    // The drop rule over the encoded items of one drop; when it takes the drop, the add flow
    // starts on the main executor and true is returned at once.
    bool acceptDrop(const std::vector<std::string>& items, const ShareGroup& group) const;
    // Same rule, for a drop already reduced to this process's one dragged share (or none).
    bool acceptDroppedShare(const std::optional<Uuid>& shareID, const ShareGroup& group) const;

    // Adds the share to the group; on success shows the mark for 2 seconds of the continuous
    // clock, then clears it unless a later add has moved it meanwhile.
    static Task<> addDroppedShare(std::shared_ptr<AppModel> model,
                                  std::weak_ptr<MainViewState> state, Uuid shareID, Uuid groupID);

    static constexpr double shareAddedSeconds = 2.0;

  private:
    std::shared_ptr<AppModel> model_;
    std::weak_ptr<MainViewState> state_;
    MainExecutor& executor_;
};

}  // namespace drivlet::ui
