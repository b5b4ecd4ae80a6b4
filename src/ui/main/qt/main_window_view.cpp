/*
 * Builds the split window content once, then keeps it in step with the model and the window's
 * state through one refresh pass. A change notice goes through markDirty() to a posted
 * refreshNow(), which computes values_, runs the observer and pushes the results into the labels,
 * the search field, the detail column, the splitter and the window's look. Input travels the other
 * way: typing, dragging the splitter and activation changes write into state_, whose notice
 * schedules the next pass. The search text and the column visibility go both ways, so they are
 * compared before each write and the loop comes to rest.
 */
#include "ui/main/qt/main_window_view.hpp"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QSignalBlocker>
#include <QSplitter>
#include <QVBoxLayout>

#include "ui/common/qt/drivlet_palette.hpp"
#include "ui/main/detail_column.hpp"
#include "ui/main/qt/detail_column_view.hpp"

namespace drivlet::ui {

namespace {

// Marks a window whose accent rule is installed, so that it is installed once.
constexpr const char* kAccentProperty = "drivletAccentApplied";

}  // namespace

MainWindowView::MainWindowView(std::shared_ptr<AppModel> model, MainExecutor& executor,
                               std::shared_ptr<platform::UserDefaults> defaults, QWidget* parent)
    : QWidget(parent),
      input_(std::move(model)),
      executor_(executor),
      state_(MainViewState::make(std::move(defaults))) {
    setObjectName("mainView");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName("mainSplitter");
    splitter_->setChildrenCollapsible(false);
    outer->addWidget(splitter_);

    sidebar_ = new QWidget(splitter_);
    sidebar_->setObjectName("sidebarColumn");
    sidebar_->setMinimumWidth(sidebarMinimumWidth);
    sidebar_->setMaximumWidth(sidebarMaximumWidth);
    // The sidebar's list highlights its selection with the fixed tint; whatever list is placed
    // in the column inherits it.
    applySelectionTint(sidebar_);
    auto* sidebarLayout = new QVBoxLayout(sidebar_);
    sidebarLayout->setContentsMargins(0, 0, 0, 0);
    sidebarLayout->setSpacing(0);
    splitter_->addWidget(sidebar_);

    detailPane_ = new QWidget(splitter_);
    detailPane_->setObjectName("detailPane");
    detailPane_->setBackgroundRole(QPalette::Base);
    detailPane_->setAutoFillBackground(true);
    auto* pane = new QVBoxLayout(detailPane_);
    pane->setContentsMargins(0, 0, 0, 0);
    pane->setSpacing(0);

    auto* toolbar = new QWidget(detailPane_);
    toolbar->setObjectName("mainToolbar");
    toolbar->setBackgroundRole(QPalette::Window);
    toolbar->setAutoFillBackground(true);
    auto* bar = new QHBoxLayout(toolbar);
    bar->setContentsMargins(16, 8, 12, 8);
    bar->setSpacing(8);
    auto* heading = new QVBoxLayout();
    heading->setSpacing(0);
    title_ = new QLabel(toolbar);
    title_->setObjectName("scopeTitle");
    title_->setTextFormat(Qt::PlainText);
    QFont titleFont = title_->font();
    titleFont.setBold(true);
    // A font sized in pixels reports a negative point size and is only made bold; a 10 pt font
    // becomes 11.5 pt.
    if (titleFont.pointSizeF() > 0) titleFont.setPointSizeF(titleFont.pointSizeF() * 1.15);
    title_->setFont(titleFont);
    subtitle_ = new QLabel(toolbar);
    subtitle_->setObjectName("scopeSubtitle");
    subtitle_->setTextFormat(Qt::PlainText);
    heading->addWidget(title_);
    heading->addWidget(subtitle_);
    bar->addLayout(heading);
    bar->addStretch(1);
    entries_ = new QHBoxLayout();
    entries_->setSpacing(6);
    bar->addLayout(entries_);
    search_ = new QLineEdit(toolbar);
    search_->setObjectName("searchField");
    search_->setPlaceholderText("Search shares");
    search_->setAccessibleName("Search shares");
    search_->setClearButtonEnabled(true);
    search_->setMinimumWidth(160);
    search_->setMaximumWidth(240);
    bar->addWidget(search_);
    pane->addWidget(toolbar);

    detail_ = new DetailColumnView(detailPane_);
    pane->addWidget(detail_, 1);
    splitter_->addWidget(detailPane_);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    // Overrides setChildrenCollapsible(false) for the sidebar alone: it can be dragged to width 0
    // despite its minimum width, and splitterMoved() reads that 0 as collapsed.
    splitter_->setCollapsible(0, true);
    splitter_->setCollapsible(1, false);
    splitter_->setSizes({sidebarIdealWidth, 1180 - sidebarIdealWidth});

    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        const std::string value = text.toStdString();
        // An equal value is not set again, so it sends no notice and costs no refresh.
        if (state_->search.value() != value) state_->search.set(value);
    });
    connect(splitter_, &QSplitter::splitterMoved, this, [this] { splitterMoved(); });
    // Switching applications while another window of this one has the focus changes this view's
    // state without any activation change of its own window, so changeEvent() alone would miss it.
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this] { updateControlActiveState(); });

    connections_ = input_.watch([this] { markDirty(); });
    connections_.push_back(state_->objectWillChange.connect([this] { markDirty(); }));

    applyLeastSize();
    applyWindowLook();
    // Run directly, not through the executor, so that values() and the labels are filled when the
    // constructor returns. It needs every widget built above.
    refreshNow();
}

