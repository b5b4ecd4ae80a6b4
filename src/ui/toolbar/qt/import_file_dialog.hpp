#pragma once
// The live chooser of the import picker: a modal file dialog for one "*.json" file, in the
// chooser process (ui/chooser/host/qt/file_chooser.hpp). It opens in the folder of the file chosen
// last (else the home folder).
#include <optional>
#include <string>

class QWidget;

namespace drivlet::ui {

std::optional<std::string> chooseImportFile(QWidget* parent);

}  // namespace drivlet::ui
