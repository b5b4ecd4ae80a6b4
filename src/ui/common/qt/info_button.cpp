/*
 * Draws a small symbol button that opens and closes a popover with a heading and an explanation. A
 * click builds a new popover from the button's current title and text, places it below or above
 * the button within the screen, and shows it. The popover is a popup that deletes itself on
 * closing, so the button must not count on it outliving that moment. Its destruction makes the
 * button repaint, and a button that is destroyed takes an open popover with it.
 */
#include "ui/common/qt/info_button.hpp"

#include <QApplication>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/common/qt/drivlet_palette.hpp"
#include "ui/common/qt/symbol_icon.hpp"

namespace drivlet::ui {
namespace {

// Space on each side of the symbol. sizeHint adds it and paintEvent takes it off again, and the
// focus ring is drawn inside it.
constexpr int kSymbolPadding = 3;
constexpr int kPopoverWidth = 300;
constexpr int kPopoverPadding = 16;
constexpr int kPopoverSpacing = 8;

// A font set in full: neither the form around the button nor the window the popover belongs to
// may change it through font propagation.
QFont pinned(QFont font) {
    font.setResolveMask(QFont::AllPropertiesResolved);
    return font;
}

QFont headlineFont() {
    QFont font = QApplication::font();
    font.setBold(true);
    return pinned(font);
}

QFont calloutFont() {
    QFont font = QApplication::font();
    // A font sized in pixels reports a point size of -1, hence the 10. A size of 10 gives 9, while
    // 8.5 would give 7.5 and is raised to 8.
    const qreal base = font.pointSizeF() > 0 ? font.pointSizeF() : 10;
    font.setPointSizeF(std::max<qreal>(base - 1, 8));
    return pinned(font);
}

// The popover: heading and body in a padded column of fixed width, as tall as the wrapped text.
class InfoPopover final : public QFrame {
  public:
    explicit InfoPopover(InfoButton* anchor) : QFrame(anchor, Qt::Popup), anchor_(anchor) {
        setObjectName(QStringLiteral("infoPopover"));
        setAttribute(Qt::WA_DeleteOnClose);
        // Follow the palette of the window the button sits in, light or dark.
        setAttribute(Qt::WA_WindowPropagation);
        setFrameShape(QFrame::StyledPanel);

        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(kPopoverPadding, kPopoverPadding, kPopoverPadding,
                                   kPopoverPadding);
        column->setSpacing(kPopoverSpacing);

        auto* heading = new QLabel(this);
        heading->setObjectName(QStringLiteral("infoHeading"));
        // Plain text shows characters such as < as they are instead of reading them as markup.
        heading->setTextFormat(Qt::PlainText);
        heading->setTextInteractionFlags(Qt::NoTextInteraction);
        heading->setWordWrap(true);
        heading->setAlignment(Qt::AlignLeading | Qt::AlignTop);
        heading->setFont(headlineFont());
        heading->setText(anchor->title());

        auto* body = new QLabel(this);
        body->setObjectName(QStringLiteral("infoBody"));
        body->setTextFormat(Qt::PlainText);
        body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        body->setWordWrap(true);
        body->setAlignment(Qt::AlignLeading | Qt::AlignTop);
        body->setFont(calloutFont());
        body->setText(anchor->text());

        column->addWidget(heading);
        column->addWidget(body);
        column->addStretch(0);

        setFixedWidth(kPopoverWidth);
        // Needs the texts, fonts and margins set above, so it comes last. The margins leave the
        // labels at most 300 - 2 * 16 = 268 pixels to wrap in, and the height follows from that.
        setFixedHeight(heightForWidth(kPopoverWidth));
    }

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        // A press on our own button closes the popover; replaying it to the button would open it
        // again at once.
        if (!rect().contains(event->position().toPoint()) && anchor_ != nullptr) {
            // The popup also receives presses outside itself, so the point goes through screen
            // coordinates to be compared with the button.
            const QPoint onAnchor = anchor_->mapFromGlobal(event->globalPosition().toPoint());
            if (anchor_->rect().contains(onAnchor)) setAttribute(Qt::WA_NoMouseReplay);
        }
        // The base handler closes a popup pressed outside its area, so the replay attribute has to
        // be set before this call.
        QFrame::mousePressEvent(event);
    }

  private:
    QPointer<InfoButton> anchor_;
};

}  // namespace