MainWindowView::~MainWindowView() {
    // The change handlers capture a plain this, so their connections are released while all
    // members still exist. A refresh already posted is covered by the QPointer in markDirty().
    connections_.clear();
}

void MainWindowView::setSidebarWidget(QWidget* widget) {
    auto* layout = sidebar_->layout();
    // takeAt() hands over the layout item but leaves the widget a child of the sidebar, so both
    // are disposed of here. The widget goes by deleteLater() because one of its own handlers may
    // be running. A null argument just empties the column.
    while (auto* item = layout->takeAt(0)) {
        if (auto* old = item->widget()) old->deleteLater();
        delete item;
    }
    if (widget) layout->addWidget(widget);
}

void MainWindowView::addToolbarEntry(QWidget* widget) {
    entries_->addWidget(widget);
}

// Folds a burst of notices into one refresh: three in a row post one task. The task checks dirty_
// again, so if refreshNow() ran directly in the meantime it does nothing.
void MainWindowView::markDirty() {
    if (dirty_) return;
    dirty_ = true;
    executor_.post([view = QPointer<MainWindowView>(this)] {
        if (view && view->dirty_) view->refreshNow();
    });
}

void MainWindowView::refreshNow() {
    // Cleared before the work, so that a notice raised during this pass posts another one instead
    // of being swallowed.
    dirty_ = false;
    auto& state = *state_;
    values_ = MainViewValues::compute(state, input_, values_);
    // The observers may move the scope or clear the selection; their writes mark the view dirty
    // again, and the next turn draws the result.
    observer_.update(state, input_, values_.visibleShares);

    title_->setText(QString::fromStdString(values_.scopeTitle));
    subtitle_->setText(QString::fromStdString(values_.subtitle));
    const QString search = QString::fromStdString(state.search.value());
    // After the user's own typing the texts are equal and the field is left alone, since setText()
    // would move the cursor to the end. The blocker keeps a text that came from the state from
    // being written back to it.
    if (search_->text() != search) {
        const QSignalBlocker blocker(search_);
        search_->setText(search);
    }
    // Neither action keeps its target alive. Dismissing the notice needs only the model, held
    // weakly; dismissing the issues needs this view's state_ and input_, so a QPointer guards it.
    detail_->present(DetailColumn::compute(state, input_, values_),
                     {.dismissNotice =
                          [weak = std::weak_ptr<AppModel>(input_.sharedModel())] {
                              if (auto model = weak.lock()) model->notice.set(std::nullopt);
                          },
                      .dismissIssues =
                          [this, guard = QPointer<MainWindowView>(this)] {
                              if (guard) dismissVisibleIssues(*state_, input_);
                          }});
    applyColumnVisibility();
    applyWindowLook();
    refreshed.emit();
}

