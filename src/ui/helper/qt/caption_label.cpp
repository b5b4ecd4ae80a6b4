#include "ui/helper/qt/caption_label.hpp"

#include <QEvent>

#include "ui/common/qt/drivlet_palette.hpp"

namespace drivlet::ui {

CaptionLabel::CaptionLabel(Style style, QWidget* parent) : QLabel(parent), style_(style) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setTextInteractionFlags(style == Style::error ? Qt::TextSelectableByMouse
                                                  : Qt::NoTextInteraction);
    QFont caption = font();
    caption.setPointSizeF(std::max<qreal>(font().pointSizeF() - 1.5, 7));
    setFont(caption);
    restyle();
}

void CaptionLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !restyling_) restyle();
}

void CaptionLabel::restyle() {
    restyling_ = true;
    QPalette colours = palette();
    const QColor text = style_ == Style::error ? QColor(0xd7, 0x26, 0x1e) : secondaryLabel(colours);
    colours.setColor(QPalette::WindowText, text);
    setPalette(colours);
    restyling_ = false;
}

}  // namespace drivlet::ui
