/*
 * Words the delete question and starts the deletion, choosing in both places by whether the target
 * holds a Share. Anything else is read as a ShareGroup, and std::get throws if it is not one, so a
 * new kind of target needs a branch in make and in confirm.
 */
#include "ui/sheets/deletion_alert.hpp"

#include <variant>

namespace drivlet::ui {

namespace {

// clang-format off
const char* const kShareMessage = "This removes the saved share and its password. Any mounted volume stays connected.";
// clang-format on
const char* const kGroupMessage = "Its shares will remain in your library.";

std::string quotedTitle(const std::string& name) {
    return "Delete “" + name + "”?";
}

}  // namespace

DeletionAlert DeletionAlert::make(const Deletion& deletion) {
    if (const auto* share = std::get_if<Share>(&deletion.target))
        return {quotedTitle(share->name), kShareMessage};
    return {quotedTitle(std::get<ShareGroup>(deletion.target).name), kGroupMessage};
}

void DeletionAlert::confirm(const Deletion& deletion, PresentationModel& model) {
    if (const auto* share = std::get_if<Share>(&deletion.target))
        model.deleteShare(*share);
    else
        model.deleteGroup(std::get<ShareGroup>(deletion.target));
}

}  // namespace drivlet::ui
