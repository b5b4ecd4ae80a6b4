#pragma once
// The values the main window derives from its state and the app model: the selected group, the
// title and subtitle, the shares shown, the connection issues shown, the bulk mount action,
// whether the helper guidance is due, whether rows may be reordered, and the row density. None is
// stored; MainViewValues::compute gathers them once per refresh, the free functions answer one.
// Also the two change observers that keep the scope and the selection valid.

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "library/share.hpp"
#include "library/share_group.hpp"
#include "library/share_scope.hpp"
#include "library/share_selection.hpp"
#include "ui/main/connection_issue.hpp"
#include "ui/main/main_model_input.hpp"
#include "ui/main/main_view_state.hpp"

namespace drivlet::ui {

// The toolbar's "Mount All" / "Mount Group" button. `shares` is the library's own list when no
// group is selected (shared, not copied: the action is computed on every keystroke).
struct BulkMountAction {
    std::string title;
    std::shared_ptr<const std::vector<Share>> shares = std::make_shared<std::vector<Share>>();
    bool isEnabled = false;
};

// The group the scope names, when the library still has it.
std::optional<ShareGroup> selectedGroup(const MainViewState& state, const MainModelInput& model);
// "All shares", "Mounted", or the selected group's name.
std::string scopeTitle(const MainViewState& state, const MainModelInput& model);
// The scope's shares narrowed by the search, unsorted.
std::vector<Share> visibleShares(const MainViewState& state, const MainModelInput& model);
// The same shares as positions into the library's list, none copied.
ShareSelection visibleShareSelection(const MainViewState& state, const MainModelInput& model);
// "0 shares", "1 share", "12 shares".
std::string shareCountSubtitle(std::size_t count);
// The library's connection issues without the dismissed ones.
std::vector<ConnectionIssue> visibleIssues(const MainViewState& state, const MainModelInput& model);
// The issue banner's dismiss action: every visible issue's key joins dismissedIssues.
void dismissVisibleIssues(MainViewState& state, const MainModelInput& model);
BulkMountAction bulkMountAction(const MainViewState& state, const MainModelInput& model);
bool showsHelperGuidance(const MainViewState& state, const MainModelInput& model);
// A group is selected, the sort order is empty and the trimmed search text is empty.
bool rowReorderingAllowed(bool groupSelected, const std::vector<ShareComparator>& sortOrder,
                          std::string_view search);
bool canReorderShares(const MainViewState& state, const MainModelInput& model);
// "compact" and "comfortable" as stored; any other text by the number of visible shares (6 or
// fewer comfortable, 7 or more compact).
ShareRowDensity rowDensity(std::string_view rawValue, std::size_t visibleShareCount);
ShareRowDensity rowDensity(const MainViewState& state, const MainModelInput& model);

struct MainViewValues {
    std::optional<ShareGroup> selectedGroup;
    std::string scopeTitle;
    ShareSelection visibleShares;
    std::string subtitle;
    std::vector<ConnectionIssue> visibleIssues;
    BulkMountAction bulkMountAction;
    bool showsHelperGuidance = false;
    bool canReorderShares = false;
    ShareRowDensity rowDensity = ShareRowDensity::comfortable;

    static MainViewValues compute(const MainViewState& state, const MainModelInput& model);
    // The same, taking over `previous`'s parts whose inputs did not change since it was
    // computed: the model announces a change on every mount-status poll, and walking thousands
    // of shares for an answer that stayed the same would keep an idle window busy.
    static MainViewValues compute(const MainViewState& state, const MainModelInput& model,
                                  const MainViewValues& previous);

  private:
    // What the bulk mount action was worked out from. Busy shares are read from the coordinator
    // share by share; a change of owners or barriers changes the active identities, since every
    // library share that is held has its identity among them.
    struct BulkInputs {
        std::shared_ptr<const ShareSearchIndex> library;
        std::shared_ptr<const ShareMountIndex> mounts;
        std::optional<Uuid> group;
        bool statusAvailable = true;
        std::set<std::string> activeIdentities;
        friend bool operator==(const BulkInputs&, const BulkInputs&) = default;
    };
    static BulkInputs bulkInputs(const MainViewState& state, const MainModelInput& model);
    std::optional<BulkInputs> bulkInputs_;
};

// The group list changed: a group scope whose group is gone becomes `all`.
void groupsChanged(MainViewState& state, const std::vector<Uuid>& groupIDs);
// The visible list changed: a selected share no longer in it is deselected.
void visibleSharesChanged(MainViewState& state, const std::vector<Uuid>& visibleIDs);

// Runs the two observers when their id lists differ from the ones seen last; the first update
// only records the initial lists. Groups first, since a changed scope changes what shows.
class MainViewChangeObserver {
  public:
    void update(MainViewState& state, const MainModelInput& model);
    // The same with the visible shares already computed for this state and model (they are
    // computed again only when the scope moved).
    void update(MainViewState& state, const MainModelInput& model, const ShareSelection& visible);

  private:
    std::optional<std::vector<Uuid>> groupIDs_;
    std::optional<std::vector<Uuid>> visibleIDs_;
    // The selection the visible identifiers were read from: the same one has the same ones.
    ShareSelection visibleSeen_;
};

}  // namespace drivlet::ui