// Follows the view to whatever window it sits in now; without a parent, that is the view itself.
// On a change of window the event filter moves along, and appliedAppearance_ is forgotten because
// it described the previous window.
void MainWindowView::applyWindowLook() {
    QWidget* target = window();
    if (target != lookWindow_) {
        if (lookWindow_ != nullptr) lookWindow_->removeEventFilter(this);
        lookWindow_ = target;
        // Where the window goes, and how it is framed, say how much room the view has.
        target->installEventFilter(this);
        appliedAppearance_.reset();
        if (!target->property(kAccentProperty).toBool()) {
            target->setProperty(kAccentProperty, true);
            applyDrivletAccent(target);
        }
    }
    const auto& appearance = state_->appearance.value();
    if (appliedAppearance_ != appearance) {
        appliedAppearance_ = appearance;
        applyAppearance(target, appearance);
    }
    // Taken after the accent and the appearance are applied, so the subtitle's colour comes from
    // the palette the window ends up with.
    QPalette secondary = subtitle_->palette();
    secondary.setColor(QPalette::WindowText, secondaryLabel(target->palette()));
    subtitle_->setPalette(secondary);
}

// Lowers the wanted minimum to what the screen can hold. With 900 by 500 free and a frame adding
// 10 by 40, the view may ask for 890 by 460 instead of 960 by 520. Before the window is visible
// the full minimum stands, as its frame is not known yet.
void MainWindowView::applyLeastSize() {
    const bool collapsed = state_->columnVisibility.value() == ColumnVisibility::detailOnly;
    QSize least(collapsed ? collapsedMinimumWidth : minimumWidth, minimumHeight);
    const QWidget* frame = window();
    const QScreen* screen = frame->screen();
    if (frame->isVisible() && screen != nullptr) {
        // What the window adds around the view: its frame, once it has one, and its own parts
        // above and left of the view (a menu bar).
        QSize around(0, 0);
        const QRect framed = frame->frameGeometry();
        // A frame geometry smaller than the window itself cannot include a frame, so nothing is
        // subtracted for it.
        if (framed.width() >= frame->width() && framed.height() >= frame->height())
            around = framed.size() - frame->size();
        const QPoint offset = frame == this ? QPoint() : mapTo(frame, QPoint());
        around += QSize(offset.x(), offset.y());
        least = least.boundedTo(screen->availableGeometry().size() - around);
    }
    // Resizes of the window lead back here through eventFilter(); writing only a changed minimum
    // lets that settle.
    if (minimumSize() != least) setMinimumSize(least);
}

// A move counts as well as a resize, since it can take the window to a screen with a different
// free area. The event is only observed and still reaches the window.
bool MainWindowView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lookWindow_ && (event->type() == QEvent::Show || event->type() == QEvent::Move ||
                                   event->type() == QEvent::Resize))
        applyLeastSize();
    return QWidget::eventFilter(watched, event);
}

// Acts only when the splitter and the state disagree about a width of 0, so a sidebar dragged to
// 250 keeps its width. With 1180 in total, collapsing gives 0 and 1180, reopening 230 and 950.
// setSizes() does not emit splitterMoved, so nothing echoes back into the state.
void MainWindowView::applyColumnVisibility() {
    const bool collapsed = state_->columnVisibility.value() == ColumnVisibility::detailOnly;
    applyLeastSize();
    auto sizes = splitter_->sizes();
    if (sizes.size() != 2) return;
    const int total = sizes[0] + sizes[1];
    if (collapsed && sizes[0] != 0) {
        splitter_->setSizes({0, total});
    } else if (!collapsed && sizes[0] == 0) {
        splitter_->setSizes({sidebarIdealWidth, std::max(0, total - sidebarIdealWidth)});
    }
}

// Only reaching or leaving width 0 changes the state; a drag from 230 to 210 writes nothing.
void MainWindowView::splitterMoved() {
    const auto sizes = splitter_->sizes();
    if (sizes.size() != 2) return;
    const auto visibility = sizes[0] == 0 ? ColumnVisibility::detailOnly : ColumnVisibility::all;
    if (state_->columnVisibility.value() != visibility) state_->columnVisibility.set(visibility);
}

// The order of the tests matters: key means this window has the focus, active that another window
// of the application has it, inactive that the application is in the background.
void MainWindowView::updateControlActiveState() {
    ControlActiveState now = ControlActiveState::inactive;
    if (isActiveWindow())
        now = ControlActiveState::key;
    else if (QGuiApplication::applicationState() == Qt::ApplicationActive)
        now = ControlActiveState::active;
    if (state_->controlActiveState.value() != now) state_->controlActiveState.set(now);
}

void MainWindowView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // An ancestor may have been moved to another window, which sends this view no ParentChange, so
    // the look is checked again on showing.
    applyWindowLook();
    updateControlActiveState();
}

void MainWindowView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) updateControlActiveState();
    if (event->type() == QEvent::ParentChange) applyWindowLook();
}

}  // namespace drivlet::ui
