/*
 * Shows the empty table's message with two buttons and runs what they ask for. Each refreshed
 * signal rebuilds the content from the window's stored values and copies its texts into widgets
 * the constructor made once. A click on either button works out the selected group afresh from the
 * state and the input instead of relying on the content on display. Colours are handled apart from
 * the texts and follow the palette.
 */
#include "ui/toolbar/qt/library_empty_state_view.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/common/qt/drivlet_palette.hpp"
#include "ui/common/qt/symbol_icon.hpp"
#include "ui/common/qt/unavailable_content.hpp"
#include "ui/main/qt/main_window_view.hpp"
#include "ui/toolbar/toolbar_actions.hpp"

namespace drivlet::ui {

namespace {

// Passes the length along, as a string_view need not end in a null character.
QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

LibraryEmptyStateView::LibraryEmptyStateView(MainWindowView& window, ImportFileChooser chooseFile,
                                             QWidget* parent)
    : QWidget(parent), window_(window), chooseFile_(std::move(chooseFile)) {
    setObjectName(QStringLiteral("libraryEmptyState"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    // This stretch and the one after the buttons centre the content vertically; the two in the
    // button row centre the buttons horizontally.
    layout->addStretch(1);
    const UnavailableContentLabels labels = addUnavailableContentLabels(layout, this);
    symbol_ = labels.symbol;
    title_ = labels.title;
    title_->setObjectName(QStringLiteral("libraryEmptyStateTitle"));
    description_ = labels.description;
    description_->setObjectName(QStringLiteral("libraryEmptyStateDescription"));
    layout->addSpacing(6);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    buttons->addStretch(1);
    addShare_ = new QPushButton(qt(LibraryEmptyState::addShareTitle), this);
    addShare_->setObjectName(QStringLiteral("emptyStateAddShare"));
    applyDrivletPrimaryAction(addShare_, LibraryEmptyState::addShareSymbol);
    // Made without a text, which depends on the selected group and is set by refresh.
    second_ = new QPushButton(this);
    second_->setObjectName(QStringLiteral("emptyStateSecondAction"));
    buttons->addWidget(addShare_);
    buttons->addWidget(second_);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addStretch(1);

    connect(addShare_, &QPushButton::clicked, this, [this] {
        ToolbarActions::addShare(window_.state(), selectedGroup(window_.state(), window_.input()));
    });
    connect(second_, &QPushButton::clicked, this, [this] { runSecondAction(); });
    connections_.push_back(window_.refreshed.connect([this] { refresh(); }));
    updateLook();
    // Fills in the texts for the time before the window's next refreshed signal.
    refresh();
}

LibraryEmptyStateView::~LibraryEmptyStateView() {
    // Drops the connections first, so that a refresh cannot reach labels that are being destroyed.
    connections_.clear();
}

void LibraryEmptyStateView::refresh() {
    content_ = LibraryEmptyState::make(window_.values().selectedGroup);
    title_->setText(qt(content_.label));
    description_->setText(qt(content_.description));
    second_->setText(qt(content_.secondTitle));
}

void LibraryEmptyStateView::runSecondAction() {
    // Decided as things stand now: the group may have gone since the last redraw.
    const LibraryEmptyState now =
        LibraryEmptyState::make(selectedGroup(window_.state(), window_.input()));
    // With no group selected any more, the click starts an import, even if the button was last
    // drawn for a group.
    switch (now.secondAction) {
        case LibraryEmptyStateAction::importLibrary:
            ToolbarActions::importLibrary(chooseFile_, window_.input().sharedModel(),
                                          window_.sharedState(), window_.executor());
            return;
        case LibraryEmptyStateAction::editGroup:
            // make sets a group whenever it chooses editGroup; the test keeps the dereference
            // valid should that rule change.
            if (now.group) ToolbarActions::editGroup(window_.state(), *now.group);
            return;
    }
}

void LibraryEmptyStateView::updateLook() {
    const QColor secondary = secondaryLabel(palette());
    // The colour is painted into the pixmap, so the symbol has to be drawn again when the palette
    // changes.
    symbol_->setPixmap(SymbolIcon::icon(LibraryEmptyState::symbol, secondary, 40).pixmap(40, 40));
    QPalette descriptionPalette = description_->palette();
    descriptionPalette.setColor(QPalette::WindowText, secondary);
    description_->setPalette(descriptionPalette);
}

void LibraryEmptyStateView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) updateLook();
}

}  // namespace drivlet::ui
