/*
 * Lays out one row of symbol, wrapping text and dismiss button, and draws it in one of two tones.
 * goodNews_ picks the tone for both the band, filled in paintEvent(), and the symbol, rendered to
 * a pixmap by updateSymbols(). A finished pixmap follows neither tone nor palette, so
 * setGoodNews() and changeEvent() have it rendered again.
 */
#include "ui/main/qt/message_banner.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

#include "ui/common/qt/drivlet_palette.hpp"
#include "ui/common/qt/symbol_icon.hpp"

namespace drivlet::ui {

namespace {
constexpr int kSymbolSize = 16;
}

QColor MessageBanner::orange() {
    return QColor::fromRgbF(1.0f, 0.584f, 0.0f);
}

QColor MessageBanner::green() {
    return QColor(0x34, 0xC7, 0x59);
}

MessageBanner::MessageBanner(QWidget* parent) : QFrame(parent) {
    setObjectName("messageBanner");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(10);

    symbol_ = new QLabel(this);
    symbol_->setObjectName("bannerSymbol");
    symbol_->setFixedSize(kSymbolSize, kSymbolSize);
    row->addWidget(symbol_, 0, Qt::AlignTop);

    text_ = new QLabel(this);
    text_->setObjectName("bannerText");
    text_->setTextFormat(Qt::PlainText);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setWordWrap(true);
    text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    QFont callout = text_->font();
    // A font sized in pixels reports a negative point size and keeps its size; 10 pt becomes 9.2
    // pt.
    if (callout.pointSizeF() > 0) callout.setPointSizeF(callout.pointSizeF() * 0.92);
    text_->setFont(callout);
    row->addWidget(text_, 1, Qt::AlignTop);

    button_ = new QToolButton(this);
    button_->setObjectName("bannerDismiss");
    button_->setAutoRaise(true);
    button_->setToolTip("Dismiss");
    button_->setAccessibleName("Dismiss message");
    button_->setFocusPolicy(Qt::TabFocus);
    button_->hide();
    row->addWidget(button_, 0, Qt::AlignTop);
    connect(button_, &QToolButton::clicked, this, [this] {
        // The action may replace this banner's content; call a copy.
        if (auto action = dismiss_) action();
    });
    updateSymbols();
}

void MessageBanner::setText(const QString& text) {
    // Refreshes may pass the same text again; skipping it leaves the user's selection alone.
    if (text_->text() != text) text_->setText(text);
}

QString MessageBanner::text() const {
    return text_->text();
}

void MessageBanner::setDismissAction(std::function<void()> action) {
    dismiss_ = std::move(action);
    button_->setVisible(static_cast<bool>(dismiss_));
}

void MessageBanner::setGoodNews(bool goodNews) {
    if (goodNews == goodNews_) return;
    goodNews_ = goodNews;
    updateSymbols();
    // updateSymbols() covers only the symbol and the button; the band changes when paintEvent()
    // runs again.
    update();
}

void MessageBanner::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    QColor band = goodNews_ ? green() : orange();
    // The child widgets paint after this and on top, so only the band is faint, not the text or
    // the symbol.
    band.setAlphaF(0.08f);
    painter.fillRect(rect(), band);
    QFrame::paintEvent(event);
}

void MessageBanner::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // The xmark takes its colour from the palette, so its icon must be made anew when that
    // changes.
    if (event->type() == QEvent::PaletteChange) updateSymbols();
}

void MessageBanner::updateSymbols() {
    // At a ratio of 2 the 16 by 16 symbol is requested with 32 by 32 device pixels, which keeps it
    // sharp.
    const qreal ratio = devicePixelRatioF();
    const QIcon symbol = goodNews_
                             ? SymbolIcon::icon("checkmark.circle.fill", green(), kSymbolSize)
                             : SymbolIcon::icon("exclamationmark.triangle", orange(), kSymbolSize);
    symbol_->setPixmap(symbol.pixmap(QSize(kSymbolSize, kSymbolSize), ratio));
    symbol_->setAccessibleName(goodNews_ ? QStringLiteral("Done") : QStringLiteral("Warning"));
    button_->setIcon(SymbolIcon::icon("xmark", secondaryLabel(palette()), kSymbolSize - 4));
}

}  // namespace drivlet::ui
