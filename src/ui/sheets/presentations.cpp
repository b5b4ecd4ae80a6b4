/*
 * Derives from the view state and the model which presentations are due, then picks the one to
 * show. The order of the checks in wantedPresentations is the priority, since nextPresentation
 * takes the front entry when nothing shown is still wanted.
 */
#include "ui/sheets/presentations.hpp"

#include <algorithm>

#include "ui/main/main_view_values.hpp"
#include "ui/sheets/force_confirmation.hpp"

namespace drivlet::ui {

std::vector<Presentation> wantedPresentations(const MainViewState& state,
                                              const PresentationModel& model) {
    std::vector<Presentation> wanted;
    // The guidance waits while an editor is open.
    if (!state.editor.value() && showsHelperGuidance(state, model.input()))
        wanted.push_back({PresentationKind::guidance, {}});
    if (const auto& editor = state.editor.value())
        wanted.push_back({PresentationKind::editor, editor->identity()});
    if (const auto& inspector = state.inspector.value())
        wanted.push_back({PresentationKind::inspector, inspector->identity().text()});
    if (const auto& request = model.busyRequest())
        wanted.push_back({PresentationKind::busy, request->id.text()});
    if (const auto& deletion = state.deletion.value())
        wanted.push_back({PresentationKind::deletion, deletion->identity().text()});
    if (ForceConfirmation::isPresented(model))
        wanted.push_back({PresentationKind::forceConfirmation, {}});
    return wanted;
}

// What is shown stays while its kind is wanted: with busy shown and inspector and busy wanted,
// busy remains, and the inspector follows once busy drops out.
std::optional<Presentation> nextPresentation(const std::optional<Presentation>& shown,
                                             const std::vector<Presentation>& wanted) {
    if (shown) {
        const auto same = std::find_if(wanted.begin(), wanted.end(), [&](const Presentation& p) {
            return p.kind == shown->kind;
        });
        // Returns the wanted entry, not the shown one, so a changed identity comes through, as
        // when the inspector moves to another selection.
        if (same != wanted.end()) return *same;
    }
    if (wanted.empty()) return std::nullopt;
    return wanted.front();
}

}  // namespace drivlet::ui