InfoButton::InfoButton(QString title, QString text, QWidget* parent)
    : QAbstractButton(parent), title_(std::move(title)), text_(std::move(text)) {
    setObjectName(QStringLiteral("infoButton"));
    setCursor(Qt::ArrowCursor);
    // Tab reaches the button but a click does not focus it, so clicking alone doesn't bring up the
    // focus ring.
    setFocusPolicy(Qt::TabFocus);
    // Escapes the text and makes it rich text, which a tooltip wraps; plain text would stay on one
    // long line.
    setToolTip(Qt::convertFromPlainText(text_, Qt::WhiteSpaceNormal));
    // Reads the member, since the parameter of nearly the same name has been moved from.
    setAccessibleName(tr("About %1").arg(title_));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, &InfoButton::toggle);
}

InfoButton::~InfoButton() {
    // Deleted while this is still a whole InfoButton, because the destroyed handler set in
    // present() calls update() on it. Left to the base class, the popover would go only after the
    // members here were gone.
    if (popover_ != nullptr) delete popover_.data();
}

QFont InfoButton::symbolFont() {
    QFont font = QApplication::font();
    font.setPointSizeF(12);
    return pinned(font);
}

QSize InfoButton::sizeHint() const {
    // Uses the pixel size of the font really found. At 96 dots per inch, 12 points are 16 pixels,
    // so each side is 16 + 2 * 3 = 22.
    const int side = QFontInfo(symbolFont()).pixelSize();
    return {side + 2 * kSymbolPadding, side + 2 * kSymbolPadding};
}

void InfoButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area =
        QRectF(rect()).adjusted(kSymbolPadding, kSymbolPadding, -kSymbolPadding, -kSymbolPadding);
    // Keeps the symbol square and centred if a layout gives another shape: in 40 by 22 the area is
    // 34 by 16, so the side is 16 and the square starts at x 12, y 3.
    const qreal side = std::min(area.width(), area.height());
    const QRectF square(area.center().x() - side / 2, area.center().y() - side / 2, side, side);
    QColor color = secondaryLabel(palette());
    // Halves whatever opacity the colour has instead of setting a fixed one.
    if (!isEnabled()) color.setAlphaF(color.alphaF() * 0.5);
    SymbolIcon::paint(painter, square, "info.circle", color);

    if (hasFocus()) {
        QColor ring = palette().color(QPalette::Highlight);
        painter.setPen(QPen(ring, 1.5));
        painter.setBrush(Qt::NoBrush);
        // The ring lies 1.5 pixels out and half its pen adds 0.75, so it reaches 2.25 pixels,
        // within the padding of 3. A wider one would be cut off at the widget's edge.
        painter.drawEllipse(square.adjusted(-1.5, -1.5, 1.5, 1.5));
    }
}

void InfoButton::toggle() {
    if (isPresented())
        dismiss();
    else
        present();
}

void InfoButton::present() {
    auto* popover = new InfoPopover(this);
    popover_ = popover;
    // With this as context, the connection ends along with the button.
    connect(popover, &QObject::destroyed, this, [this] { update(); });

    const QRect anchor(mapToGlobal(QPoint(0, 0)), size());
    // QRect's bottom() is the last row inside, hence the 1: a button at y 928 and 22 high has
    // bottom 949, and the popover starts at 950.
    QPoint at(anchor.left(), anchor.bottom() + 1);
    if (const QScreen* screen = this->screen(); screen != nullptr) {
        // The side with room for the whole popover; the text is never cut.
        const QRect room = screen->availableGeometry();
        // With a screen of 1080 rows and a popover 200 high, 950 + 200 is too far down, so it
        // moves to 928 - 200 = 728. If it fits neither way, it stays below.
        if (at.y() + popover->height() > room.bottom() + 1 &&
            anchor.top() - popover->height() >= room.top())
            at.setY(anchor.top() - popover->height());
        // On a screen 1920 wide, x 1800 becomes 1620. The inner max keeps the upper bound from
        // falling under the lower one, which std::clamp forbids, when the screen is narrower than
        // the popover.
        at.setX(std::clamp(at.x(), room.left(),
                           std::max(room.left(), room.right() + 1 - popover->width())));
    }
    popover->move(at);
    popover->show();
    update();
}

void InfoButton::dismiss() {
    if (popover_ != nullptr) popover_->close();
    update();
}

}  // namespace drivlet::ui
