#include "ui/helper/qt/caption_label.hpp"

#include <QApplication>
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
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) &&
        !restyling_)
        restyle();
}

void CaptionLabel::restyle() {
    restyling_ = true;
    // The colour comes from the palette the label sits on, never from its own, which already
    // holds the caption colour and would grey it further at every change.
    const QPalette surroundings =
        parentWidget() != nullptr ? parentWidget()->palette() : QApplication::palette();
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, style_ == Style::error ? errorLabel(surroundings)
                                                                  : secondaryLabel(surroundings));
    setPalette(colours);
    restyling_ = false;
}

}  // namespace drivlet::ui
