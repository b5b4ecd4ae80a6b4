/*
 * Lays out the summary, the busy indicator and the Cancel button, and keeps them in step with the
 * window. Each refreshed signal computes a new BottomBar, whose text and flag are copied into the
 * widgets. Colours are set apart from the content, so a palette change alters the look without
 * counting the shares again.
 */
#include "ui/toolbar/qt/bottom_bar_view.hpp"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/common/qt/drivlet_palette.hpp"
#include "ui/main/qt/main_window_view.hpp"
#include "ui/toolbar/toolbar_actions.hpp"

namespace drivlet::ui {

BottomBarView::BottomBarView(MainWindowView& window, QWidget* parent)
    : QWidget(parent), window_(window) {
    setObjectName(QStringLiteral("bottomBar"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    outer->addWidget(divider);

    auto* rowWidget = new QWidget(this);
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(20, 12, 20, 12);
    row->setSpacing(8);
    summary_ = new QLabel(rowWidget);
    summary_->setObjectName(QStringLiteral("bottomBarSummary"));
    summary_->setTextFormat(Qt::PlainText);
    row->addWidget(summary_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    progress_ = new QProgressBar(rowWidget);
    progress_->setObjectName(QStringLiteral("bottomBarProgress"));
    // Equal minimum and maximum make Qt show a busy indicator, which needs no amount of progress.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(64, 8);
    row->addWidget(progress_, 0, Qt::AlignVCenter);
    cancel_ = new QToolButton(rowWidget);
    cancel_->setObjectName(QStringLiteral("bottomBarCancel"));
    cancel_->setText(QStringLiteral("Cancel"));
    cancel_->setAutoRaise(true);
    cancel_->setCursor(Qt::PointingHandCursor);
    row->addWidget(cancel_, 0, Qt::AlignVCenter);
    outer->addWidget(rowWidget);

    QFont caption = font();
    // A font sized in pixels reports -1 points and keeps its size; a 10 point font becomes 8.5
    // points.
    if (caption.pointSizeF() > 0) caption.setPointSizeF(caption.pointSizeF() * 0.85);
    summary_->setFont(caption);
    cancel_->setFont(caption);

    connect(cancel_, &QToolButton::clicked, this,
            [this] { ToolbarActions::cancelOperations(window_.model()); });
    connections_.push_back(window_.refreshed.connect([this] { refresh(); }));
    updateLook();
    // The signal tells of later refreshes, so the first content is filled in here.
    refresh();
}

BottomBarView::~BottomBarView() {
    // Drops the connections before the rest of the view is torn down, so that a refresh cannot
    // reach widgets that are going away.
    connections_.clear();
}

void BottomBarView::refresh() {
    const QLocale locale = this->locale();
    content_ = BottomBar::make(window_.input(), [&locale](long long value) {
        return locale.toString(value).toStdString();
    });
    summary_->setText(QString::fromStdString(content_.text));
    progress_->setVisible(content_.showsActivity);
    cancel_->setVisible(content_.showsActivity);
}

void BottomBarView::updateLook() {
    QPalette secondary = summary_->palette();
    secondary.setColor(QPalette::WindowText, secondaryLabel(palette()));
    summary_->setPalette(secondary);
    // A link: the accent colour, no frame until hovered.
    QPalette link = cancel_->palette();
    link.setColor(QPalette::ButtonText, drivletAccent(palette()));
    cancel_->setPalette(link);
}

void BottomBarView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LocaleChange) {
        // This sets the palettes of the child widgets, not of this widget, so the handler does not
        // set itself off again.
        updateLook();
        // The counts in the summary are already text in the old locale's format and have to be
        // written anew.
        if (event->type() == QEvent::LocaleChange) refresh();
    }
}

}  // namespace drivlet::ui
