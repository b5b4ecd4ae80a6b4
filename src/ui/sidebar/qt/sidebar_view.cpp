#include "ui/sidebar/qt/sidebar_view.hpp"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/common/qt/drivlet_palette.hpp"
#include "ui/common/qt/symbol_icon.hpp"
#include "ui/main/qt/main_window_view.hpp"
#include "ui/main/qt/share_drag_mime.hpp"
#include "ui/main/share_group_drag_item.hpp"
#include "ui/sidebar/qt/count_badge.hpp"

namespace drivlet::ui {

namespace {

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

QLabel* plainLabel(const QString& value, QWidget* parent) {
    auto* label = new QLabel(value, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QToolButton* plainButton(const QString& title, std::string_view symbol, const QColor& accent,
                         QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setText(QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")));
    button->setIcon(SymbolIcon::icon(symbol, accent));
    button->setToolButtonStyle(title.isEmpty() ? Qt::ToolButtonIconOnly
                                               : Qt::ToolButtonTextBesideIcon);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

SidebarList::SidebarList(QWidget* parent) : QListWidget(parent) {
    setAcceptDrops(true);
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DropOnly);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setFrameShape(QFrame::NoFrame);
}

void SidebarList::dragEnterEvent(QDragEnterEvent* event) {
    dragMoveEvent(event);
}

void SidebarList::dragMoveEvent(QDragMoveEvent* event) {
    const auto group = groupAt ? groupAt(event->position().toPoint()) : std::nullopt;
    if (hovered_ && hovered_ != group && setDropTarget) setDropTarget(false, *hovered_);
    hovered_ = group;
    if (!group ||
        !event->mimeData()->hasFormat(text(std::string(ShareGroupDragItem::contentType)))) {
        event->ignore();
        return;
    }
    if (setDropTarget) setDropTarget(true, *group);
    event->acceptProposedAction();
}

void SidebarList::dragLeaveEvent(QDragLeaveEvent* event) {
    if (hovered_ && setDropTarget) setDropTarget(false, *hovered_);
    hovered_.reset();
    event->accept();
}

void SidebarList::dropEvent(QDropEvent* event) {
    const auto group = groupAt ? groupAt(event->position().toPoint()) : std::nullopt;
    if (hovered_ && setDropTarget) setDropTarget(false, *hovered_);
    hovered_.reset();
    const bool taken = group && drop && drop(event->mimeData(), *group);
    if (taken) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

SidebarView::SidebarView(MainWindowView& window, MainExecutor& executor,
                         std::function<void()> openSettings, QWidget* parent)
    : QWidget(parent),
      window_(window),
      actions_(window.input().sharedModel(), window.sharedState(), executor) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 12, 20, 22);
    headerRow->setSpacing(11);
    auto* icon = new QLabel(header);
    const QIcon appIcon = QIcon::fromTheme(QStringLiteral("drivlet"));
    icon->setPixmap(appIcon.isNull()
                        ? SymbolIcon::icon("externaldrive", drivletAccent(this), 26).pixmap(30, 30)
                        : appIcon.pixmap(30, 30));
    icon->setFixedSize(30, 30);
    headerRow->addWidget(icon);
    auto* title = plainLabel(QStringLiteral("Drivlet"), header);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    headerRow->addWidget(title);
    headerRow->addStretch(1);
    layout->addWidget(header);

    list_ = new SidebarList(this);
    layout->addWidget(list_, 1);
    list_->groupAt = [this](const QPoint& point) -> std::optional<Uuid> {
        const int row = list_->row(list_->itemAt(point));
        if (row < 0 || row >= static_cast<int>(rowScopes_.size()) || !rowScopes_[row] ||
            rowScopes_[row]->kind() != ShareScope::Kind::group)
            return std::nullopt;
        return rowScopes_[row]->groupID();
    };
    list_->setDropTarget = [this](bool hovering, const Uuid& id) {
        actions_.setDropTarget(hovering, id);
    };
    list_->drop = [this](const QMimeData* data, const Uuid& id) {
        const auto group = groupNamed(id);
        return group && actions_.acceptDroppedShare(acceptedShareDrop(data), *group);
    };
    QObject::connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (rebuilding_ || row < 0 || row >= static_cast<int>(rowScopes_.size()) ||
            !rowScopes_[row])
            return;
        if (window_.state().scope.value() != rowScopes_[row])
            window_.state().scope.set(rowScopes_[row]);
    });
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const auto group = list_->groupAt(at);
        if (!group) return;
        QMenu* menu = makeGroupMenu(*group, this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(list_->viewport()->mapToGlobal(at));
    });

