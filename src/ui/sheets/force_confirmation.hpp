#pragma once
// The force-unmount confirmation: shown while the model asks for it and still holds a request.
// A button's action runs first; then, as after any way the confirmation is hidden by the user,
// the flag is cleared and the request released (a no-op once the force unmount took it over).

#include <optional>
#include <string>

#include "model/force_unmount_request.hpp"
#include "ui/sheets/presentation_model.hpp"

namespace drivlet::ui {

struct ForceConfirmation {
    static constexpr const char* title = "Force unmount busy shares?";
    static constexpr const char* forceButton = "Force Unmount";
    static constexpr const char* keepButton = "Keep Mounted";

    // The paths of every record, in order, in one sentence.
    static std::string message(const std::optional<ForceUnmountRequest>& request);

    static bool isPresented(const PresentationModel& model);

    // "Force Unmount": the model takes the request over.
    static void forceUnmount(PresentationModel& model);
    // "Keep Mounted": the request is released.
    static void keepMounted(PresentationModel& model);
    // The confirmation was hidden (after a button or by the user).
    static void hidden(PresentationModel& model);
};

}  // namespace drivlet::ui
