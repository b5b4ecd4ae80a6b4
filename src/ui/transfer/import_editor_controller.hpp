#pragma once
// The import sheet's state without any widget: the reviewed preview, the error of the last
// failed import, the saving flag, the presentation and the two popover indices. Every edit goes
// through the review's row operations; the views listen to `rowChanged` (one row to redraw) and
// `changed` (the footer, the checks and everything else).

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/main_executor.hpp"
#include "base/secret_string.hpp"
#include "base/signal.hpp"
#include "base/task.hpp"
#include "transfer/import_preview.hpp"
#include "transfer/import_review.hpp"

namespace drivlet {

class AppModel;

enum class ImportPresentationMode { table, cards };

// "table" or "cards".
std::string_view presentationText(ImportPresentationMode mode);

// The sheet's fixed size for a presentation: the available screen area less 80 points each
// way, within the presentation's bounds; without a screen 1260×770 stand in for that area.
struct ImportSheetSize {
    int width;
    int height;
};
ImportSheetSize importSheetSize(ImportPresentationMode mode,
                                std::optional<ImportSheetSize> available);

class ImportEditorController : public std::enable_shared_from_this<ImportEditorController> {
    struct Private {};

  public:
    // Reads the library and the saved-password set now and after every change of either.
    static std::shared_ptr<ImportEditorController> make(std::shared_ptr<AppModel> model,
                                                        ImportPreview preview);
    ImportEditorController(Private, std::shared_ptr<AppModel> model, ImportPreview preview);

    const ImportPreview& preview() const { return preview_; }
    const ImportReview& review() const { return review_; }
    const std::optional<std::string>& error() const { return error_; }
    bool saving() const { return saving_; }
    ImportPresentationMode presentation() const { return presentation_; }
    std::optional<std::size_t> reviewingIndex() const { return reviewingIndex_; }
    std::optional<std::size_t> editingMountAtIndex() const { return editingMountAtIndex_; }

    // One row's cells changed.
    Signal<std::size_t> rowChanged;
    // Any state changed (also sent after rowChanged); a view refreshes what is not per row.
    Signal<> changed;
    // Every row may have changed (the library, the saved passwords, Preserve groups).
    Signal<> rowsChanged;
    // The import succeeded: close the sheet.
    Signal<> dismissed;

    // --- Row operations (ignored while saving) ------------------------------------------------
    void setIncluded(std::size_t index, bool on);
    void chooseRowAction(std::size_t index, std::string_view word);
    void setReplacementTarget(std::size_t index, const Uuid& target);
    void setAddActionText(std::size_t index, ImportAddText which, std::string text);
    void setMountAtOverride(std::size_t index, std::optional<std::string> path);
    void toggleDestination(std::size_t index, const ImportDestination& destination, bool on);
    void setDestinationOverride(std::size_t index,
                                std::optional<ImportDestinationSet> destinations);
    void setPasswordText(std::size_t index, SecretString text);
    // The review's check box: on stores the approval the row needs, off removes it.
    void setReuseApproved(std::size_t index, bool on);

    void setPreserveGroups(bool on);
    void setUseReconnectionSettings(bool on);
    void setPresentation(ImportPresentationMode mode);

    void setReviewingIndex(std::optional<std::size_t> index);
    void setEditingMountAtIndex(std::optional<std::size_t> index);

    // --- Footer -------------------------------------------------------------------------------
    // "3 of 5 shares selected".
    std::string selectedCountText() const;
    // "This file contains 2 empty groups." for a file without shares.
    std::string emptyFileText() const;
    bool canImport() const { return review_.canImport(preview_, saving_); }

    // The Import button: applies the preview through the app model; on success `dismissed` is
    // sent (saving stays on), on failure the error is shown and editing resumes.
    void runImport();

  private:
    bool editable() const { return !saving_; }
    void rowEdited(std::size_t index);
    void refreshLibrary();
    static Task<> importTask(std::weak_ptr<ImportEditorController> weak,
                             std::shared_ptr<AppModel> model, ImportPreview preview);

    std::shared_ptr<AppModel> model_;
    ImportPreview preview_;
    ImportReview review_;
    std::optional<std::string> error_;
    bool saving_ = false;
    ImportPresentationMode presentation_;
    std::optional<std::size_t> reviewingIndex_;
    std::optional<std::size_t> editingMountAtIndex_;
    bool libraryRefreshPosted_ = false;
    Connection librarySubscription_;
    Connection passwordSubscription_;
    TaskHandle importing_;
};

}  // namespace drivlet