    settings_ = plainButton(QStringLiteral("Settings"), "gearshape", drivletAccent(this), this);
    settings_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* settingsBox = new QWidget(this);
    auto* settingsRow = new QHBoxLayout(settingsBox);
    settingsRow->setContentsMargins(20, 20, 20, 20);
    settingsRow->addWidget(settings_);
    layout->addWidget(settingsBox);
    QObject::connect(settings_, &QAbstractButton::clicked, this, [openSettings] {
        if (openSettings) openSettings();
    });

    addGroup_ = nullptr;
    addAGroup_ = nullptr;
    connections_.push_back(window_.refreshed.connect([this] { refresh(); }));
    refresh();
}

std::optional<ShareGroup> SidebarView::groupNamed(const Uuid& id) const {
    for (const auto& group : window_.model().library.value().groups)
        if (group.id == id) return group;
    return std::nullopt;
}

int SidebarView::rowOfGroup(const Uuid& groupID) const {
    for (std::size_t row = 0; row < rowScopes_.size(); ++row)
        if (rowScopes_[row] == ShareScope::group(groupID)) return static_cast<int>(row);
    return -1;
}

QWidget* SidebarView::makeRow(const SidebarEntry& entry) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(9);
    // Only the selected entry's symbol is not accented. Its title and badge take the selected
    // foreground too: the window's own text colours do not read on the selection tint.
    const bool selected = !entry.accented;
    const QColor selectedText = palette().color(QPalette::HighlightedText);
    const QColor symbolColour = selected ? selectedText : drivletAccent(this);
    auto* icon = new QLabel(row);
    icon->setPixmap(SymbolIcon::icon(entry.symbol, symbolColour).pixmap(16, 16));
    layout->addWidget(icon);
    QLabel* title = plainLabel(text(entry.title), row);
    if (selected) {
        QPalette colours = title->palette();
        // A label over the list's base draws in Text.
        colours.setColor(QPalette::Text, selectedText);
        colours.setColor(QPalette::WindowText, selectedText);
        title->setPalette(colours);
    }
    layout->addWidget(title);
    layout->addStretch(1);
    layout->addSpacing(6);
    if (entry.count) {
        auto* badge = new CountBadge(text(*entry.count),
                                     selected ? selectedText : secondaryLabel(palette()), row);
        layout->addWidget(badge);
    }
    if (entry.showsShareAdded) {
        auto* mark = new QLabel(row);
        mark->setObjectName(QStringLiteral("shareAddedMark"));
        mark->setPixmap(
            SymbolIcon::icon("checkmark.circle.fill", QColor(52, 199, 89)).pixmap(16, 16));
        mark->setAccessibleName(QStringLiteral("Share added"));
        layout->addWidget(mark);
    }
    if (entry.groupID) {
        row->setObjectName(QStringLiteral("groupRow"));
        if (entry.targeted) {
            QColor fill = drivletAccent(this);
            fill.setAlphaF(0.16);
            row->setStyleSheet(
                QStringLiteral("QWidget#groupRow { background: %1; border-radius: 8px; }")
                    .arg(fill.name(QColor::HexArgb)));
        }
    }
    row->setToolTip(Qt::convertFromPlainText(text(entry.title)));
    row->setAccessibleName(text(entry.title));
    return row;
}

