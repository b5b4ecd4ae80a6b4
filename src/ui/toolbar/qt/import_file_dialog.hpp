#pragma once
// The live chooser of the import picker: a modal file dialog for one "*.json" file, in the
// chooser process (ui/common/qt/file_chooser.hpp), which opens in the folder the last import came
// from.
#include <optional>
#include <string>

class QWidget;

namespace drivlet::ui {

std::optional<std::string> chooseImportFile(QWidget* parent);

}  // namespace drivlet::ui
