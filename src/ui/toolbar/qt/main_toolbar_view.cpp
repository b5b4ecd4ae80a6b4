/*
 * Builds the toolbar's buttons and menus once and afterwards updates them in place. refresh
 * computes a ToolbarContent from the window's state and input and copies its titles, help texts,
 * enabled flags and check marks into the existing actions. It runs after each refresh of the
 * window, before a menu opens and after a picker choice. User actions go the other way, through
 * ToolbarActions or straight into the window's state. Icons depend on the palette alone and are
 * remade apart from the content.
 */
#include "ui/toolbar/qt/main_toolbar_view.hpp"

#include <QAction>
#include <QActionGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include "ui/common/qt/drivlet_palette.hpp"
#include "ui/common/qt/symbol_icon.hpp"
#include "ui/main/qt/main_window_view.hpp"
#include "ui/toolbar/qt/plain_tool_tip.hpp"
#include "ui/toolbar/toolbar_actions.hpp"

namespace drivlet::ui {

namespace {

// Passes the length along, as a string_view need not end in a null character.
QString toolbarText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QMenu* makeMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    // Menus take the window's light or dark palette only when asked to.
    menu->setAttribute(Qt::WA_WindowPropagation);
    return menu;
}

// An inline picker's options as checkable items under a disabled title item. The options carry
// no icon: the style draws a checked item that has one as a pressed icon, without a check mark.
// They form one exclusive group, which the style marks with a single radio mark, as the
// desktop marks one choice among several (check boxes would say each can be on by itself).
std::vector<QAction*> addPicker(QMenu* menu, const InlinePicker& picker) {
    auto* title = menu->addAction(toolbarText(picker.title));
    title->setEnabled(false);
    auto* group = new QActionGroup(menu);
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    std::vector<QAction*> options;
    for (const auto& option : picker.options) {
        auto* action = menu->addAction(toolbarText(option.title));
        action->setCheckable(true);
        group->addAction(action);
        // The raw value travels with the action, so the handler can store it without knowing the
        // option's position or title.
        action->setData(toolbarText(option.value));
        options.push_back(action);
    }
    return options;
}

// Pairs actions and options by position, so a picker must list its options in the order addPicker
// saw them; the shorter list ends the loop. setChecked emits toggled but not triggered, so showing
// a state does not run the handlers that store a choice.
void showPicker(const std::vector<QAction*>& actions, const InlinePicker& picker) {
    for (std::size_t i = 0; i < actions.size() && i < picker.options.size(); ++i)
        actions[i]->setChecked(picker.options[i].checked);
}

}  // namespace

