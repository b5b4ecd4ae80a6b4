/*
 * Builds the share editor dialog and keeps its widgets in step with a ShareEditor state object.
 * User input reaches the state through the handlers in connectEdits; the state's changed signal
 * comes back to refresh, which writes the state into the widgets. The handlers listen to signals
 * that user actions raise, so a value written by refresh does not return as an edit. The
 * constructor has to build the sections before it connects and refreshes them, since both steps
 * use the widgets. A timer, focus changes and window activation ask the state to look at the
 * custom folder again.
 */
#include "ui/share/qt/share_editor_sheet.hpp"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "model/app_model.hpp"
#include "mount/routes/finder_name_support.hpp"
#include "ui/common/qt/drivlet_palette.hpp"
#include "ui/common/qt/form_wheel.hpp"
#include "ui/common/qt/info_control.hpp"
#include "ui/common/qt/symbol_icon.hpp"
#include "ui/share/qt/share_editor_folder_dialog.hpp"

namespace drivlet {

namespace {

// How often the custom location's folder is looked at again while the sheet shows.
constexpr int kFolderCheckMilliseconds = 1000;

// clang-format off
constexpr const char* passwordHelpTitle = "Password";
// /Volumes belongs to root here: only the installed copy's mount-folder helper makes folders in it.
constexpr const char* mountLocationHelp = "The default is /Volumes followed by this share’s Drivlet name; it works in the installed copy once Mount folder helper is turned on in Drivlet Settings. A custom location uses the exact path you choose: an existing empty folder you own, for example one in the Mounts folder of your home folder. Changes apply on the next mount and do not disconnect an existing volume.";
// buildOrganization picks between this text and the next one once, when it makes the info control;
// refresh does not exchange them later.
constexpr const char* finderNameHelp = "The file manager normally displays the server’s share name. Set a different volume name here, independently of the local path. Use Drivlet name copies the app name once. The volume name applies on the next mount; saving does not disconnect the current volume.";
constexpr const char* finderNameUnavailableHelp = "The file manager shows a mounted share under the name of its mount folder. This system cannot give an SMB mount a different volume name, so a share with a custom volume name cannot be mounted; turn the custom volume name off to mount the share normally.";
constexpr const char* finderNameUnavailableNote = "Not available on this system: it cannot set the volume name of an SMB mount.";
constexpr const char* reconnectHelp = "While Drivlet is open, it can reconnect this share after a network interruption. Unmounting in Drivlet pauses reconnection until you mount this share or choose Resume reconnection.";
constexpr const char* noSharesText = "No disk shares were advertised. Hidden shares can still be entered above.";
// clang-format on

const QColor systemRed(0xFF, 0x3B, 0x30);
// The middle tone: a ping without a reply, a test that did not find the share, and the note that
// volume names are unsupported. Red stands for the remaining failures.
const QColor systemOrange(0xFF, 0x95, 0x00);
const QColor systemGreen(0x34, 0xC7, 0x59);

// Reads the text as UTF-8, which is also what toStdString gives back in connectEdits, so names
// with accents survive the way to the state and back.
QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Names and sentences are shown as they are, never as markup.
QLabel* plainLabel(const QString& text = {}, QWidget* parent = nullptr) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Qt guesses whether a tooltip is markup. Escaping the text first keeps a name such as "<b>"
// literal, and the rich text that results lets a long sentence wrap instead of running on in one
// line.
QString plainToolTip(const std::string& text) {
    return Qt::convertFromPlainText(qs(text), Qt::WhiteSpaceNormal);
}

// "&" is a mnemonic in button and menu texts.
QString literalMnemonicText(const std::string& text) {
    // "R&D" becomes "R&&D", which Qt draws as "R&D"; undoubled, the "&" would vanish and underline
    // the D.
    return qs(text).replace(QLatin1Char('&'), QLatin1String("&&"));
}

// Multiplies the size the widget has now, so a second call compounds: 0.85 twice gives about 0.72.
// Call it once for a widget, and with a font sized in points, since pointSizeF is -1 for one sized
// in pixels.
void scaleFont(QWidget* widget, double factor, bool semibold = false) {
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * factor);
    if (semibold) font.setWeight(QFont::DemiBold);
    widget->setFont(font);
}

// The caption font (smaller) and the callout font (a little smaller).
void captionFont(QWidget* widget) {
    scaleFont(widget, 0.85);
}
void calloutFont(QWidget* widget) {
    scaleFont(widget, 0.93);
}

// Sets both text roles, because labels draw with WindowText and input widgets with Text. The other
// colours of the widget's palette stay as they are.
void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

// The colour is worked out from the palette the widget has at this moment. A label that wore red
// needs a fresh palette first, as refreshDefaultPreview gives it.
void secondaryStyle(QWidget* widget) {
    setTextColor(widget, ui::secondaryLabel(widget->palette()));
}

// A red caption under a field that says what keeps the field's text from being used.
QLabel* issueCaption(const QString& objectName) {
    QLabel* label = plainLabel();
    label->setObjectName(objectName);
    label->setWordWrap(true);
    captionFont(label);
    setTextColor(label, systemRed);
    return label;
}

// A small busy indicator.
QProgressBar* smallProgress() {
    auto* bar = new QProgressBar();
    // An empty range makes Qt show a bar that moves without telling progress.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(16, 10);
    return bar;
}

// `extra` stands at the end of the row and is shown and hidden with it; Cancel Browse uses this to
// be there just while a listing runs.
QWidget* progressRow(const QString& text, QWidget* extra = nullptr) {
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(smallProgress());
    auto* label = plainLabel(text);
    secondaryStyle(label);
    layout->addWidget(label);
    if (extra) layout->addWidget(extra);
    return row;
}

// An icon beside selectable, wrapping text.
QWidget* resultRow(QLabel*& icon, QLabel*& text) {
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // Both labels go back to the caller through the reference parameters, so that showResult can
    // fill them later. The row owns them through its layout.
    icon = new QLabel();
    icon->setFixedSize(16, 16);
    layout->addWidget(icon, 0, Qt::AlignTop);
    text = plainLabel();
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(text, 1);
    return row;
}

// refresh comes here on each pass while a result is held, with the same label pair, so one result
// can replace another without new widgets.
void showResult(QLabel* icon, QLabel* text, const char* symbol, const QColor& color,
                const QString& message) {
    icon->setPixmap(ui::SymbolIcon::icon(symbol, color, 16).pixmap(16, 16));
    if (text->text() != message) text->setText(message);
}

QGroupBox* section(const QString& title) {
    auto* box = new QGroupBox(title);
    box->setFlat(false);
    return box;
}

QFormLayout* formLayout(QWidget* parent) {
    auto* layout = new QFormLayout(parent);
    // Lets the fields take the width left beside the labels. Rows do not wrap, so a label stays to
    // the left of its field and the shared column width of alignLabelColumns holds.
    layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    layout->setRowWrapPolicy(QFormLayout::DontWrapRows);
    return layout;
}

void setLineText(QLineEdit* field, const std::string& text) {
    const QString value = qs(text);
    // Typing travels to the state and returns here through refresh with the same text. Setting it
    // again would move the cursor to the end after each keystroke in the middle of a word and drop
    // the undo history.
    if (field->text() == value) return;
    const QSignalBlocker block(field);
    // setText also empties the undo history, so that Ctrl+Z cannot bring back text the
    // editor took off the screen (a URL with credentials).
    field->setText(value);
}

void keepRoomWhenHidden(QWidget* widget) {
    // sizePolicy returns a copy: the change has to be written back, and the widget's stretch
    // behaviour is kept.
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

// A line that comes and goes under a control keeps its room while hidden, so that nothing below
// it moves under the pointer: a holder that stays in the form, with the line inside it. The room
// is at least one line of the line's own font.
QWidget* keepingItsRoom(QWidget* line) {
    auto* holder = new QWidget();
    // The holder's name derives from the line's, "nameIssue" giving "nameIssueRoom", so the line
    // has to be named before it is passed in.
    holder->setObjectName(line->objectName() + QStringLiteral("Room"));
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(line);
    keepRoomWhenHidden(line);
    // A label without text asks for little height by itself, so its font sets the floor. A larger
    // minimum given earlier stays.
    line->setMinimumHeight(std::max(line->minimumHeight(), line->fontMetrics().height()));
    return holder;
}

// The fields of every section start at one line: each label column as wide as the widest label
// of the form.
void alignLabelColumns(QWidget* form) {
    // Works in two passes, since the widest label is known only after all rows are seen. The
    // sections must already be in the form, because findChildren walks its children. Rows count
    // whether or not they will show, so the columns do not shift when refresh hides one.
    std::vector<QWidget*> labels;
    int widest = 0;
    for (QFormLayout* rows : form->findChildren<QFormLayout*>()) {
        for (int row = 0; row < rows->rowCount(); ++row) {
            QLayoutItem* item = rows->itemAt(row, QFormLayout::LabelRole);
            // Rows that span both columns, and rows added with an empty label text, have no label
            // widget.
            if (item == nullptr || item->widget() == nullptr) continue;
            labels.push_back(item->widget());
            widest = std::max(widest, item->widget()->sizeHint().width());
        }
    }
    // With labels of 60 and 140 pixels, both get a minimum of 140, and their fields start at the
    // same place.
    for (QWidget* label : labels) label->setMinimumWidth(widest);
}

void setVisibleIfChanged(QWidget* widget, bool visible) {
    // isVisibleTo tells the widget's own setting even while the dialog is not on screen. With
    // isVisible, the refresh in the constructor would take each widget for hidden already, skip
    // the hide, and let it appear along with the sheet.
    if (widget->isVisibleTo(widget->parentWidget()) != visible) widget->setVisible(visible);
}

void setToolTipIfChanged(QWidget* widget, const std::string& text) {
    // Compares in converted form, because toolTip returns the escaped rich text that was set, not
    // the plain sentence.
    const QString tip = plainToolTip(text);
    if (widget->toolTip() != tip) widget->setToolTip(tip);
}

}  // namespace

QString pingResultText(const ServerPingResult& result) {
    QString text = qs(result.message);
    if (result.latencyMilliseconds) {
        const double rounded = std::round(*result.latencyMilliseconds * 10.0) / 10.0;
        text += QStringLiteral(" (") +
                QLocale().toString(rounded, 'f', QLocale::FloatingPointShortest) +
                QStringLiteral(" ms)");
    }
    return text;
}

// A null `chooser` selects the live folder dialog with this sheet as its parent; otherwise the
// given one is used. The state comes first among these members, as the body reads its title,
// password help and draft while building.
ShareEditorSheet::ShareEditorSheet(std::shared_ptr<AppModel> model, Share share, bool isNew,
                                   std::optional<std::set<Uuid>> initialGroupIDs, QWidget* parent,
                                   std::shared_ptr<ShareEditorFolderChooser> chooser)
    : QDialog(parent),
      state_(
          ShareEditor::make(std::move(model), std::move(share), isNew, std::move(initialGroupIDs))),
      chooser_(chooser ? std::move(chooser) : std::make_shared<ShareEditorFolderDialog>(this)) {
    setObjectName(QStringLiteral("shareEditor"));
    // The sheet filters its own events too: eventFilter picks WindowActivate out of them.
    installEventFilter(this);
    // A dialog is a window of its own and would not take over the font and palette set on its
    // parent without this attribute.
    setAttribute(Qt::WA_WindowPropagation);
    setWindowModality(Qt::WindowModal);
    setFixedSize(sheetWidth, sheetHeight);
    setWindowTitle(qs(state_->title()));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    title_ = plainLabel(qs(state_->title()));
    title_->setObjectName(QStringLiteral("title"));
    scaleFont(title_, 1.45, true);
    title_->setContentsMargins(22, 22, 22, 22);
    root->addWidget(title_);

    scroll_ = new QScrollArea();
    scroll_->setObjectName(QStringLiteral("form"));
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The form scrolls to whichever field takes the keyboard; the scroll area itself is no stop
    // of Tab, so the sheet's first stop is "Name".
    scroll_->setFocusPolicy(Qt::NoFocus);
    form_ = new QWidget();
    auto* form = new QVBoxLayout(form_);
    form->setContentsMargins(18, 0, 18, 12);
    form->setSpacing(14);
    buildConnection(form);
    buildCredentials(form);
    buildOrganization(form);
    buildTest(form);
    form->addStretch(1);
    // Has to follow the four builders, so that the labels of all sections take part in the
    // measurement.
    alignLabelColumns(form_);
    scroll_->setWidget(form_);
    ui::scrollFormOnWheelOverControls(form_);
    root->addWidget(scroll_, 1);

    // Stands between the scroll area and the footer, not in the form, so an error is in view
    // wherever the form is scrolled to.
    error_ = plainLabel();
    error_->setObjectName(QStringLiteral("error"));
    error_->setWordWrap(true);
    calloutFont(error_);
    setTextColor(error_, systemRed);
    error_->setContentsMargins(22, 0, 22, 12);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error_->hide();
    root->addWidget(error_);

    auto* divider = new QFrame();
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    root->addWidget(divider);

    buildFooter(root);
    connectEdits();

    // A save keeps `saving` until the sheet is gone: that is the accepted way out.
    state_->dismiss = [this] {
        // Calls done and not reject: reject is overridden to ask the state to cancel, and that
        // leads back to this function.
        QDialog::done(state_->saving ? QDialog::Accepted : QDialog::Rejected);
    };
    // While the sheet shows a custom location, its folder is looked at again every little while,
    // as well as when the path field takes or leaves the keyboard and when the sheet is
    // activated: a folder made in a terminal or a file manager lifts the caption by itself. The
    // looks run off the event loop, one at a time; their answers come back as state changes.
    folderCheck_ = new QTimer(this);
    // The timer is only prepared here. showEvent starts it with the sheet's first appearance and
    // hideEvent stops it.
    folderCheck_->setInterval(kFolderCheckMilliseconds);
    connect(folderCheck_, &QTimer::timeout, this, [this] { state_->lookAtFolderAgain(); });
    localPath_->installEventFilter(this);

    changedConnection_ = state_->changed.connect([this] { refresh(); });
    revealConnection_ = state_->revealNewGroupField.connect([this] { revealNewGroupField(); });
    // The first fill, so that the sheet opens with the state's values and the rows that do not
    // apply are already hidden.
    refresh();
}

ShareEditorSheet::~ShareEditorSheet() {
    // The state is shared and can outlive the sheet, for example while a folder chooser holds it.
    // Its signals must no longer reach the handlers, which use `this`.
    changedConnection_.disconnect();
    revealConnection_.disconnect();
    // A running save goes on in the app model; it finds no editor to report to.
    state_->dismiss = nullptr;
}

ShareEditorSheet* ShareEditorSheet::present(std::shared_ptr<AppModel> model, Share share,
                                            bool isNew,
                                            std::optional<std::set<Uuid>> initialGroupIDs,
                                            QWidget* parent) {
    auto* sheet = new ShareEditorSheet(std::move(model), std::move(share), isNew,
                                       std::move(initialGroupIDs), parent);
    // The sheet deletes itself after closing. Callers must not use the returned pointer past that
    // point, nor delete the sheet as well.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // open shows the sheet and returns at once, so the caller goes on while the user edits.
    sheet->open();
    return sheet;
}

// --- Sections -------------------------------------------------------------------------------

void ShareEditorSheet::buildConnection(QVBoxLayout* form) {
    QGroupBox* box = section(QStringLiteral("Connection"));
    QFormLayout* rows = formLayout(box);

    name_ = new QLineEdit();
    name_->setObjectName(QStringLiteral("name"));
    rows->addRow(QStringLiteral("Name"), name_);

    // Why the name keeps the share from being saved, where the user is typing it.
    nameIssue_ = issueCaption(QStringLiteral("nameIssue"));
    rows->addRow(keepingItsRoom(nameIssue_));
    // The room below the field is two lines high. A sentence of one line sits at its top, next to
    // the field, instead of in the middle.
    nameIssue_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    nameIssue_->installEventFilter(this);
    // Comes after keepingItsRoom, since it also sizes the label's parent, the holder. With no
    // sentence yet, it reserves the two lines.
    fitIssue(nameIssue_);

    server_ = new QLineEdit();
    server_->setObjectName(QStringLiteral("server"));
    server_->setPlaceholderText(QStringLiteral("nas.local or smb://nas.local/Media"));
    rows->addRow(QStringLiteral("Server or SMB URL"), server_);

    addressError_ = issueCaption(QStringLiteral("addressError"));
    rows->addRow(keepingItsRoom(addressError_));

    shareName_ = new QLineEdit();
    shareName_->setObjectName(QStringLiteral("shareName"));
    shareName_->setPlaceholderText(QStringLiteral("Media"));
    rows->addRow(QStringLiteral("SMB share"), shareName_);

    auto* checks = new QWidget();
    auto* checkRow = new QHBoxLayout(checks);
    checkRow->setContentsMargins(0, 0, 0, 0);
    ping_ = new QPushButton(QStringLiteral("Ping"));
    ping_->setObjectName(QStringLiteral("ping"));
    // Qt makes push buttons in a dialog auto-default, and one of those takes the Return key over
    // from the default button when it has the focus. Switching it off leaves Return to Save.
    ping_->setAutoDefault(false);
    checkRow->addWidget(ping_, 0, Qt::AlignVCenter);
    pinging_ = progressRow(QStringLiteral("Pinging…"));
    pinging_->setObjectName(QStringLiteral("pinging"));
    // "Browse Shares" stays where it is while a ping runs.
    keepRoomWhenHidden(pinging_);
    checkRow->addWidget(pinging_, 0, Qt::AlignVCenter);
    browse_ = new QPushButton(QStringLiteral("Browse Shares"));
    browse_->setObjectName(QStringLiteral("browse"));
    browse_->setAutoDefault(false);
    checkRow->addWidget(browse_, 0, Qt::AlignVCenter);
    cancelBrowse_ = new QPushButton(QStringLiteral("Cancel Browse"));
    cancelBrowse_->setObjectName(QStringLiteral("cancelBrowse"));
    cancelBrowse_->setAutoDefault(false);
    // Unlike the ping row, this one gives up its room when hidden: nothing but the stretch stands
    // to its right, so no button moves.
    listingProgress_ = progressRow(QStringLiteral("Listing shares…"), cancelBrowse_);
    listingProgress_->setObjectName(QStringLiteral("listingProgress"));
    checkRow->addWidget(listingProgress_, 0, Qt::AlignVCenter);
    checkRow->addStretch(1);
    rows->addRow(checks);

    pingResult_ = resultRow(pingResultIcon_, pingResultText_);
    pingResult_->setObjectName(QStringLiteral("pingResult"));
    captionFont(pingResultText_);
    rows->addRow(keepingItsRoom(pingResult_));

    browseReason_ = plainLabel();
    browseReason_->setObjectName(QStringLiteral("browseReason"));
    browseReason_->setWordWrap(true);
    captionFont(browseReason_);
    secondaryStyle(browseReason_);
    rows->addRow(keepingItsRoom(browseReason_));

    listing_ = new QWidget();
    listing_->setObjectName(QStringLiteral("listing"));
    auto* listingLayout = new QVBoxLayout(listing_);
    listingLayout->setContentsMargins(0, 0, 0, 0);
    search_ = new QLineEdit();
    search_->setObjectName(QStringLiteral("search"));
    search_->setPlaceholderText(QStringLiteral("Search shares"));
    search_->setAccessibleName(QStringLiteral("Search shares"));
    listingLayout->addWidget(search_);
    // Stays empty until refreshListing fills it with a button for each name the state lists.
    listedShares_ = new QWidget();
    listedSharesLayout_ = new QVBoxLayout(listedShares_);
    listedSharesLayout_->setContentsMargins(0, 0, 0, 0);
    listedSharesLayout_->setSpacing(2);
    listingLayout->addWidget(listedShares_);
    noShares_ = plainLabel(QString::fromUtf8(noSharesText));
    noShares_->setObjectName(QStringLiteral("noShares"));
    noShares_->setWordWrap(true);
    captionFont(noShares_);
    secondaryStyle(noShares_);
    listingLayout->addWidget(noShares_);
    listingCaption_ = plainLabel();
    listingCaption_->setObjectName(QStringLiteral("listingCaption"));
    listingCaption_->setWordWrap(true);
    captionFont(listingCaption_);
    secondaryStyle(listingCaption_);
    listingLayout->addWidget(listingCaption_);
    rows->addRow(listing_);

    form->addWidget(box);
}

void ShareEditorSheet::buildCredentials(QVBoxLayout* form) {
    QGroupBox* box = section(QStringLiteral("Credentials"));
    QFormLayout* rows = formLayout(box);

    connectAs_ = new QComboBox();
    connectAs_->setObjectName(QStringLiteral("connectAs"));
    connectAs_->setAccessibleName(QStringLiteral("Connect As"));
    // The positions carry meaning: connectEdits and refresh take index 1 for Guest and 0 for the
    // registered user, so a change of order has to be made in all three places.
    connectAs_->addItem(QStringLiteral("Registered User"));
    connectAs_->addItem(QStringLiteral("Guest"));
    rows->addRow(QStringLiteral("Connect As"), connectAs_);

    username_ = new QLineEdit();
    username_->setObjectName(QStringLiteral("username"));
    rows->addRow(QStringLiteral("Username"), username_);
    // setRowVisible finds a row by its field widget, so the field itself stands for the row and
    // its label goes with it.
    usernameRow_ = username_;

    password_ = new QLineEdit();
    password_->setObjectName(QStringLiteral("password"));
    password_->setAccessibleName(QStringLiteral("Password"));
    password_->setEchoMode(QLineEdit::Password);
    // The form row holds this plain container and not the info control, because
    // rebuildPasswordControl replaces that control whenever the help text changes. The row and its
    // label stay in place.
    passwordRow_ = new QWidget();
    auto* passwordLayout = new QHBoxLayout(passwordRow_);
    passwordLayout->setContentsMargins(0, 0, 0, 0);
    rebuildPasswordControl(state_->passwordHelp());
    rows->addRow(QStringLiteral("Password"), passwordRow_);

    form->addWidget(box);
}

void ShareEditorSheet::buildOrganization(QVBoxLayout* form) {
    QGroupBox* box = section(QStringLiteral("Organization"));
    QFormLayout* rows = formLayout(box);

    mountLocation_ = new QComboBox();
    mountLocation_->setObjectName(QStringLiteral("mountLocation"));
    mountLocation_->setAccessibleName(QStringLiteral("Mount location"));
    // Index 0 means the default location and index 1 the custom one, both in the handler in
    // connectEdits and in refresh.
    mountLocation_->addItem(QStringLiteral("Default · Drivlet name"));
    mountLocation_->addItem(QStringLiteral("Custom location"));
    rows->addRow(QStringLiteral("Mount location"),
                 new ui::InfoControl(QStringLiteral("Mount location"),
                                     QString::fromUtf8(mountLocationHelp), mountLocation_));

    defaultPreview_ = plainLabel();
    defaultPreview_->setObjectName(QStringLiteral("defaultLocationPreview"));
    captionFont(defaultPreview_);
    secondaryStyle(defaultPreview_);
    rows->addRow(QString(), defaultPreview_);

    customLocation_ = new QWidget();
    auto* custom = new QHBoxLayout(customLocation_);
    custom->setContentsMargins(0, 0, 0, 0);
    localPath_ = new QLineEdit();
    localPath_->setObjectName(QStringLiteral("localPath"));
    localPath_->setAccessibleName(QStringLiteral("Local path"));
    // Shows an example inside the draft's custom folder: a folder "/home/me/Mounts" gives
    // "/home/me/Mounts/Media". It is set once and is not followed by refresh.
    localPath_->setPlaceholderText(qs(state_->draft.customLocationFolder + "/Media"));
    custom->addWidget(localPath_, 1);
    chooseFolder_ = new QPushButton(QStringLiteral("Choose Folder…"));
    chooseFolder_->setObjectName(QStringLiteral("chooseFolder"));
    chooseFolder_->setAutoDefault(false);
    custom->addWidget(chooseFolder_);
    rows->addRow(QStringLiteral("Local path"), customLocation_);
    // Why the folder cannot take the volume, under the path, as soon as it is typed or chosen.
    localPathIssue_ = issueCaption(QStringLiteral("localPathIssue"));
    // The holder is kept as a member because it, not the label inside, is the form's field, and
    // refresh shows or hides the row through it.
    localPathIssueRoom_ = keepingItsRoom(localPathIssue_);
    rows->addRow(QString(), localPathIssueRoom_);
    localPathIssue_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    localPathIssue_->installEventFilter(this);
    fitIssue(localPathIssue_);

    // Where the system cannot name a volume, the switch only turns a name off, and says why.
    const bool finderNamesWork = FinderNameSupport::current().isSupported;
    customFinderName_ = new QCheckBox(QStringLiteral("Custom volume name"));
    customFinderName_->setObjectName(QStringLiteral("customFinderName"));
    customFinderName_->setAccessibleName(QStringLiteral("Custom volume name"));
    rows->addRow(new ui::InfoControl(
        QStringLiteral("Custom volume name"),
        QString::fromUtf8(finderNamesWork ? finderNameHelp : finderNameUnavailableHelp),
        customFinderName_));
    finderNameUnavailable_ = plainLabel(QString::fromUtf8(finderNameUnavailableNote));
    finderNameUnavailable_->setObjectName(QStringLiteral("finderNameUnavailable"));
    finderNameUnavailable_->setWordWrap(true);
    captionFont(finderNameUnavailable_);
    secondaryStyle(finderNameUnavailable_);
    rows->addRow(QString(), finderNameUnavailable_);

    finderNameRow_ = new QWidget();
    auto* finder = new QVBoxLayout(finderNameRow_);
    finder->setContentsMargins(0, 0, 0, 0);
    auto* finderLine = new QHBoxLayout();
    finderName_ = new QLineEdit();
    finderName_->setObjectName(QStringLiteral("finderName"));
    finderName_->setAccessibleName(QStringLiteral("Volume name"));
    finderName_->setPlaceholderText(QStringLiteral("Media on NAS"));
    finderLine->addWidget(finderName_, 1);
    useDrivletName_ = new QPushButton(QStringLiteral("Use Drivlet name"));
    useDrivletName_->setObjectName(QStringLiteral("useDrivletName"));
    useDrivletName_->setAutoDefault(false);
    finderLine->addWidget(useDrivletName_);
    finder->addLayout(finderLine);
    // Starts without text; refresh fills it with the explanation that comes with
    // FinderNameSupport.
    finderNote_ = plainLabel();
    finderNote_->setObjectName(QStringLiteral("finderNote"));
    finderNote_->setWordWrap(true);
    captionFont(finderNote_);
    finder->addWidget(finderNote_);
    rows->addRow(QStringLiteral("Volume name"), finderNameRow_);

    autoReconnect_ = new QCheckBox(QStringLiteral("Reconnect automatically"));
    autoReconnect_->setObjectName(QStringLiteral("autoReconnect"));
    autoReconnect_->setAccessibleName(QStringLiteral("Reconnect automatically"));
    rows->addRow(new ui::InfoControl(QStringLiteral("Reconnect automatically"),
                                     QString::fromUtf8(reconnectHelp), autoReconnect_));

    groups_ = new QPushButton();
    groups_->setObjectName(QStringLiteral("groups"));
    groups_->setAutoDefault(false);
    // A short summary still gets a button of 160 pixels; a longer one widens it as far as its text
    // asks, without stretching it across the form.
    groups_->setMinimumWidth(160);
    groups_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    groups_->setAccessibleName(QStringLiteral("Groups"));
    groupsMenu_ = new QMenu(groups_);
    groupsMenu_->setObjectName(QStringLiteral("groupsMenu"));
    groupsMenu_->setAttribute(Qt::WA_WindowPropagation);
    groups_->setMenu(groupsMenu_);
    rows->addRow(QStringLiteral("Groups"), groups_);

    createNewGroup_ = new QCheckBox(QStringLiteral("Create a new group"));
    createNewGroup_->setObjectName(QStringLiteral("createNewGroup"));
    rows->addRow(createNewGroup_);

    newGroupName_ = new QLineEdit();
    newGroupName_->setObjectName(QStringLiteral("new-group-name"));
    newGroupName_->setAccessibleName(QStringLiteral("New group name"));
    rows->addRow(QStringLiteral("New group name"), newGroupName_);
    newGroupRow_ = newGroupName_;

    form->addWidget(box);
}

void ShareEditorSheet::buildTest(QVBoxLayout* form) {
    QGroupBox* box = section(QString());
    auto* rows = new QVBoxLayout(box);

    auto* testLine = new QHBoxLayout();
    test_ = new QPushButton(QStringLiteral("Test Connection"));
    test_->setObjectName(QStringLiteral("test"));
    test_->setAutoDefault(false);
    testLine->addWidget(test_);
    testing_ = progressRow(QStringLiteral("Connecting…"));
    testing_->setObjectName(QStringLiteral("testing"));
    keepRoomWhenHidden(testing_);
    testLine->addWidget(testing_);
    testLine->addStretch(1);
    rows->addLayout(testLine);

    testResult_ = resultRow(testResultIcon_, testResultText_);
    testResult_->setObjectName(QStringLiteral("testResult"));
    calloutFont(testResultText_);
    // Has no holder to keep its room. It is the last line of the form, so nothing below it can
    // move, and refresh scrolls it into view when it appears.
    rows->addWidget(testResult_);

    form->addWidget(box);
}

void ShareEditorSheet::buildFooter(QVBoxLayout* root) {
    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(18, 18, 18, 18);
    footer->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"));
    cancel_->setObjectName(QStringLiteral("cancel"));
    cancel_->setAutoDefault(false);
    footer->addWidget(cancel_);
    save_ = new QPushButton(QStringLiteral("Save"));
    save_->setObjectName(QStringLiteral("save"));
    // Return presses this button from the sheet's single-line fields, as long as refresh leaves it
    // enabled.
    save_->setDefault(true);
    ui::applyDrivletPrimaryAction(save_);
    footer->addWidget(save_);
    root->addLayout(footer);
}

// --- Edits ----------------------------------------------------------------------------------

void ShareEditorSheet::connectEdits() {
    // The handlers may hold a plain pointer: each connection has the sheet as its context and ends
    // with it, and the sheet's state_ keeps the editor alive until then.
    ShareEditor* state = state_.get();
    // textEdited is raised by the user's typing and not by setText, which is what keeps refresh
    // from feeding its own values back as edits.
    connect(name_, &QLineEdit::textEdited, this,
            [state](const QString& text) { state->setName(text.toStdString()); });
    connect(server_, &QLineEdit::textEdited, this,
            [state](const QString& text) { state->setServerInput(text.toStdString()); });
    connect(server_, &QLineEdit::returnPressed, this, [state] { state->submitServerInput(); });
    connect(shareName_, &QLineEdit::textEdited, this,
            [state](const QString& text) { state->setShareName(text.toStdString()); });
    connect(ping_, &QPushButton::clicked, this, [state] { state->startPing(); });
    connect(browse_, &QPushButton::clicked, this, [state] { state->startBrowse(); });
    connect(cancelBrowse_, &QPushButton::clicked, this, [state] { state->cancelBrowse(); });
    connect(search_, &QLineEdit::textEdited, this,
            [state](const QString& text) { state->setSearch(text.toStdString()); });
    // activated comes from a choice by the user, not from setCurrentIndex. It also comes when the
    // current entry is picked again, so the setter can be handed the value it already has.
    connect(connectAs_, &QComboBox::activated, this, [state](int index) {
        state->setConnectAs(index == 1 ? ShareConnectAs::guest : ShareConnectAs::registeredUser);
    });
    connect(username_, &QLineEdit::textEdited, this,
            [state](const QString& text) { state->setUsername(text.toStdString()); });
    connect(password_, &QLineEdit::textEdited, this, [state](const QString& text) {
        QByteArray bytes = text.toUtf8();
        state->setPassword(SecretString(std::string_view(bytes.constData(), bytes.size())));
        // Overwrites this UTF-8 copy before its memory is released. It must stay after
        // setPassword, because the view passed there points into these bytes.
        bytes.fill('\0');
    });
    connect(mountLocation_, &QComboBox::activated, this,
            [state](int index) { state->setUsesDefaultLocation(index == 0); });
    connect(localPath_, &QLineEdit::textEdited, this,
            [state](const QString& text) { state->setLocalPath(text.toStdString()); });
    connect(chooseFolder_, &QPushButton::clicked, this, [this] {
        // The chooser runs an event loop of its own, in which the sheet may be taken down: the
        // editor and the chooser live until it returns.
        const std::shared_ptr<ShareEditor> editor = state_;
        const std::shared_ptr<ShareEditorFolderChooser> chooser = chooser_;
        editor->chooseMountFolder(*chooser);
    });
    // clicked, unlike toggled, is not raised by setChecked, so refresh can set the box without
    // switching the draft.
    connect(customFinderName_, &QCheckBox::clicked, this,
            [state](bool on) { state->setFinderNameEnabled(on); });
    connect(finderName_, &QLineEdit::textEdited, this,
            [state](const QString& text) { state->setFinderNameText(text.toStdString()); });
    connect(useDrivletName_, &QPushButton::clicked, this,
            [state] { state->useDisplayNameAsFinderName(); });
    connect(autoReconnect_, &QCheckBox::clicked, this,
            [state](bool on) { state->setAutoReconnect(on); });
    // The menu is filled at the moment it opens, so it shows the library's groups and the draft's
    // choice as they are then.
    connect(groupsMenu_, &QMenu::aboutToShow, this, [this] { refreshGroupsMenu(); });
    connect(createNewGroup_, &QCheckBox::clicked, this,
            [state](bool on) { state->setCreatesNewGroup(on); });
    connect(newGroupName_, &QLineEdit::textEdited, this,
            [state](const QString& text) { state->setNewGroupName(text.toStdString()); });
    connect(test_, &QPushButton::clicked, this, [state] { state->startTest(); });
    connect(cancel_, &QPushButton::clicked, this, [state] { state->cancel(); });
    connect(save_, &QPushButton::clicked, this, [state] { state->save(); });
}

// Escape leads here, and so does closing the window through QDialog::closeEvent. While a save runs
// the request is dropped; the sheet then goes when the state dismisses it.
void ShareEditorSheet::reject() {
    if (state_->saving) return;
    // The state's cancel dismisses the sheet.
    state_->cancel();
}

void ShareEditorSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A show event also comes when a minimized window returns, but the state is to hear of one
    // appearance. A sheet hidden by the program and shown again would therefore get neither the
    // timer nor handleAppear a second time.
    if (appeared_) return;
    appeared_ = true;
    folderCheck_->start();
    state_->handleAppear();
}

