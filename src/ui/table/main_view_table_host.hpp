#pragma once
// The share table's window state, read from and written to the main window's state: the
// visible shares, sort order, selection, row density, selected group and reordering rule as the
// window derives them, and the editor, inspector and delete confirmation as its fields.

#include <memory>
#include <vector>

#include "ui/main/main_model_input.hpp"
#include "ui/main/main_view_state.hpp"
#include "ui/table/share_table_host.hpp"

namespace drivlet {

class MainViewTableHost final : public ShareTableHost {
  public:
    MainViewTableHost(std::shared_ptr<ui::MainViewState> state,
                      std::shared_ptr<const ui::MainModelInput> model);

    ShareSelection visibleShares() override;
    std::optional<ShareScope> scope() const override { return state_->scope.value(); }
    std::string search() const override { return state_->search.value(); }
    std::vector<ShareComparator> sortOrder() const override;
    void setSortOrder(std::vector<ShareComparator> order) override;
    std::optional<Uuid> selectedShare() const override;
    void setSelectedShare(std::optional<Uuid> id) override;
    ShareRowDensity rowDensity(std::size_t visibleCount) override;
    std::optional<ShareGroup> selectedGroup() const override;
    bool canReorderShares() const override;
    void openShareEditor(const Share& share, bool isNew,
                         std::optional<std::set<Uuid>> initialGroupIDs) override;
    void showInspector(const Uuid& shareID) override;
    void requestDeletion(const Share& share) override;

    ui::MainViewState& state() const { return *state_; }

  private:
    std::shared_ptr<ui::MainViewState> state_;
    std::shared_ptr<const ui::MainModelInput> model_;
    Connection stateChanged_;
};

}  // namespace drivlet
