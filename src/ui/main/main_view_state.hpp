#pragma once
// Every piece of the main window's state, in one object the window's parts read and write on
// the main thread: the sidebar's scope, the search text, the sort order, the selected row, the
// open sheet, alert or confirmation, the busy-share flow, the dismissed connection issues.
//
// The window owns it through a shared_ptr; tasks hold it weakly, so closing the window ends it.
// Each field is Published: a write notifies before it takes effect, and objectWillChange relays
// every field's notice, so a view subscribes once, marks itself dirty and refreshes on the next
// event-loop turn (never reading the state inside the notice).
//
// `appearance` and `rowDensityRawValue` are the only persisted fields: they start from the user
// defaults ("appearance", "shareRowDensity"), every write stores them there, and a write of those
// keys by another window (the settings window's appearance picker) reaches them.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/published.hpp"
#include "base/signal.hpp"
#include "base/uuid.hpp"
#include "library/share.hpp"
#include "library/share_scope.hpp"
#include "platform/settings/user_defaults.hpp"
#include "ui/main/deletion.hpp"
#include "ui/main/editor.hpp"
#include "ui/main/inspector_selection.hpp"

namespace drivlet::ui {

// The window's control-active state: the key window, another active window of the
// application, or a window of an inactive application.
enum class ControlActiveState { key, active, inactive };

// Which columns of the split view show: both, or the detail column alone (sidebar collapsed).
enum class ColumnVisibility { all, detailOnly };

class MainViewState {
    struct Private {};

  public:
    static constexpr std::string_view appearanceKey = "appearance";
    static constexpr std::string_view rowDensityKey = "shareRowDensity";
    static constexpr std::string_view defaultAppearance = "system";
    static constexpr std::string_view defaultRowDensity = "automatic";

    // The state of a new window, its persisted fields read from `defaults` (kept in memory
    // only when null).
    static std::shared_ptr<MainViewState> make(std::shared_ptr<platform::UserDefaults> defaults);

    MainViewState(Private, std::shared_ptr<platform::UserDefaults> defaults);
    MainViewState(const MainViewState&) = delete;
    MainViewState& operator=(const MainViewState&) = delete;

    // Sent before every change of any field below.
    Signal<> objectWillChange;

    // --- Fields, in their documented order ---------------------------------------------------
    Published<ControlActiveState> controlActiveState{ControlActiveState::key};
    Published<std::string> appearance;
    Published<std::string> rowDensityRawValue;
    Published<std::optional<Editor>> editor;
    Published<std::optional<Deletion>> deletion;
    Published<std::optional<InspectorSelection>> inspector;
    Published<std::optional<InspectorSelection>> pendingBusyInspector;
    Published<std::optional<std::vector<Share>>> pendingBusyRetry;
    Published<bool> pendingForceConfirmation{false};
    Published<bool> returnToBusyAfterInspector{false};
    // None (an empty sidebar selection) counts as `all` everywhere.
    Published<std::optional<ShareScope>> scope{ShareScope::all()};
    Published<ColumnVisibility> columnVisibility{ColumnVisibility::all};
    Published<std::optional<Uuid>> selectedShare;
    Published<std::string> search;
    Published<std::vector<ShareComparator>> sortOrder;
    Published<std::optional<Uuid>> targetedGroupID;
    Published<std::optional<Uuid>> recentlyAddedGroupID;
    // Keys of dismissed connection issues; only ever grows.
    Published<std::set<std::string>> dismissedIssues;
    // Only ever turns from false to true.
    Published<bool> guidanceHiddenThisSession{false};

    // `scope`, with an empty selection read as `all`.
    ShareScope effectiveScope() const { return scope.value().value_or(ShareScope::all()); }

  private:
    void persist(std::string_view key, const std::string& value);
    void followDefaults(const std::string& key);

    std::shared_ptr<platform::UserDefaults> defaults_;
    bool persisting_ = false;
    std::vector<Connection> connections_;
};

}  // namespace drivlet::ui