void ShareEditorSheet::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // A spontaneous hide comes from the window system, as when the window is minimized. The sheet
    // is still open then, so the folder checks and the state carry on.
    if (!event->spontaneous()) {
        folderCheck_->stop();
        state_->handleDisappear();
    }
}

void ShareEditorSheet::closeEvent(QCloseEvent* event) {
    if (state_->saving) {
        // The window's close button is refused during a save. At other times the base class passes
        // the request to reject, and so to the state's cancel.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// --- Pushing the state into the widgets -------------------------------------------------------

void ShareEditorSheet::refresh() {
    // Writing to widgets can raise events. Hiding the path row while its field has the focus sends
    // FocusOut, eventFilter then asks the state for a look at the folder, and a change announced
    // from there would start a second pass inside this one.
    if (refreshing_) return;
    refreshing_ = true;
    const ShareEditor& state = *state_;
    const ShareEditorDraft& draft = state.draft;
    const Share& share = draft.share;

    // Disables the form's contents but not the scroll area around them, so the user can still
    // scroll during a save. The footer's buttons are set separately below.
    form_->setEnabled(!state.saving);

    setLineText(name_, share.name);
    const std::optional<std::string> nameIssue = draft.nameIssue();
    setVisibleIfChanged(nameIssue_, nameIssue.has_value());
    // When the issue goes, the label is hidden with its old sentence and height, so the rows below
    // keep their place. A different sentence may wrap to more lines and is measured again.
    if (nameIssue && nameIssue_->text() != qs(*nameIssue)) {
        nameIssue_->setText(qs(*nameIssue));
        fitIssue(nameIssue_);
    }
    setLineText(server_, state.serverInput);
    setVisibleIfChanged(addressError_, state.addressError.has_value());
    if (state.addressError && addressError_->text() != qs(*state.addressError))
        addressError_->setText(qs(*state.addressError));
    setLineText(shareName_, share.shareName);

    ping_->setEnabled(state.canPing());
    setToolTipIfChanged(ping_, state.pingHelp());
    setVisibleIfChanged(pinging_, state.pinging);
    browse_->setEnabled(state.canBrowse());
    setToolTipIfChanged(browse_, state.browseHelp());
    setVisibleIfChanged(listingProgress_, state.browsing);

    setVisibleIfChanged(pingResult_, state.pingResult.has_value());
    if (state.pingResult) {
        const ServerPingResult& result = *state.pingResult;
        // Two icons serve three colours: a missing reply and the other failures share the
        // exclamation mark, and orange or red tells them apart.
        const bool replied = result.outcome == ServerPingResult::Outcome::reply;
        const QColor color = replied                                                ? systemGreen
                             : result.outcome == ServerPingResult::Outcome::noReply ? systemOrange
                                                                                    : systemRed;
        showResult(pingResultIcon_, pingResultText_,
                   replied ? "checkmark.circle.fill" : "exclamationmark.circle.fill", color,
                   pingResultText(result));
    }

    const std::optional<std::string> reason = state.browseReason();
    // While a listing runs, its progress row takes the place of the reason.
    setVisibleIfChanged(browseReason_, !state.browsing && reason.has_value());
    if (reason && browseReason_->text() != qs(*reason)) browseReason_->setText(qs(*reason));

    refreshListing();

    // Credentials.
    const bool guest = share.connectAs == ShareConnectAs::guest;
    {
        const QSignalBlocker block(connectAs_);
        connectAs_->setCurrentIndex(guest ? 1 : 0);
    }
    // Goes through the form layout, because hiding the field alone would leave its label standing.
    // The group box is the field's parent, and its layout holds the rows.
    if (auto* rows = qobject_cast<QFormLayout*>(username_->parentWidget()->layout())) {
        rows->setRowVisible(usernameRow_, !guest);
        rows->setRowVisible(passwordRow_, !guest);
    }
    setLineText(username_, share.username);
    // Password text passes from the field to the state and is not written back. The one change
    // made in this direction is to empty the field once the state holds no password.
    if (state.password.empty() && !password_->text().isEmpty()) {
        const QSignalBlocker block(password_);
        password_->setText(QString());
    }
    password_->setPlaceholderText(qs(state.passwordPrompt()));
    if (state.passwordHelp() != passwordHelp_) rebuildPasswordControl(state.passwordHelp());

    // Organization.
    const bool usesDefault = draft.usesDefaultLocation();
    {
        const QSignalBlocker block(mountLocation_);
        mountLocation_->setCurrentIndex(usesDefault ? 0 : 1);
    }
    if (auto* rows = qobject_cast<QFormLayout*>(defaultPreview_->parentWidget()->layout())) {
        rows->setRowVisible(defaultPreview_, usesDefault);
        rows->setRowVisible(customLocation_, !usesDefault);
        rows->setRowVisible(localPathIssueRoom_, !usesDefault);
        rows->setRowVisible(finderNameRow_, draft.finderNameEnabled());
        // An unsupported system is explained in one place at a time: by this line while the custom
        // name is off, and by the note inside the name row while it is on.
        rows->setRowVisible(finderNameUnavailable_, !FinderNameSupport::current().isSupported &&
                                                        !draft.finderNameEnabled());
        rows->setRowVisible(newGroupRow_, draft.createsNewGroup);
    }
    refreshDefaultPreview();
    // With the default location the path row is hidden and its field is left alone; the draft's
    // path is written when the custom location is chosen.
    if (!usesDefault) setLineText(localPath_, draft.localPath());
    // What keeps the location from being saved, in red; a look under way in the secondary style.
    const MountLocationStatus location = state.mountLocationStatus();
    setVisibleIfChanged(localPathIssue_, location.caption.has_value());
    const bool looking = location.kind == MountLocationStatus::Kind::looking;
    // Recolours only when the status enters or leaves looking. The refused and unanswered kinds
    // share the red, so moving between them changes the text alone.
    if (looking != localPathLooking_) {
        localPathLooking_ = looking;
        if (looking) {
            // From the form's own colours, not from the red the caption wore.
            localPathIssue_->setPalette(QPalette());
            secondaryStyle(localPathIssue_);
        } else {
            setTextColor(localPathIssue_, systemRed);
        }
    }
    if (location.caption && localPathIssue_->text() != qs(*location.caption)) {
        localPathIssue_->setText(qs(*location.caption));
        fitIssue(localPathIssue_);
    }
    {
        const QSignalBlocker block(customFinderName_);
        customFinderName_->setChecked(draft.finderNameEnabled());
        customFinderName_->setEnabled(FinderNameSupport::current().isSupported ||
                                      draft.finderNameEnabled());
    }
    if (draft.finderNameEnabled()) {
        setLineText(finderName_, draft.finderNameText());
        const FinderNameSupport support = FinderNameSupport::current();
        // There are three cases: supported on a verified build shows no note, supported on another
        // build shows the explanation in the secondary colour, and unsupported shows it in orange.
        const bool note = !(support.isSupported && support.isVerifiedBuild);
        setVisibleIfChanged(finderNote_, note);
        if (note) {
            finderNote_->setText(qs(support.explanation));
            if (support.isSupported) {
                secondaryStyle(finderNote_);
            } else {
                setTextColor(finderNote_, systemOrange);
            }
        }
    }
    {
        const QSignalBlocker block(autoReconnect_);
        autoReconnect_->setChecked(share.autoReconnect);
    }
    const QString summary = literalMnemonicText(state.groupSummary());
    if (groups_->text() != summary) groups_->setText(summary);
    // Screen readers get the summary as it is, without the doubled "&" that the button text needs.
    groups_->setAccessibleDescription(qs(state.groupSummary()));
    // aboutToShow covers just the opening; a menu that is already open has to be rebuilt here to
    // follow a change.
    if (groupsMenu_->isVisible()) refreshGroupsMenu();
    {
        const QSignalBlocker block(createNewGroup_);
        createNewGroup_->setChecked(draft.createsNewGroup);
    }
    setLineText(newGroupName_, draft.newGroupName);
    // refresh can take the focus away from this field but does not give it; that is left to
    // revealNewGroupField, after the row has been laid out.
    if (!state.newGroupNameFocused && newGroupName_->hasFocus()) newGroupName_->clearFocus();

    // The connection test.
    test_->setEnabled(state.canTest());
    setVisibleIfChanged(testing_, state.testing);
    // Must be read before the next line shows the row, or a new result could not be told from one
    // already on screen. Scrolling happens on arrival alone, so later refreshes leave the user's
    // scroll position as it is.
    const bool resultArrives = state.testResult.has_value() && testResult_->isHidden();
    setVisibleIfChanged(testResult_, state.testResult.has_value());
    if (resultArrives) {
        // The result shows whole, also at the foot of a scrolled form, once laid out.
        QTimer::singleShot(0, this, [this] {
            // The result may have been taken away again before this runs on the event loop.
            if (testResult_->isVisible()) scroll_->ensureWidgetVisible(testResult_, 0, 12);
        });
    }
    if (state.testResult) {
        using Outcome = ConnectionTestResult::Outcome;
        const Outcome outcome = state.testResult->outcome;
        showResult(testResultIcon_, testResultText_,
                   outcome == Outcome::connected       ? "checkmark.circle.fill"
                   : outcome == Outcome::shareNotFound ? "exclamationmark.triangle.fill"
                                                       : "xmark.circle.fill",
                   outcome == Outcome::connected       ? systemGreen
                   : outcome == Outcome::shareNotFound ? systemOrange
                                                       : systemRed,
                   qs(state.testResult->message));
    }

    // The error line and the footer.
    setVisibleIfChanged(error_, state.error.has_value());
    if (state.error && error_->text() != qs(*state.error)) error_->setText(qs(*state.error));
    // Agrees with reject and closeEvent: during a save the sheet is left neither by the button nor
    // by Escape nor by closing the window.
    cancel_->setEnabled(!state.saving);
    save_->setText(state.saving ? QStringLiteral("Saving…") : QStringLiteral("Save"));
    save_->setEnabled(state.canSave());
    setToolTipIfChanged(save_, state.saveHelp());

    // An early return added above would have to clear this flag too, or each later refresh would
    // stop at its first line.
    refreshing_ = false;
}

void ShareEditorSheet::fitIssue(QLabel* issue) {
    // The scrolling form gives a wrapping line the height of its widest layout, one line: the
    // line asks for the height its sentence takes at its width, and keeps room for two lines
    // (most sentences at the sheet's width) while none shows. The room that holds the line takes
    // that height, or the form would keep it at an older one and cut a longer sentence off. (The
    // sentence is measured by its font: a label's height for a width never falls below the
    // minimum set here before.)
    const auto linesOf = [issue](const QString& text, int width) {
        return issue->fontMetrics()
            .boundingRect(QRect(0, 0, width, QWIDGETSIZE_MAX), Qt::TextWordWrap, text)
            .height();
    };
    // The box is wide enough that the line break alone makes the two lines, whatever the label's
    // own width.
    const int twoLines = linesOf(QStringLiteral("A\nA"), 1000);
    const int width = issue->contentsRect().width();
    // Before the first layout the width can be zero, and no text can be wrapped into that. The
    // need then counts as 0 and the two-line minimum applies; the later resize brings the real
    // measurement.
    const int needed = issue->text().isEmpty() || width <= 0 ? 0 : linesOf(issue->text(), width);
    // With lines of 14 pixels, a sentence of one line gets 28, as an empty label does, and one of
    // three lines gets 42.
    const int room = std::max(twoLines, needed);
    // Sizes are set only when they differ. Setting them can resize the label, which calls this
    // function again through eventFilter, and the comparison brings that to an end.
    if (issue->minimumHeight() != room) issue->setMinimumHeight(room);
    QWidget* holder = issue->parentWidget();
    if (holder && holder->height() != room) holder->setFixedHeight(room);
}

bool ShareEditorSheet::eventFilter(QObject* watched, QEvent* event) {
    // A new width wraps the sentence differently, so its height is worked out again.
    if ((watched == nameIssue_ || watched == localPathIssue_) && event->type() == QEvent::Resize)
        fitIssue(static_cast<QLabel*>(watched));
    // Back in the sheet, or in and out of the path: a folder made or emptied meanwhile is looked
    // at again.
    const bool activated = watched == this && event->type() == QEvent::WindowActivate;
    const bool pathFocus = watched == localPath_ &&
                           (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut);
    if (activated || pathFocus) state_->lookAtFolderAgain();
    // The filter only watches: the events go on to the widgets they were meant for.
    return QDialog::eventFilter(watched, event);
}

void ShareEditorSheet::refreshDefaultPreview() {
    const ShareEditorDraft& draft = state_->draft;
    const QString preview = qs(draft.defaultLocationPreview());
    if (defaultPreview_->text() != preview) defaultPreview_->setText(preview);
    // A name that cannot be a folder under /Volumes gives no path: the preview is struck
    // through in the problem colour instead of reading as a place the share will mount at.
    const bool unusable = draft.usesDefaultLocation() && draft.nameIssue().has_value();
    QFont font = defaultPreview_->font();
    // The strike-out of the font doubles as the memory of what is shown, so font and colours
    // change only when the name turns usable or unusable.
    if (font.strikeOut() != unusable) {
        font.setStrikeOut(unusable);
        defaultPreview_->setFont(font);
        if (unusable) {
            setTextColor(defaultPreview_, systemRed);
        } else {
            // Back to the form's own colours first: the secondary colour comes from them, not
            // from the red this label wore.
            defaultPreview_->setPalette(QPalette());
            secondaryStyle(defaultPreview_);
        }
    }
    // Says in words what the line through the text and its colour show to the eye; a usable name
    // clears the description.
    const QString description = unusable ? QStringLiteral("Not a usable mount folder") : QString();
    if (defaultPreview_->accessibleDescription() != description)
        defaultPreview_->setAccessibleDescription(description);
}

void ShareEditorSheet::refreshListing() {
    const ShareEditor& state = *state_;
    setVisibleIfChanged(listing_, state.listing.has_value());
    if (!state.listing) {
        // Forgets the names shown, so that the next listing is built anew even if it brings the
        // same ones.
        shownListing_.reset();
        return;
    }
    // Judged by the whole listing, not by the names the search leaves. A search without a match
    // thus keeps its field and does not claim that the server has no shares.
    const bool hasNames = !state.listing->shares.empty();
    setVisibleIfChanged(search_, hasNames);
    setVisibleIfChanged(listedShares_, hasNames);
    setVisibleIfChanged(noShares_, !hasNames);
    setLineText(search_, state.search);
    const QString caption = qs(state.listingCaption());
    if (listingCaption_->text() != caption) listingCaption_->setText(caption);

    const std::vector<std::string> names = state.listedShares();
    // The buttons depend on the filtered names and on the chosen share, which bears the tick, so
    // both are compared. Without this return each refresh, even one for a letter typed elsewhere,
    // would replace the buttons and lose the keyboard focus on them.
    if (shownListing_ == names && shownShareName_ == state.draft.share.shareName) return;
    shownListing_ = names;
    shownShareName_ = state.draft.share.shareName;
    while (QLayoutItem* item = listedSharesLayout_->takeAt(0)) {
        // Later, not now: the button may be the one whose click is running.
        if (QWidget* widget = item->widget()) {
            // Hidden at once, because the old button lives on until the event loop deletes it and
            // would otherwise still be drawn among the new ones.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const QColor accent = ui::drivletAccent(this);
    for (const std::string& name : names) {
        auto* button = new QPushButton(literalMnemonicText(name));
        button->setObjectName(QStringLiteral("listedShare"));
        button->setProperty("shareName", qs(name));
        button->setFlat(true);
        button->setAutoDefault(false);
        button->setStyleSheet(QStringLiteral("text-align: left;"));
        const bool current = name == state.draft.share.shareName;
        button->setIcon(ui::SymbolIcon::icon(current ? "checkmark.circle.fill" : "externaldrive",
                                             current ? accent : palette().color(QPalette::Text)));
        button->setProperty("symbol", current ? "checkmark.circle.fill" : "externaldrive");
        // The handler holds its own reference to the editor and a copy of the name. Picking a
        // share can rebuild this list while the click is still being handled, and the vector of
        // names is gone by then.
        std::shared_ptr<ShareEditor> editor = state_;
        connect(button, &QPushButton::clicked, this,
                [editor, name] { editor->pickListedShare(name); });
        listedSharesLayout_->addWidget(button);
    }
}

void ShareEditorSheet::refreshGroupsMenu() {
    // Also deletes the actions the menu owns, and their connections with them, so a group is not
    // listed twice after a second opening.
    groupsMenu_->clear();
    const std::vector<ShareGroup>& groups = state_->model->library->groups;
    std::shared_ptr<ShareEditor> editor = state_;
    for (const ShareGroup& group : groups) {
        QAction* action = groupsMenu_->addAction(literalMnemonicText(group.name));
        action->setCheckable(true);
        action->setChecked(state_->draft.isGroupSelected(group.id));
        action->setData(qs(group.id.text()));
        // Copied out, because `group` refers into the library's list, which may have changed by
        // the time the action is triggered.
        const Uuid id = group.id;
        connect(action, &QAction::triggered, this,
                [editor, id](bool on) { editor->setGroupSelected(id, on); });
    }
    if (!groups.empty()) groupsMenu_->addSeparator();
    QAction* none = groupsMenu_->addAction(QStringLiteral("None"));
    connect(none, &QAction::triggered, this, [editor] { editor->clearGroups(); });
}

void ShareEditorSheet::rebuildPasswordControl(const std::string& help) {
    // A help button keeps the text it was made with: a new text takes a new control around the
    // same field.
    const bool focused = password_->hasFocus();
    if (passwordControl_) {
        // The field is freed from the old control before that is deleted; as its child it would be
        // deleted too, along with the text typed so far.
        password_->setParent(nullptr);
        delete passwordControl_;
    }
    // refresh compares against this copy and rebuilds the control only for a different text.
    passwordHelp_ = help;
    auto* control = new ui::InfoControl(QString::fromUtf8(passwordHelpTitle), qs(help), password_);
    // The field takes the row's width, as the other fields of the form do.
    if (auto* row = qobject_cast<QHBoxLayout*>(control->layout())) {
        // The first item gets all the spare width and the last one none.
        row->setStretch(0, 1);
        row->setStretch(row->count() - 1, 0);
    }
    passwordControl_ = control;
    passwordRow_->layout()->addWidget(passwordControl_);
    // Changing a widget's parent hides it, so the field has to be shown again in its new control.
    password_->show();
    if (focused) password_->setFocus(Qt::OtherFocusReason);
}

void ShareEditorSheet::revealNewGroupField() {
    // The scroll range grows when the layouts have taken the new row in, on the event loop;
    // the field is brought into view after that.
    QTimer::singleShot(0, this, [this] {
        // The box may have been unticked before this runs; the row is hidden then and must not
        // take the focus.
        if (!state_->draft.createsNewGroup) return;
        // The field at the bottom of the visible area, clear of its edge.
        scroll_->ensureWidgetVisible(newGroupName_, 0, 12);
        newGroupName_->setFocus(Qt::OtherFocusReason);
    });
}

}  // namespace drivlet
