#include "app/settings/qt/settings_window.hpp"

#include <QButtonGroup>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/settings/qt/login_settings_view.hpp"
#include "app/smb/qt/smb_settings_view.hpp"
#include "model/app_model.hpp"
#include "ui/common/qt/drivlet_palette.hpp"
#include "ui/common/qt/form_wheel.hpp"
#include "ui/common/qt/symbol_icon.hpp"
#include "ui/common/qt/window_placement.hpp"
#include "ui/helper/qt/caption_label.hpp"
#include "ui/helper/qt/mount_folder_helper_settings_view.hpp"

namespace drivlet {

namespace {

struct Segment {
    const char* title;
    const char* value;
};
constexpr Segment kSegments[] = {{"System", "system"}, {"Light", "light"}, {"Dark", "dark"}};

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QIcon tabIcon(std::string_view symbol, const QWidget* window) {
    if (!ui::SymbolIcon::knows(symbol)) return {};
    return ui::SymbolIcon::icon(symbol, window->palette().color(QPalette::WindowText));
}

}  // namespace

std::string updateCaption(const UpdateController& updater) {
    if (*updater.message) return **updater.message;
    // clang-format off
    if (*updater.isAvailable) return "Updates start only when no share operations are running. A downloaded update finishes installing when Drivlet relaunches or quits.";
    // clang-format on
    return "Signed automatic updates are being prepared.";
}

SettingsWindow::SettingsWindow(std::shared_ptr<AppModel> model, MainExecutor& executor,
                               UpdateController& updater,
                               std::shared_ptr<platform::UserDefaults> defaults, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      executor_(executor),
      updater_(updater),
      defaults_(std::move(defaults)) {
    setObjectName("settings");
    setWindowTitle("Drivlet Settings");
    ui::applyDrivletAccent(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("settingsTabs");
    tabs_->setFixedSize(contentWidth, contentHeight);
    // The pages lie on the window itself, not on a pane of a tint of its own: their captions
    // take their colour from the window's palette and must read on what they lie on.
    tabs_->setDocumentMode(true);
    layout->addWidget(tabs_, 0, Qt::AlignCenter);

    tabs_->addTab(makeGeneral(), "General");
    tabs_->addTab(new SMBSettingsView(model_->preferences, executor_), "Advanced · SMB");
    tabs_->addTab(makeUpdates(), "Updates");
    drawTabIcons();
    // The wheel over a choice the user has not clicked into leaves its value alone, as in
    // every other form of the application.
    ui::scrollFormOnWheelOverControls(tabs_);
    setFixedSize(sizeHint());
    // Opens over the window the user came from, inside the screen, and never past its edge.
    ui::keepOnScreen(this, ui::Placement::window);

    // Another window's write of the appearance reaches this one too; writes may come from any
    // thread, so the window reads the key again on its own.
    subscriptions_.push_back(defaults_->changed.connect([this](const std::string& key) {
        if (key == appearanceKey) post(&SettingsWindow::showAppearance);
    }));
    subscriptions_.push_back(
        updater_.isAvailable.subscribe([this](bool) { post(&SettingsWindow::redrawUpdates); }));
    subscriptions_.push_back(
        updater_.message.subscribe([this](const auto&) { post(&SettingsWindow::redrawUpdates); }));
    showAppearance();
    redrawUpdates();
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The symbols are drawn in the text colour of the current appearance.
    if (event->type() == QEvent::PaletteChange && tabs_ != nullptr) drawTabIcons();
}

void SettingsWindow::keyPressEvent(QKeyEvent* event) {
    // Escape closes the window, as it closes the desktop's own settings windows and a dialog.
    // It arrives here only when no control of the window took it, and never while a drop-down
    // list is open (the list is a window of its own, which the key closes first).
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingsWindow::drawTabIcons() {
    const char* symbols[] = {"gearshape", "network", "arrow.clockwise"};
    for (int tab = 0; tab < tabs_->count(); ++tab)
        tabs_->setTabIcon(tab, tabIcon(symbols[tab], this));
}

void SettingsWindow::post(void (SettingsWindow::*redraw)()) {
    executor_.post([this, redraw, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.expired()) (this->*redraw)();
    });
}

std::string SettingsWindow::appearance() const {
    return defaults_->stringForKey(appearanceKey).value_or("system");
}

QWidget* SettingsWindow::makeGeneral() {
    auto* page = new QWidget;
    page->setObjectName("generalTab");
    auto* column = new QVBoxLayout(page);
    column->setSpacing(10);

    auto* appearanceRow = new QHBoxLayout;
    auto* label = new QLabel("Appearance", page);
    appearanceRow->addWidget(label);
    appearanceRow->addStretch(1);
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    appearanceChoice_ = new QButtonGroup(page);
    for (const Segment& segment : kSegments) {
        auto* button = new QToolButton(page);
        button->setText(segment.title);
        button->setObjectName(QStringLiteral("appearance.") + segment.value);
        button->setCheckable(true);
        ui::showChosenSegment(button);
        button->setProperty("value", QString(segment.value));
        appearanceChoice_->addButton(button);
        segments->addWidget(button);
    }
    appearanceRow->addLayout(segments);
    connect(appearanceChoice_, &QButtonGroup::buttonClicked, this, [this](QAbstractButton* b) {
        defaults_->setString(appearanceKey, b->property("value").toString().toStdString());
        showAppearance();
    });
    column->addLayout(appearanceRow);
    column->addWidget(divider(page));

    if (model_->login) {
        column->addWidget(new LoginSettingsView(model_->login, executor_, page));
        column->addWidget(divider(page));
    }
    column->addWidget(
        new ui::MountFolderHelperSettingsView(model_->mountFolderHelper, executor_, page));
    column->addWidget(divider(page));

    // Callout size in the secondary colour, which follows the window's appearance.
    auto* note = new ui::CaptionLabel(ui::CaptionLabel::Style::hint, page);
    note->setObjectName("closingNote");
    note->setText("Drivlet keeps running in the system tray when you close its window.");
    QFont callout = page->font();
    callout.setPointSizeF(std::max<qreal>(callout.pointSizeF() - 1, 7));
    note->setFont(callout);
    column->addWidget(note);
    column->addStretch(1);
    return page;
}

QWidget* SettingsWindow::makeUpdates() {
    auto* page = new QWidget;
    page->setObjectName("updatesTab");
    auto* column = new QVBoxLayout(page);
    auto* row = new QHBoxLayout;
    checkForUpdates_ = new QPushButton("Check for Updates…", page);
    checkForUpdates_->setObjectName("checkForUpdates");
    updateCaption_ = new ui::CaptionLabel(ui::CaptionLabel::Style::hint, page);
    updateCaption_->setObjectName("updateCaption");
    row->addWidget(checkForUpdates_, 0, Qt::AlignVCenter);
    row->addWidget(updateCaption_, 1, Qt::AlignVCenter);
    column->addLayout(row);
    column->addStretch(1);
    connect(checkForUpdates_, &QPushButton::clicked, this, [this] { updater_.checkForUpdates(); });
    return page;
}

void SettingsWindow::showAppearance() {
    const std::string value = appearance();
    // A stored value outside the three segments checks none of them.
    appearanceChoice_->setExclusive(false);
    for (QAbstractButton* button : appearanceChoice_->buttons())
        button->setChecked(button->property("value").toString().toStdString() == value);
    appearanceChoice_->setExclusive(true);
    ui::applyAppearance(this, value);
}

void SettingsWindow::redrawUpdates() {
    checkForUpdates_->setEnabled(*updater_.isAvailable);
    updateCaption_->setText(QString::fromStdString(updateCaption(updater_)));
}

}  // namespace drivlet
