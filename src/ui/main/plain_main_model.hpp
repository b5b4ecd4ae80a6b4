/*
 * Implements MainModelInput over values a caller sets by hand: most getters return the matching
 * field as it stands, and only the indexes and the coordinator's answers take work. Nothing here
 * announces a change, so after setting a field the caller computes the presenter's values again.
 * Facts that belong together, such as an owner and its active identity, are not linked and have to
 * be set together.
 */
#pragma once
// The presenters' input as plain values: what tests and benchmarks hand the main window's rules.
// The library and the mount records go through their setters, which prepare the indexes; the
// other facts are plain fields. The coordinator is a table of owned and barred keys.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "library/share_index_cache.hpp"
#include "reconnect/mount_operation_key.hpp"
#include "ui/main/main_model_input.hpp"

namespace drivlet::ui {

class PlainMainModel final : public MainModelInput {
  public:
    // Each setter replaces its whole list and refreshes the indexes from it, so neither list can
    // change without them.
    void setLibrary(LibraryDocument library);
    void setMountRecords(std::vector<MountRecord> records);

    std::optional<std::string> statusErrorText;
    std::map<Uuid, std::string> operationErrorTexts;
    std::set<Uuid> passwords;
    // Change this along with owners and barriers. MainViewValues::compute compares these
    // identities to decide whether the previous bulk action still holds; if a share becomes busy
    // in owners alone, a compute given the earlier values keeps the earlier action.
    std::set<std::string> active;
    bool loading = false;
    std::optional<std::string> noticeText;
    bool noticeIsNews = false;
    std::optional<std::string> activityWarningText;
    std::map<Uuid, ReconnectStatus> statusTable;
    std::map<Uuid, std::string> lastFailureTexts;
    std::optional<std::string> storageWarningText;
    bool guidanceDue = false;
    // Keyed by the operation key rather than the share's identifier, so shares with equal keys are
    // busy together.
    std::map<MountOperationKey, MountOperationKind> owners;
    std::set<MountOperationKey> barriers;

    // The getters that return references lead into this object: a later setter or field write
    // shows through them, and they end with the model.
    const LibraryDocument& library() const override { return library_; }
    const std::vector<MountRecord>& mountRecords() const override { return records_; }
    const std::optional<std::string>& statusError() const override { return statusErrorText; }
    const std::map<Uuid, std::string>& operationErrors() const override {
        return operationErrorTexts;
    }
    const std::set<Uuid>& passwordIDs() const override { return passwords; }
    const std::set<std::string>& activeIdentities() const override { return active; }
    bool isLoading() const override { return loading; }
    const std::optional<std::string>& notice() const override { return noticeText; }
    bool noticeIsGoodNews() const override { return noticeIsNews; }
    const std::optional<std::string>& activityWarning() const override {
        return activityWarningText;
    }
    const std::map<Uuid, ReconnectStatus>& statuses() const override { return statusTable; }
    const std::map<Uuid, std::string>& lastFailures() const override { return lastFailureTexts; }
    const std::optional<std::string>& storageWarning() const override { return storageWarningText; }
    bool helperShowsGuidance() const override { return guidanceDue; }
    bool isBusy(const Share& share) const override;
    std::optional<MountOperationKind> operationKind(const Share& share) const override;
    bool isBarred(const Share& share) const override;
    std::shared_ptr<const ShareSearchIndex> searchIndex() const override;
    std::shared_ptr<const ShareMountIndex> mountIndex() const override;

  private:
    LibraryDocument library_;
    std::vector<MountRecord> records_;
    // Mutable so that the const index getters can work through the cache.
    mutable ShareIndexCache indexes_;
};

}  // namespace drivlet::ui
