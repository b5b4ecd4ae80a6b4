/*
 * Builds the form once, then redraws it from the model's state. The first showing creates the
 * model and subscribes to four of its published fields; each showing starts a load, which hiding
 * cancels. A change in one of those fields posts a refresh on the executor, which copies the draft
 * into the pickers and the presentation into labels and buttons. In the other direction a picker's
 * choice is written to the draft, and the buttons start model tasks. Until the first showing
 * model_ is null, so the handlers and refresh() test it.
 */
#include "app/smb/qt/smb_settings_view.hpp"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>
#include <utility>

#include "app/smb/smb_settings_model.hpp"
#include "base/error.hpp"
#include "platform/places/app_paths.hpp"

namespace drivlet {

namespace {

using Choice = SMBPreferenceChoice;

QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A plain-text label (names in files must never be read as markup) that wraps.
QLabel* textLabel(const char* text, const char* name, bool callout) {
    // Made without a parent; the layout it is added to hands it to the section's widget, which
    // then owns it.
    auto* label = new QLabel(QString::fromUtf8(text));
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    if (callout) {
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() * 0.92);
        label->setFont(font);
    }
    return label;
}

QComboBox* picker(const char* name, const char* system, const char* enabled, const char* disabled) {
    auto* box = new QComboBox;
    box->setObjectName(name);
    // The enum value travels as item data, so select() and selected() do not depend on the order
    // of the items. The item added first becomes current, which leaves a fresh picker on the
    // system choice.
    box->addItem(QString::fromUtf8(system), static_cast<int>(Choice::system));
    box->addItem(QString::fromUtf8(enabled), static_cast<int>(Choice::enabled));
    box->addItem(QString::fromUtf8(disabled), static_cast<int>(Choice::disabled));
    return box;
}

void select(QComboBox* box, Choice choice) {
    // Without the blocker the new index would reach draftChosen() in the middle of refresh():
    // multichannel_ would be up to date, preferWired_ would not, and the old wired choice would
    // overwrite the new one in the draft.
    const QSignalBlocker blocker(box);
    box->setCurrentIndex(box->findData(static_cast<int>(choice)));
}

Choice selected(const QComboBox* box) {
    return static_cast<Choice>(box->currentData().toInt());
}

// Where the settings go: the store's file, or (in a session without a store) the file the live
// store would use.
std::string introductionText(const SMBPreferencesStore* store) {
    std::optional<std::string> home;
    std::string userFile;
    try {
        home = app_paths::homeFolder();
        userFile =
            store ? store->userURL() : app_paths::configFile(app_paths::smbConfigurationFileName);
    } catch (const Error&) {
        // When homeFolder() throws, the assignment of userFile is skipped too, so the store's path
        // is fetched here. Without a store it stays empty.
        if (store) userFile = store->userURL();
    }
    return smbSettingsLocationText(userFile, home);
}

}  // namespace