void SidebarView::refresh() {
    SidebarContent content = SidebarContent::make(
        window_.model(), window_.state(),
        [](std::size_t n) { return QLocale().toString(static_cast<qulonglong>(n)).toStdString(); });
    // The window refreshes for any change of the model or its state; most leave the entries as
    // they are, and rebuilding some hundred row widgets each time is what would cost.
    const QPalette colours = palette();  // its current group follows the window's activation
    if (builtPalette_ && *builtPalette_ == colours &&
        builtPalette_->currentColorGroup() == colours.currentColorGroup() && content == content_) {
        selectCurrentScope();
        return;
    }
    content_ = std::move(content);
    builtPalette_ = colours;
    rebuilding_ = true;
    list_->clear();
    rowScopes_.clear();
    const auto addHeader = [this](QWidget* widget) {
        auto* item = new QListWidgetItem(list_);
        item->setFlags(Qt::NoItemFlags);
        item->setSizeHint(widget->sizeHint());
        list_->setItemWidget(item, widget);
        rowScopes_.push_back(std::nullopt);
    };
    const auto addEntry = [this](const SidebarEntry& entry) {
        auto* item = new QListWidgetItem(list_);
        QWidget* row = makeRow(entry);
        item->setSizeHint(row->sizeHint());
        item->setToolTip(Qt::convertFromPlainText(text(entry.title)));
        list_->setItemWidget(item, row);
        rowScopes_.push_back(entry.scope);
    };

    // The section headers start where the entries' symbols do, not at the list's edge.
    QLabel* libraryHeader = plainLabel(QStringLiteral("Library"), nullptr);
    libraryHeader->setContentsMargins(6, 0, 6, 0);
    addHeader(libraryHeader);
    for (const auto& entry : content_.libraryEntries) addEntry(entry);

    groupsHeader_ = new QWidget;
    auto* groupsRow = new QHBoxLayout(groupsHeader_);
    groupsRow->setContentsMargins(6, 8, 6, 0);
    groupsRow->addWidget(plainLabel(QStringLiteral("Groups"), groupsHeader_));
    groupsRow->addStretch(1);
    auto* add = plainButton(QString(), "plus", drivletAccent(this), groupsHeader_);
    add->setToolTip(QStringLiteral("Add Group"));
    add->setAccessibleName(QStringLiteral("Add Group"));
    QObject::connect(add, &QAbstractButton::clicked, this, [this] { actions_.addGroup(); });
    groupsRow->addWidget(add);
    addGroup_ = add;
    addHeader(groupsHeader_);

    for (const auto& entry : content_.groupEntries) addEntry(entry);
    addAGroup_ = nullptr;
    if (content_.showsAddGroupButton) {
        auto* button = plainButton(QStringLiteral("Add a group"), "folder.badge.plus",
                                   drivletAccent(this), nullptr);
        QPalette accented = button->palette();
        accented.setColor(QPalette::ButtonText, drivletAccent(this));
        button->setPalette(accented);
        QObject::connect(button, &QAbstractButton::clicked, this, [this] { actions_.addGroup(); });
        addAGroup_ = button;
        addHeader(button);
    }

    rebuilding_ = false;
    selectCurrentScope();
}

void SidebarView::selectCurrentScope() {
    rebuilding_ = true;
    const auto selected = window_.state().scope.value();
    int selectedRow = -1;
    for (std::size_t row = 0; row < rowScopes_.size(); ++row)
        if (rowScopes_[row] && rowScopes_[row] == selected) selectedRow = static_cast<int>(row);
    list_->setCurrentRow(selectedRow);
    if (selectedRow < 0) list_->clearSelection();
    rebuilding_ = false;
}

QMenu* SidebarView::makeGroupMenu(const Uuid& groupID, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setAttribute(Qt::WA_WindowPropagation);
    const auto group = groupNamed(groupID);
    if (!group) return menu;
    const auto state = GroupMenuState::make(window_.model(), *group);
    auto* mount = menu->addAction(QStringLiteral("Mount All"));
    mount->setEnabled(state.mountAllEnabled);
    QObject::connect(mount, &QAction::triggered, this,
                     [this, g = *group] { actions_.mountAll(g); });
    auto* unmount = menu->addAction(QStringLiteral("Unmount All"));
    unmount->setEnabled(state.unmountAllEnabled);
    QObject::connect(unmount, &QAction::triggered, this,
                     [this, g = *group] { actions_.unmountAll(g); });
    menu->addSeparator();
    auto* edit = menu->addAction(QStringLiteral("Edit…"));
    edit->setEnabled(state.editEnabled);
    QObject::connect(edit, &QAction::triggered, this,
                     [this, g = *group] { actions_.editGroup(g); });
    auto* remove = menu->addAction(QStringLiteral("Delete…"));
    remove->setEnabled(state.deleteEnabled);
    QObject::connect(remove, &QAction::triggered, this,
                     [this, g = *group] { actions_.deleteGroup(g); });
    return menu;
}

}  // namespace drivlet::ui
