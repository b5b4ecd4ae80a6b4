#pragma once
// The delete confirmation for a share or a group: its texts, and the deletion its "Delete"
// button starts. The alert is built for the value it was opened with; the deletion runs on after
// the alert has closed and reports its failures through the model.

#include <string>

#include "ui/main/deletion.hpp"
#include "ui/sheets/presentation_model.hpp"

namespace drivlet::ui {

struct DeletionAlert {
    static constexpr const char* deleteButton = "Delete";

    std::string title;  // the name between typographic quotes, as given
    std::string message;

    static DeletionAlert make(const Deletion& deletion);
    // "Delete": starts the deletion in the model.
    static void confirm(const Deletion& deletion, PresentationModel& model);
};

}  // namespace drivlet::ui
