#pragma once
// The window state a share table needs when it stands alone (outside the main window): scope,
// search, sort order, selection and stored row density over an app model, with the sheets the
// table asks for recorded for whoever presents them.

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "ui/table/share_table_host.hpp"

namespace drivlet {

class AppModel;

class BasicShareTableHost final : public ShareTableHost {
  public:
    explicit BasicShareTableHost(std::shared_ptr<AppModel> model);

    std::vector<Share> visibleShares() override;
    std::vector<ShareComparator> sortOrder() const override { return sortOrder_; }
    void setSortOrder(std::vector<ShareComparator> order) override;
    std::optional<Uuid> selectedShare() const override { return selectedShare_; }
    void setSelectedShare(std::optional<Uuid> id) override;
    ShareRowDensity rowDensity() override;
    std::optional<ShareGroup> selectedGroup() const override;
    bool canReorderShares() const override;
    void openShareEditor(const Share& share, bool isNew,
                         std::optional<std::set<Uuid>> initialGroupIDs) override;
    void showInspector(const Uuid& shareID) override;
    void requestDeletion(const Share& share) override;

    void setScope(std::optional<ShareScope> scope);
    void setSearch(std::string search);
    // "automatic", "compact", "comfortable"; anything else counts as "automatic".
    void setRowDensityRawValue(std::string raw);
    const std::string& search() const { return search_; }

    // What the table asked the window to present, latest first.
    struct EditorRequest {
        Share share;
        bool isNew = false;
        std::optional<std::set<Uuid>> initialGroupIDs;
    };
    std::optional<EditorRequest> editor;
    std::optional<Uuid> inspector;
    std::optional<Share> deletion;

  private:
    std::shared_ptr<AppModel> model_;
    std::optional<ShareScope> scope_ = ShareScope::all();
    std::string search_;
    std::vector<ShareComparator> sortOrder_;
    std::optional<Uuid> selectedShare_;
    std::string densityRaw_ = "automatic";
};

}  // namespace drivlet
