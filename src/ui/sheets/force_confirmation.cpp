/*
 * Words the force-unmount question and turns its answers into calls on the presentation model,
 * holding no state itself.
 */
#include "ui/sheets/force_confirmation.hpp"

namespace drivlet::ui {

std::string ForceConfirmation::message(const std::optional<ForceUnmountRequest>& request) {
    std::string paths;
    if (request) {
        for (const MountRecord& record : request->records) {
            // Paths "/a" and "/b" become "/a, /b".
            if (!paths.empty()) paths += ", ";
            paths += record.path;
        }
    }
    return "Files are still in use on " + paths + ". Force unmounting can lose unsaved changes.";
}

// The flag alone is not enough: without a request the message would name no paths.
bool ForceConfirmation::isPresented(const PresentationModel& model) {
    return model.showForceConfirmation() && model.forceRequest().has_value();
}

void ForceConfirmation::forceUnmount(PresentationModel& model) {
    model.confirmForceUnmount();
}

void ForceConfirmation::keepMounted(PresentationModel& model) {
    model.setForceRequest(std::nullopt);
    model.setShowForceConfirmation(false);
}

// Also runs after forceUnmount, so it must not be the step that starts or cancels the unmount.
void ForceConfirmation::hidden(PresentationModel& model) {
    model.setShowForceConfirmation(false);
    model.setForceRequest(std::nullopt);
}

}  // namespace drivlet::ui
