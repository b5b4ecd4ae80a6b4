/*
 * Chooses what to show in place of an empty table and builds the loading view. A stack holds at
 * most two pages: one set of labels with a button, filled differently for a search and for the
 * mounted scope, and the library view handed in from outside. `refresh` picks the page from search
 * text and scope and records its name in `page_`, which the button's handler checks. Signals from
 * the model and the window state schedule a refresh, so several in a row need not each redraw.
 */
#include "ui/table/qt/share_empty_state_view.hpp"

#include <QEvent>
#include <QProgressBar>
#include <QVBoxLayout>

#include "model/app_model.hpp"
#include "ui/common/qt/drivlet_palette.hpp"
#include "ui/common/qt/symbol_icon.hpp"
#include "ui/common/qt/unavailable_content.hpp"
#include "ui/table/share_table_actions.hpp"
#include "ui/table/share_table_rules.hpp"

namespace drivlet {

ShareEmptyStateView::ShareEmptyStateView(std::shared_ptr<AppModel> model,
                                         std::shared_ptr<ui::MainViewState> state, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), state_(std::move(state)) {
    setObjectName(QStringLiteral("shareEmptyState"));
    pages_ = new QStackedWidget(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(pages_);

    unavailable_ = new QWidget(pages_);
    auto* layout = new QVBoxLayout(unavailable_);
    layout->setSpacing(8);
    layout->addStretch(1);
    const ui::UnavailableContentLabels labels =
        ui::addUnavailableContentLabels(layout, unavailable_);
    symbol_ = labels.symbol;
    title_ = labels.title;
    description_ = labels.description;
    action_ = new QPushButton(unavailable_);
    action_->setObjectName(QStringLiteral("emptyStateAction"));
    layout->addWidget(action_, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    pages_->addWidget(unavailable_);

    connect(action_, &QPushButton::clicked, this, [this] {
        // Only the mounted page has an action; the search page hides the button.
        if (page_ != QStringLiteral("mounted")) return;
        // The action is worked out from the status at the time of the click: either mount status
        // is read again, or the scope is set back to all shares.
        if (mountedEmptyState(model_->statusError->has_value()).action ==
            MountedEmptyStateAction::refreshStatus)
            ShareTableActions::refreshMountStatus(model_);
        else
            state_->scope.set(ShareScope::all());
    });
    connections_.push_back(model_->objectWillChange.connect([this] { scheduleRefresh(); }));
    connections_.push_back(state_->objectWillChange.connect([this] { scheduleRefresh(); }));
    updateColours();
    // The first refresh gives `page_` and the labels their values before any signal arrives.
    refresh();
}

ShareEmptyStateView::~ShareEmptyStateView() {
    // The callbacks capture `this`, so the connections go first, while the widgets they reach
    // still exist.
    connections_.clear();
}

void ShareEmptyStateView::setLibraryEmptyState(QWidget* view) {
    if (library_) {
        pages_->removeWidget(library_);
        // The old view is taken out of the stack at once but deleted from the event loop, so it
        // may still be in the middle of handling an event.
        library_->deleteLater();
    }
    library_ = view;
    // Adding a view makes the stack its parent and so its owner. Null leaves the stack without a
    // library page.
    if (library_) pages_->addWidget(library_);
    // Adding a page does not bring it to the front when another is current, so the page is chosen
    // again.
    refresh();
}

QString ShareEmptyStateView::currentPage() const {
    return page_;
}

void ShareEmptyStateView::scheduleRefresh() {
    refreshLater_.schedule();
}

void ShareEmptyStateView::refresh() {
    refreshLater_.done();
    const std::string& search = state_->search.value();
    switch (shareTableEmptyState(search, state_->scope.value())) {
        case ShareTableEmptyState::searchResults:
            page_ = QStringLiteral("search");
            // The search text as typed, untrimmed.
            title_->setText(
                QStringLiteral("No Results for “%1”").arg(QString::fromStdString(search)));
            description_->setText(QStringLiteral("Check the spelling or try a new search."));
            // Labels and button are shared with the mounted page, so what that page may have left
            // behind is hidden and cleared here.
            action_->hide();
            symbol_->clear();
            pages_->setCurrentWidget(unavailable_);
            return;
        case ShareTableEmptyState::mounted: {
            page_ = QStringLiteral("mounted");
            const MountedEmptyState empty = mountedEmptyState(model_->statusError->has_value());
            title_->setText(QString::fromStdString(empty.label));
            description_->setText(QString::fromStdString(empty.description));
            action_->setText(QString::fromStdString(empty.actionTitle));
            // Undoes the hiding done by the search page.
            action_->show();
            // The symbol's colour is drawn into the picture, which is why a palette change runs a
            // whole refresh and not just `updateColours`.
            symbol_->setPixmap(ui::SymbolIcon::icon(empty.symbol, ui::secondaryLabel(palette()), 40)
                                   .pixmap(40, 40));
            pages_->setCurrentWidget(unavailable_);
            return;
        }
        case ShareTableEmptyState::library:
            page_ = QStringLiteral("library");
            // Until a library view is supplied the stack keeps its present page, though `page_`
            // already says "library".
            if (library_) pages_->setCurrentWidget(library_);
            return;
    }
}

void ShareEmptyStateView::updateColours() {
    QPalette secondary = description_->palette();
    secondary.setColor(QPalette::WindowText, ui::secondaryLabel(palette()));
    description_->setPalette(secondary);
}

void ShareEmptyStateView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) {
        // Sets the description's palette; the refresh after it redraws the symbol.
        updateColours();
        refresh();
    }
    QWidget::changeEvent(event);
}

ShareLoadingView::ShareLoadingView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("shareLoadingView"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addStretch(1);
    auto* progress = new QProgressBar(this);
    // An empty range makes the bar a busy indicator, as there is no progress to measure.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setMaximumWidth(160);
    auto* text = new QLabel(QStringLiteral("Loading shares…"), this);
    text->setTextFormat(Qt::PlainText);
    QPalette secondary = text->palette();
    secondary.setColor(QPalette::WindowText, ui::secondaryLabel(palette()));
    text->setPalette(secondary);
    layout->addWidget(progress, 0, Qt::AlignHCenter);
    layout->addWidget(text, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

}  // namespace drivlet
