#pragma once
// What the main window's detail column shows, slot by slot, from top to bottom: up to five
// message banners (the notice, the mount-status error, the activity warning, the pause-state
// storage warning, the connection issues), the selected group's header with the sort strip while
// the rows are sorted, the content (loading, the share table, or the empty state), and the
// bottom bar, which is always there.

#include <optional>
#include <string>
#include <vector>

#include "library/share_group.hpp"
#include "library/share_scope.hpp"
#include "ui/main/main_model_input.hpp"
#include "ui/main/main_view_state.hpp"
#include "ui/main/main_view_values.hpp"

namespace drivlet::ui {

struct DetailBanner {
    enum class Source { notice, statusError, activityWarning, storageWarning, connectionIssues };
    Source source;
    std::string text;
    // Only the notice and the connection issues can be dismissed.
    bool dismissible = false;
    // Good news (only ever the notice) is said without a warning.
    bool goodNews = false;
    friend bool operator==(const DetailBanner&, const DetailBanner&) = default;
};

enum class DetailContent { loading, table, empty };

struct DetailColumn {
    std::vector<DetailBanner> banners;  // in slot order
    // Slot 6: the group whose header shows, and, while the rows are sorted, the sort strip's
    // column name.
    std::optional<ShareGroup> groupHeader;
    std::optional<std::string> sortStripColumn;
    DetailContent content = DetailContent::empty;

    static DetailColumn compute(const MainViewState& state, const MainModelInput& model,
                                const MainViewValues& values);
};

// The name the mount-order notice gives the first sort column: "Name", "Server", "column" for
// any other field; none for no sort order.
std::optional<std::string> sortColumnName(const std::vector<ShareComparator>& sortOrder);

}  // namespace drivlet::ui