SMBSettingsView::SMBSettingsView(std::shared_ptr<SMBPreferencesStore> store, MainExecutor& executor,
                                 QWidget* parent)
    : QWidget(parent), store_(std::move(store)), executor_(executor) {
    auto* section = new QGroupBox(QString::fromUtf8("Advanced · SMB"));
    auto* rows = new QVBoxLayout(section);

    // The editor keeps this account's SMB client file as it is; the SMB tools of this system
    // (smbclient for listings and tests, rclone for mounts) never read that file.
    rows->addWidget(textLabel(introductionText(store_.get()).c_str(), "introduction", false));

    multichannel_ = picker("multichannelPicker", "Use system defaults", "Enabled", "Disabled");
    preferWired_ = picker("networkPreferencePicker", "Use system defaults", "Prefer wired",
                          "No wired preference");
    auto* pickers = new QFormLayout;
    pickers->addRow(QStringLiteral("Multichannel"), multichannel_);
    pickers->addRow(QStringLiteral("Network preference"), preferWired_);
    rows->addLayout(pickers);

    rows->addWidget(
        textLabel("Prefer wired keeps Wi-Fi available for failover while Multichannel is enabled.",
                  "wiredExplanation", true));
    sourceLine_ = textLabel("", "sourceLine", true);
    rows->addWidget(sourceLine_);
    overrideNote_ =
        textLabel("A system or server-specific setting may override these account defaults.",
                  "overrideNote", true);
    rows->addWidget(overrideNote_);
    rows->addWidget(
        textLabel("The SMB tools this system uses (smbclient and rclone) do not read "
                  "these settings, so changing them has no effect yet.",
                  "takesEffect", true));

    errorRow_ = new QWidget;
    errorRow_->setObjectName("errorRow");
    auto* errorLayout = new QHBoxLayout(errorRow_);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel;
    const int iconSize = style()->pixelMetric(QStyle::PM_SmallIconSize);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(iconSize));
    errorText_ = new QLabel;
    errorText_->setObjectName("errorText");
    errorText_->setTextFormat(Qt::PlainText);
    errorText_->setWordWrap(true);
    // The label draws its text in the WindowText role; changing its own copy of the palette leaves
    // the rest of the form as it is.
    QPalette orange = errorText_->palette();
    orange.setColor(QPalette::WindowText, QColor(0xD9, 0x73, 0x0D));
    errorText_->setPalette(orange);
    reload_ = new QPushButton(QStringLiteral("Reload"));
    reload_->setObjectName("reloadButton");
    errorLayout->addWidget(icon, 0, Qt::AlignTop);
    errorLayout->addWidget(errorText_, 1);
    errorLayout->addWidget(reload_, 0, Qt::AlignVCenter);
    rows->addWidget(errorRow_);

    apply_ = new QPushButton(QStringLiteral("Apply"));
    apply_->setObjectName("applyButton");
    restore_ = new QPushButton(QStringLiteral("Restore previous settings"));
    restore_->setObjectName("restoreButton");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(apply_, 0, Qt::AlignVCenter);
    buttons->addWidget(restore_, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    rows->addLayout(buttons);

    auto* outer = new QVBoxLayout(this);
    outer->addWidget(section);
    outer->addStretch(1);

    // Connected after the pickers are filled, because the first addItem() already moves the index
    // from -1 to 0.
    connect(multichannel_, &QComboBox::currentIndexChanged, this, [this] { draftChosen(); });
    connect(preferWired_, &QComboBox::currentIndexChanged, this, [this] { draftChosen(); });
    // Each press starts its own main-thread task and returns at once.
    connect(apply_, &QPushButton::clicked, this, [this] {
        if (model_) spawn(executor_, model_->apply());
    });
    connect(restore_, &QPushButton::clicked, this, [this] {
        if (model_) spawn(executor_, model_->restorePrevious());
    });
    connect(reload_, &QPushButton::clicked, this, [this] {
        if (model_) spawn(executor_, model_->load());
    });

    // model_ is still null, so this applies a default presentation and leaves the pickers on their
    // first item.
    refresh();
}

// A posted refresh may still be queued when the view goes. It holds alive_ weakly and also tests
// the flag, so it returns before touching any member.
SMBSettingsView::~SMBSettingsView() {
    *alive_ = false;
    showingLoad_.cancel();
}

void SMBSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Later showings reuse the model and its subscriptions; subscribing again would only repeat
    // the notifications.
    if (!model_) {
        model_ = SMBSettingsModel::create(store_);
        auto changed = [this](const auto&) { scheduleRefresh(); };
        subscriptions_.push_back(model_->snapshot.subscribe(changed));
        subscriptions_.push_back(model_->draft.subscribe(changed));
        subscriptions_.push_back(model_->error.subscribe(changed));
        subscriptions_.push_back(model_->isWorking.subscribe(changed));
        refresh();
    }
    // Every showing reads the configuration again; the load belongs to this showing.
    showingLoad_.cancel();
    showingLoad_ = spawn(executor_, model_->load());
}

void SMBSettingsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    showingLoad_.cancel();
}

// Published fields announce a change before storing it: redraw once, after the changes.
void SMBSettingsView::scheduleRefresh() {
    // If draft and error both change before the executor gets to the posted task, the second call
    // returns here and one redraw shows both.
    if (refreshPosted_) return;
    refreshPosted_ = true;
    executor_.post([this, alive = std::weak_ptr<bool>(alive_)] {
        auto stillAlive = alive.lock();
        if (!stillAlive || !*stillAlive) return;
        // Cleared before the redraw, so that a change announced during refresh() posts another one
        // instead of being dropped.
        refreshPosted_ = false;
        refresh();
    });
}

void SMBSettingsView::refresh() {
    const SMBSettingsPresentation shown =
        model_ ? model_->presentation() : SMBSettingsPresentation{};
    if (model_) {
        select(multichannel_, model_->draft->multichannel);
        select(preferWired_, model_->draft->preferWired);
    }
    sourceLine_->setText(qt(shown.sourceLine.value_or("")));
    sourceLine_->setVisible(shown.sourceLine.has_value());
    overrideNote_->setVisible(shown.sourceLine.has_value() && shown.showsOverrideNote);
    errorText_->setText(qt(shown.errorText.value_or("")));
    errorRow_->setVisible(shown.errorText.has_value());
    apply_->setEnabled(shown.applyEnabled);
    restore_->setEnabled(shown.restoreEnabled);
}

void SMBSettingsView::draftChosen() {
    if (!model_) return;
    // The draft is replaced as a pair, so both pickers are read even though one changed. Its
    // announcement comes back through scheduleRefresh(), which brings the buttons in line with the
    // new draft.
    model_->draft.set({selected(multichannel_), selected(preferWired_)});
}

}  // namespace drivlet
