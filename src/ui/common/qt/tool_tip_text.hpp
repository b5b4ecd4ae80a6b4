#pragma once
// A help text as a tooltip: shown literally, never as markup, and a short one on one line. Qt
// lays a tooltip that is markup out narrower than it needs, breaking a text of a few words in
// two; with spaces kept unbreakable it breaks where it still can, after the "/" of a path
// ("Open /Volumes/" over "Files in the file manager").

#include <QString>

namespace drivlet::ui {

// Texts up to this many characters on one line show on one line.
inline constexpr qsizetype kOneLineToolTip = 100;

QString toolTipText(const QString& text);

}  // namespace drivlet::ui
