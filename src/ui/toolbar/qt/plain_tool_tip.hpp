#pragma once
// A help text as a tooltip that shows literally: a text Qt would take for markup is converted,
// every other text is set as it stands (and reads back unchanged).

#include <QString>
#include <QTextDocument>
#include <string_view>

namespace drivlet::ui {

inline QString plainToolTip(std::string_view text) {
    const QString value = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    return Qt::mightBeRichText(value) ? Qt::convertFromPlainText(value, Qt::WhiteSpaceNormal)
                                      : value;
}

}  // namespace drivlet::ui
