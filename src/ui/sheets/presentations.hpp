#pragma once
// Which of the window's presentations should show. Each has a driving value: the helper guidance
// (due, and no editor open), the editor, the inspector, the busy-share sheet, the delete alert
// and the force-unmount confirmation. A window shows one at a time, like sheets on a window:
// the one on screen stays while its driving value is set (a new identity replaces its content
// in place), and when none is on screen the first wanted one, in the order above, is shown.

#include <optional>
#include <string>
#include <vector>

#include "ui/main/main_view_state.hpp"
#include "ui/sheets/presentation_model.hpp"

namespace drivlet::ui {

enum class PresentationKind { guidance, editor, inspector, busy, deletion, forceConfirmation };

struct Presentation {
    PresentationKind kind;
    // The driving value's identity: an Editor's, the inspected share's, the request's, the
    // deleted share's or group's; empty for the guidance and the confirmation.
    std::string identity;

    friend bool operator==(const Presentation&, const Presentation&) = default;
};

// Every presentation whose driving value is set, in the order the window attaches them.
std::vector<Presentation> wantedPresentations(const MainViewState& state,
                                              const PresentationModel& model);

// What to show given what shows now: the shown kind while it is still wanted (with its wanted
// identity), else the first wanted one; none when nothing is wanted.
std::optional<Presentation> nextPresentation(const std::optional<Presentation>& shown,
                                             const std::vector<Presentation>& wanted);

}  // namespace drivlet::ui
