/*
 * Holds an import preview under edit and tells its listeners what to redraw. A row setter is
 * ignored while an import runs; otherwise it changes `preview_` through `ImportRowEdits` or
 * `review_` and then signals the row. Changes to the model's library or password set arrive
 * through two subscriptions and are folded into one refresh on a later executor turn. `runImport`
 * locks editing and starts a task on a copy of the preview, which ends in `dismissed` or in an
 * error with editing unlocked.
 */
#include "ui/transfer/import_editor_controller.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "base/error.hpp"
#include "model/app_model.hpp"

namespace drivlet {

std::string_view presentationText(ImportPresentationMode mode) {
    return mode == ImportPresentationMode::table ? "table" : "cards";
}

// The lower bounds win over a small screen: 600×500 leaves 520×420, which becomes 620×460. A
// 1440×900 screen leaves 1360×820, giving 1260×790 for the table and 900×700 for cards.
ImportSheetSize importSheetSize(ImportPresentationMode mode,
                                std::optional<ImportSheetSize> available) {
    // Without a screen the stand-in values replace the screen's size less the margin.
    const ImportSheetSize area =
        available ? ImportSheetSize{available->width - 80, available->height - 80}
                  : ImportSheetSize{1260, 770};
    const bool cards = mode == ImportPresentationMode::cards;
    return {std::clamp(area.width, 620, cards ? 900 : 1260),
            std::clamp(area.height, 460, cards ? 700 : 790)};
}

// Subscribing happens here and not in the constructor because the callbacks need a weak pointer,
// which exists only once a shared pointer owns the object. The callbacks hold it weakly since the
// controller itself stores the subscriptions; a strong pointer would form a cycle.
std::shared_ptr<ImportEditorController> ImportEditorController::make(
    std::shared_ptr<AppModel> model, ImportPreview preview) {
    auto controller =
        std::make_shared<ImportEditorController>(Private{}, std::move(model), std::move(preview));
    // A will-change notice still sees the old value: read the new one on the next turn.
    const auto post = [weak = std::weak_ptr(controller)] {
        auto self = weak.lock();
        // One pending refresh reads both values, so further notices before it runs add nothing. A
        // library change followed at once by a password change therefore costs a single redraw.
        if (!self || self->libraryRefreshPosted_) return;
        self->libraryRefreshPosted_ = true;
        self->model_->executor().post([weak] {
            if (auto self = weak.lock()) self->refreshLibrary();
        });
    };
    controller->librarySubscription_ =
        controller->model_->library.subscribe([post](const LibraryDocument&) { post(); });
    controller->passwordSubscription_ =
        controller->model_->passwordIDs.subscribe([post](const std::set<Uuid>&) { post(); });
    return controller;
}

// The initialisers read `preview_`, not the parameter, which has been moved from by then. This
// relies on `preview_` being declared before `review_` and `presentation_`. Four shares open as
// cards, five as a table.
ImportEditorController::ImportEditorController(Private, std::shared_ptr<AppModel> model,
                                               ImportPreview preview)
    : model_(std::move(model)),
      preview_(std::move(preview)),
      review_(preview_.source),
      presentation_(preview_.source.shares.size() < 5 ? ImportPresentationMode::cards
                                                      : ImportPresentationMode::table) {
    review_.setLibrary(model_->library.value(), model_->passwordIDs.value());
}

// The flag is cleared first, so a change made by a listener during the signals below can post
// another refresh. This also runs while an import is saving, since it updates the review and not
// the preview.
void ImportEditorController::refreshLibrary() {
    libraryRefreshPosted_ = false;
    review_.setLibrary(model_->library.value(), model_->passwordIDs.value());
    rowsChanged.emit();
    changed.emit();
}

void ImportEditorController::rowEdited(std::size_t index) {
    rowChanged.emit(index);
    changed.emit();
}

// The review index is cleared before the signals go out, so listeners already see no row under
// review when they redraw.
void ImportEditorController::setIncluded(std::size_t index, bool on) {
    if (!editable()) return;
    ImportRowEdits::setIncluded(preview_, index, on);
    reviewingIndex_.reset();
    rowEdited(index);
}

void ImportEditorController::chooseRowAction(std::size_t index, std::string_view word) {
    if (!editable()) return;
    ImportRowEdits::chooseRowAction(preview_, index, word);
    reviewingIndex_.reset();
    rowEdited(index);
}

void ImportEditorController::setReplacementTarget(std::size_t index, const Uuid& target) {
    if (!editable()) return;
    ImportRowEdits::setReplacementTarget(preview_, index, target);
    reviewingIndex_.reset();
    rowEdited(index);
}

void ImportEditorController::setAddActionText(std::size_t index, ImportAddText which,
                                              std::string text) {
    if (!editable()) return;
    // Signals only when the edit reports true; otherwise the views are left alone.
    if (ImportRowEdits::setAddActionText(preview_, index, which, std::move(text))) {
        rowEdited(index);
    }
}

void ImportEditorController::setMountAtOverride(std::size_t index,
                                                std::optional<std::string> path) {
    if (!editable()) return;
    ImportRowEdits::setMountAtOverride(preview_, index, std::move(path));
    rowEdited(index);
}

void ImportEditorController::toggleDestination(std::size_t index,
                                               const ImportDestination& destination, bool on) {
    if (!editable()) return;
    review_.toggleDestination(preview_, index, destination, on);
    rowEdited(index);
}

void ImportEditorController::setDestinationOverride(
    std::size_t index, std::optional<ImportDestinationSet> destinations) {
    if (!editable()) return;
    ImportRowEdits::setDestinationOverride(preview_, index, std::move(destinations));
    rowEdited(index);
}

void ImportEditorController::setPasswordText(std::size_t index, SecretString text) {
    if (!editable()) return;
    ImportRowEdits::setPasswordText(preview_, index, std::move(text));
    reviewingIndex_.reset();
    rowEdited(index);
}

// Turning approval on needs a candidate share to build it from, and without one the call does
// nothing. Turning it off works without a candidate, because the conditional below dereferences
// the pointer only when `on` is true.
void ImportEditorController::setReuseApproved(std::size_t index, bool on) {
    if (!editable()) return;
    const Share* candidate = review_.reuseCandidate(preview_, index);
    if (on && candidate == nullptr) return;
    ImportRowEdits::setReuseApproval(
        preview_, index,
        on ? std::optional(expectedReuseApproval(preview_.rows[index], *candidate)) : std::nullopt);
    rowEdited(index);
}

// Sends `rowsChanged` as well, unlike the reconnection option below, because this choice can alter
// what any row shows. Setting the current value again sends nothing.
void ImportEditorController::setPreserveGroups(bool on) {
    if (!editable() || preview_.preserveGroups == on) return;
    preview_.preserveGroups = on;
    rowsChanged.emit();
    changed.emit();
}

void ImportEditorController::setUseReconnectionSettings(bool on) {
    if (!editable() || preview_.useReconnectionSettings == on) return;
    preview_.useReconnectionSettings = on;
    changed.emit();
}

void ImportEditorController::setPresentation(ImportPresentationMode mode) {
    if (!editable() || preview_.rows.empty() || presentation_ == mode) return;
    presentation_ = mode;
    changed.emit();
}

// Not tied to `editable`, so the index can still change during an import. The new value is stored
// before any signal, and both rows concerned are redrawn: going from 2 to 4 signals row 2, row 4
// and then `changed`.
void ImportEditorController::setReviewingIndex(std::optional<std::size_t> index) {
    if (reviewingIndex_ == index) return;
    const auto old = reviewingIndex_;
    reviewingIndex_ = index;
    if (old) rowChanged.emit(*old);
    if (index) rowChanged.emit(*index);
    changed.emit();
}

void ImportEditorController::setEditingMountAtIndex(std::optional<std::size_t> index) {
    if (editingMountAtIndex_ == index) return;
    const auto old = editingMountAtIndex_;
    editingMountAtIndex_ = index;
    if (old) rowChanged.emit(*old);
    if (index) rowChanged.emit(*index);
    changed.emit();
}

std::string ImportEditorController::selectedCountText() const {
    return std::to_string(review_.selectedRowCount(preview_)) + " of " +
           std::to_string(preview_.rows.size()) + " shares selected";
}

// Only a count of exactly one takes the singular; zero gives "0 empty groups."
std::string ImportEditorController::emptyFileText() const {
    const std::size_t groups = preview_.source.groups.size();
    return "This file contains " + std::to_string(groups) + " empty group" +
           (groups == 1 ? "" : "s") + ".";
}

// `canImport` is given the saving flag, and the flag is set before the task is spawned. The task
// receives a copy of the preview, so after a failure `preview_` still holds the user's edits for
// another attempt.
void ImportEditorController::runImport() {
    if (!canImport()) return;
    saving_ = true;
    error_.reset();
    changed.emit();
    importing_ = spawn(model_->executor(), importTask(weak_from_this(), model_, preview_));
}

// Takes the model strongly and the controller weakly: the model must outlive the await, while the
// controller may go away during it. The outcome is kept in `failure` until the controller has been
// locked again.
Task<> ImportEditorController::importTask(std::weak_ptr<ImportEditorController> weak,
                                          std::shared_ptr<AppModel> model, ImportPreview preview) {
    std::optional<std::string> failure;
    try {
        auto applying = model->applyImport(std::move(preview));
        co_await applying;
    } catch (const Error& error) {
        failure = error.description();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    auto self = weak.lock();
    if (!self) co_return;
    // `saving_` is left on after success, so the setters that check `editable` stay inert while
    // the sheet closes.
    if (!failure) {
        self->dismissed.emit();
        co_return;
    }
    self->error_ = std::move(failure);
    self->saving_ = false;
    self->changed.emit();
}

}  // namespace drivlet