MainToolbarView::MainToolbarView(MainWindowView& window, std::function<void()> openSettings,
                                 ImportFileChooser chooseFile, QWidget* parent)
    : QWidget(parent),
      window_(window),
      openSettings_(std::move(openSettings)),
      chooseFile_(std::move(chooseFile)) {
    setObjectName(QStringLiteral("mainToolbarEntries"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);

    // The action holds the shortcut, text, help and enabled state, and the button mirrors it as
    // its default action. Disabling the action therefore turns off the click and Ctrl+Shift+M
    // together.
    bulkMountAction_ = new QAction(this);
    bulkMountAction_->setObjectName(QStringLiteral("bulkMountAction"));
    bulkMountAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M));
    bulkMountAction_->setShortcutContext(Qt::WindowShortcut);
    bulkMount_ = new QToolButton(this);
    bulkMount_->setObjectName(QStringLiteral("bulkMountButton"));
    bulkMount_->setDefaultAction(bulkMountAction_);
    bulkMount_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bulkMount_->setAutoRaise(true);
    connect(bulkMountAction_, &QAction::triggered, this, [this] {
        // Model, state and input are fetched at the time of the click, not when the toolbar is
        // built.
        ToolbarActions::mountAll(window_.model(), window_.state(), window_.input());
    });
    // Noted here without drawing anything; updateIcons goes through this list to give each action
    // its icon.
    symbols_.emplace_back(bulkMountAction_, "externaldrive.badge.plus");
    row->addWidget(bulkMount_);

    addShare_ = new QPushButton(toolbarText(ToolbarContent::addShareTitle), this);
    addShare_->setObjectName(QStringLiteral("addShareButton"));
    addShare_->setToolTip(toolbarText(ToolbarContent::addShareTitle));
    applyDrivletPrimaryAction(addShare_, "plus");
    // A push button has no default action as a tool button has, so the Ctrl+N shortcut needs an
    // action of its own, attached to the button. Both are connected to the same lambda and so do
    // the same thing.
    addShareAction_ = new QAction(toolbarText(ToolbarContent::addShareTitle), addShare_);
    addShareAction_->setObjectName(QStringLiteral("addShareAction"));
    addShareAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    addShareAction_->setShortcutContext(Qt::WindowShortcut);
    addShare_->addAction(addShareAction_);
    const auto addShare = [this] {
        // The selected group is worked out at the click, so the new share's editor starts from the
        // current selection.
        ToolbarActions::addShare(window_.state(), selectedGroup(window_.state(), window_.input()));
    };
    connect(addShare_, &QPushButton::clicked, this, addShare);
    connect(addShareAction_, &QAction::triggered, this, addShare);
    row->addWidget(addShare_);

    appearance_ = new QToolButton(this);
    appearance_->setObjectName(QStringLiteral("appearanceMenuButton"));
    appearance_->setText(toolbarText(ToolbarContent::appearanceTitle));
    appearance_->setAccessibleName(toolbarText(ToolbarContent::appearanceTitle));
    appearance_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The button has no action of its own: a press opens the menu at once.
    appearance_->setPopupMode(QToolButton::InstantPopup);
    appearance_->setAutoRaise(true);
    appearanceMenu_ = makeMenu(appearance_);
    appearanceMenu_->setObjectName(QStringLiteral("appearanceMenu"));
    // Built here for the titles and values; the check marks are set by showPicker at each refresh.
    appearanceOptions_ = addPicker(appearanceMenu_, appearancePicker(""));
    appearanceMenu_->addSeparator();
    rowSpacingOptions_ = addPicker(appearanceMenu_, rowSpacingPicker(""));
    for (QAction* action : appearanceOptions_) {
        // Connected to triggered, which comes from a user's choice and not from setChecked, so the
        // refresh below cannot lead back here.
        connect(action, &QAction::triggered, this, [this, action] {
            window_.state().appearance.set(action->data().toString().toStdString());
            // Shows the new choice at once, without waiting for the window's refreshed signal.
            refresh();
        });
    }
    for (QAction* action : rowSpacingOptions_) {
        connect(action, &QAction::triggered, this, [this, action] {
            window_.state().rowDensityRawValue.set(action->data().toString().toStdString());
            refresh();
        });
    }
    appearance_->setMenu(appearanceMenu_);
    row->addWidget(appearance_);

    more_ = new QToolButton(this);
    more_->setObjectName(QStringLiteral("moreActionsButton"));
    more_->setText(toolbarText(ToolbarContent::moreTitle));
    more_->setAccessibleName(toolbarText(ToolbarContent::moreTitle));
    more_->setToolTip(toolbarText(ToolbarContent::moreHelp));
    more_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    more_->setPopupMode(QToolButton::InstantPopup);
    more_->setAutoRaise(true);
    moreMenu_ = makeMenu(more_);
    moreMenu_->setObjectName(QStringLiteral("moreActionsMenu"));
    // Supplies the fixed part of the menu: order, titles, symbols and dividers. The enabled flags
    // follow from refresh.
    for (const auto& item : moreActionsItems({})) {
        if (item.dividerBefore) moreMenu_->addSeparator();
        auto* action = moreMenu_->addAction(toolbarText(item.title));
        // A copy for the lambda, which outlives the loop and the list it runs over.
        const MoreAction which = item.action;
        connect(action, &QAction::triggered, this, [this, which] { runMoreAction(which); });
        // Lets refresh find the menu entry by what it does.
        moreActions_.emplace_back(item.action, action);
        symbols_.emplace_back(action, item.symbol);
    }
    more_->setMenu(moreMenu_);
    row->addWidget(more_);

    // An open menu shows what holds now, and changes in place while it stays open.
    connect(appearanceMenu_, &QMenu::aboutToShow, this, [this] { refresh(); });
    connect(moreMenu_, &QMenu::aboutToShow, this, [this] { refresh(); });
    connections_.push_back(window_.refreshed.connect([this] { refresh(); }));
    // Has to come after the actions are made, since it draws icons for the entries collected in
    // symbols_.
    updateIcons();
    refresh();
}

