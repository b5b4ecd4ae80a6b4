/*
 * Escapes a text into one unbroken paragraph, or has Qt convert and wrap one that is long or
 * multi-line.
 */
#include "ui/common/qt/tool_tip_text.hpp"

#include <QTextDocument>

namespace drivlet::ui {

QString toolTipText(const QString& text) {
    // Markup around nothing would no longer be an empty tooltip.
    if (text.isEmpty()) return text;
    if (text.size() > kOneLineToolTip || text.contains(QLatin1Char('\n')))
        return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

}  // namespace drivlet::ui
