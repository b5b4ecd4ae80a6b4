/*
 * Works out the column as a plain value from the model's answers and the view values derived
 * beforehand, without changing either. The banner checks run in display order, so moving one moves
 * its banner on screen.
 */
#include "ui/main/detail_column.hpp"

namespace drivlet::ui {

DetailColumn DetailColumn::compute(const MainViewState& state, const MainModelInput& model,
                                   const MainViewValues& values) {
    DetailColumn column;
    using Source = DetailBanner::Source;
    if (const auto& notice = model.notice())
        column.banners.push_back({Source::notice, *notice, true, model.noticeIsGoodNews()});
    if (const auto& error = model.statusError())
        column.banners.push_back({Source::statusError, *error, false});
    if (const auto& warning = model.activityWarning())
        column.banners.push_back({Source::activityWarning, *warning, false});
    if (const auto& warning = model.storageWarning())
        column.banners.push_back({Source::storageWarning, *warning, false});
    if (auto summary = ConnectionIssue::summary(values.visibleIssues))
        column.banners.push_back({Source::connectionIssues, std::move(*summary), true});

    column.groupHeader = values.selectedGroup;
    // The strip depends on the header: sorted rows without a selected group get no column name.
    if (column.groupHeader) column.sortStripColumn = sortColumnName(state.sortOrder.value());

    // Loading is tested first and so hides the table even when there are visible shares.
    if (model.isLoading())
        column.content = DetailContent::loading;
    else if (!values.visibleShares.empty())
        column.content = DetailContent::table;
    else
        column.content = DetailContent::empty;
    return column;
}

std::optional<std::string> sortColumnName(const std::vector<ShareComparator>& sortOrder) {
    if (sortOrder.empty()) return std::nullopt;
    // Only the first comparator counts: an order by server, then name, gives "Server". The empty
    // check above must stay ahead of front().
    switch (sortOrder.front().field) {
        case ShareComparator::Field::name:
            return "Name";
        case ShareComparator::Field::server:
            return "Server";
    }
    return "column";
}

}  // namespace drivlet::ui