MainToolbarView::~MainToolbarView() {
    // Drops the connections before the rest of the view is torn down, so that a refresh cannot
    // reach actions that are going away.
    connections_.clear();
}

// Relies on every button, menu and action being made already, which is why the constructor calls
// it last.
void MainToolbarView::refresh() {
    content_ = ToolbarContent::make(window_.state(), window_.input(),
                                    ui::bulkMountAction(window_.state(), window_.input()));
    // Text, help and enabled state go to the action; its button takes them over.
    bulkMountAction_->setText(toolbarText(content_.bulkMountTitle));
    bulkMountAction_->setToolTip(plainToolTip(content_.bulkMountHelp));
    bulkMountAction_->setEnabled(content_.bulkMountEnabled);

    appearance_->setToolTip(plainToolTip(content_.appearanceHelp));
    showPicker(appearanceOptions_, content_.appearance);
    showPicker(rowSpacingOptions_, content_.rowSpacing);

    // Matched by the action's kind and not by position, so the order of the new list does not
    // matter; an entry without a match keeps its state.
    for (const auto& item : content_.moreActions) {
        for (const auto& [which, action] : moreActions_)
            if (which == item.action) action->setEnabled(item.enabled);
    }
}

void MainToolbarView::runMoreAction(MoreAction action) {
    switch (action) {
        case MoreAction::addGroup:
            ToolbarActions::addGroup(window_.input().sharedModel(), window_.sharedState());
            return;
        case MoreAction::exportLibrary:
            ToolbarActions::exportLibrary(window_.state());
            return;
        case MoreAction::importLibrary:
            // Checked again: the item may have been chosen just before an operation began.
            if (!window_.input().activeIdentities().empty()) return;
            ToolbarActions::importLibrary(chooseFile_, window_.input().sharedModel(),
                                          window_.sharedState(), window_.executor());
            return;
        case MoreAction::refreshMountStatus:
            ToolbarActions::refreshMountStatus(window_.input().sharedModel());
            return;
        case MoreAction::openSettings:
            // An empty std::function would throw when called, so without a handler the entry does
            // nothing.
            if (openSettings_) openSettings_();
            return;
    }
}

void MainToolbarView::updateIcons() {
    const QColor text = palette().color(QPalette::ButtonText);
    // A disabled entry's symbol is dimmed as its label is, by the window's own palette.
    const QColor dimmed = palette().color(QPalette::Disabled, QPalette::ButtonText);
    // These icons carry a normal and a dimmed colour, because refresh can disable their actions.
    for (const auto& [action, symbol] : symbols_)
        action->setIcon(SymbolIcon::icon(symbol, text, dimmed));
    // These two buttons open menus and are not disabled by refresh, so one colour is enough.
    appearance_->setIcon(SymbolIcon::icon("circle.lefthalf.filled", text));
    more_->setIcon(SymbolIcon::icon("ellipsis", text));
}

void MainToolbarView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The icons were drawn in the old palette's colours. Setting new ones leaves this widget's
    // palette alone, so no further palette change follows from it.
    if (event->type() == QEvent::PaletteChange) updateIcons();
}

}  // namespace drivlet::ui
