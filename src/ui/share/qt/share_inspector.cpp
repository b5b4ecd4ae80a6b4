/*
 * Builds the share inspector dialog and keeps it in step with its model. The constructor creates
 * the fixed widgets of three sections once, then refresh copies the model's current values into
 * them and shows the section the model has chosen. Change notices from the inspector model and the
 * app model lead to scheduleRefresh, while clicks go to the model or to a task, so state flows
 * from the models to the widgets. Connection details, event rows and process rows vary in number,
 * so each is rebuilt when it differs from the copy last shown. Showing the dialog starts the
 * model, and hiding or destroying it stops the model.
 */
#include "ui/share/qt/share_inspector.hpp"

#include <QAbstractButton>
#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "base/task.hpp"
#include "model/app_model.hpp"
#include "platform/desktop/live_running_applications.hpp"
#include "ui/common/qt/drivlet_palette.hpp"
#include "ui/common/qt/symbol_icon.hpp"
#include "ui/share/share_inspector_applications.hpp"
#include "ui/share/share_inspector_text.hpp"

namespace drivlet {

namespace {

using Section = ShareInspectorModel::Section;

// Reads the bytes as UTF-8, as QString::fromStdString does, so text from the models must be in
// that encoding.
QString inspectorText(const std::string& text) {
    return QString::fromStdString(text);
}

// How a text is set: the sizes and weights of the sheet's type styles.
enum class Style { body, title, headline, caption, medium };

// Derives each style from the widget's own font, so the sheet follows the user's font size. From a
// 10 point font, a title becomes 13 points and a caption 8.5, while a headline stays at 10 and
// differs by weight.
QFont fontFor(const QWidget* widget, Style style) {
    QFont font = widget->font();
    // pointSizeF returns -1 for a font whose size was set in pixels. Scaling that would give a
    // negative size, so 10 points stand in for it.
    const qreal size = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
    switch (style) {
        case Style::body:
            break;
        case Style::title:
            font.setPointSizeF(size * 1.3);
            font.setWeight(QFont::DemiBold);
            break;
        case Style::headline:
            font.setWeight(QFont::DemiBold);
            break;
        case Style::caption:
            font.setPointSizeF(size * 0.85);
            break;
        case Style::medium:
            font.setWeight(QFont::Medium);
            break;
    }
    return font;
}

// Changes a copy of the palette and sets it back, since a widget's palette cannot be edited in
// place. The other roles keep their colors.
void setInspectorTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

// The dark appearance gets the lighter orange and the light one the darker, so that the text
// stands out from its background in both.
QColor warningColor(const QWidget* widget) {
    return ui::isDark(widget->palette()) ? QColor(255, 159, 10) : QColor(201, 105, 0);
}

// A label of plain text, never read as markup.
QLabel* textLabel(QWidget* parent, const std::string& text, Style style = Style::body,
                  bool secondary = false) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(inspectorText(text));
    // Titles stay on one line; a wrapping label would be squeezed to its narrowest form.
    label->setWordWrap(style != Style::title && style != Style::headline);
    // The font and the secondary color come from the parent, so a label must be given the widget
    // it will sit in.
    label->setFont(fontFor(parent, style));
    if (secondary) setInspectorTextColor(label, ui::secondaryLabel(parent->palette()));
    return label;
}

void makeSelectable(QLabel* label) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setCursor(Qt::IBeamCursor);
}

// A section's title in the headline font, flexible space, then its buttons.
QHBoxLayout* sectionHeader(QWidget* section, QVBoxLayout* column, const std::string& title) {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(textLabel(section, title, Style::headline));
    row->addStretch(1);
    column->addLayout(row);
    // The row is handed back with the stretch already in it, so buttons the caller adds afterwards
    // end up at the right edge.
    return row;
}

// The width of the label column of every value grid: that of the widest label the connection
// section can show, so that the share's rows and the details' rows start their values at one
// line.
int labelColumnWidth(const QFont& font) {
    const QFontMetrics metrics(font);
    int widest = 0;
    // Default-made values are enough here, because the labels are measured and the values ignored.
    // With labels 80, 120 and 95 pixels wide, the result is 120.
    for (const auto& rows : {ShareInspectorText::shareRows(Share()),
                             ShareInspectorText::detailRows(ConnectionDetails())}) {
        // Measuring with the font the labels are drawn in matters: valueGrid passes its grid's
        // font, and textLabel takes the body font from that same grid.
        for (const auto& row : rows)
            widest = std::max(widest, metrics.horizontalAdvance(inspectorText(row.label)));
    }
    return widest;
}

// A two-column grid, labels in the secondary style and values as selectable text.
QWidget* valueGrid(QWidget* parent, const std::vector<ShareInspectorText::ValueRow>& rows,
                   std::vector<QLabel*>* values = nullptr) {
    auto* grid = new QWidget(parent);
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(24);
    layout->setVerticalSpacing(9);
    layout->setColumnMinimumWidth(0, labelColumnWidth(grid->font()));
    int line = 0;
    for (const auto& row : rows) {
        QLabel* label = textLabel(grid, row.label, Style::body, true);
        // The column is already as wide as the widest label, so a label has no need to wrap, while
        // the long values beside it may.
        label->setWordWrap(false);
        QLabel* value = textLabel(grid, row.value);
        value->setObjectName(inspectorText("value:" + row.label));
        makeSelectable(value);
        layout->addWidget(label, line, 0, Qt::AlignLeft | Qt::AlignTop);
        layout->addWidget(value, line, 1);
        // The labels are collected in row order. refreshConnection relies on this when it writes
        // new values by index.
        if (values) values->push_back(value);
        ++line;
    }
    // Gives the spare width to the values, so that the label column stays at its minimum and grids
    // placed one above the other line up.
    layout->setColumnStretch(1, 1);
    return grid;
}

// An indeterminate progress indicator with a text.
QWidget* busyIndicator(QWidget* parent, const std::string& text) {
    auto* busy = new QWidget(parent);
    auto* layout = new QHBoxLayout(busy);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* progress = new QProgressBar(busy);
    // A minimum and maximum that are both 0 make QProgressBar show a moving busy bar instead of a
    // percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedWidth(60);
    layout->addWidget(progress);
    layout->addWidget(textLabel(busy, text));
    layout->addStretch(1);
    return busy;
}

// Item roles above Qt::UserRole, the range Qt leaves to applications. rebuildEvents fills both,
// and EventRowDelegate::paint reads the caption from the first.
constexpr int kCaptionRole = Qt::UserRole + 1;
constexpr int kEventIDRole = Qt::UserRole + 2;

// An event row: its title in medium weight, then date, source and reason in the caption style,
// 3 points apart.
class EventRowDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Lets the style draw the row's background and selection from an option without text, then
    // draws the two lines itself, because the standard item drawing has one font and one color for
    // the whole text.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        // initStyleOption fills in the display text, so clearing has to come after it. Otherwise
        // the style would draw the title a second time under the lines drawn below.
        background.text.clear();
        const QWidget* view = option.widget;
        QStyle* style = view ? view->style() : nullptr;
        if (style) style->drawControl(QStyle::CE_ItemViewItem, &background, painter, view);

        const bool selected = option.state.testFlag(QStyle::State_Selected);
        const QColor primary =
            option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        // On a selected row the caption takes the title's highlight color, as the gray secondary
        // color is meant for the normal background.
        const QColor secondary = selected ? primary : ui::secondaryLabel(option.palette);
        const QFont titleFont = titleFontFor(option.font);
        const QFont captionFont = captionFontFor(option.font);
        const QRect area = option.rect.adjusted(kHorizontalPadding, kVerticalPadding,
                                                -kHorizontalPadding, -kVerticalPadding);
        const int titleHeight = QFontMetrics(titleFont).height();

        // The view uses one painter for many rows, so the font and pen changed here must be put
        // back before the next row is drawn.
        painter->save();
        painter->setFont(titleFont);
        painter->setPen(primary);
        painter->drawText(QRect(area.left(), area.top(), area.width(), titleHeight),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          index.data(Qt::DisplayRole).toString());
        painter->setFont(captionFont);
        painter->setPen(secondary);
        painter->drawText(QRect(area.left(), area.top() + titleHeight + kLineSpacing, area.width(),
                                QFontMetrics(captionFont).height()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          index.data(kCaptionRole).toString());
        painter->restore();
    }

    // Adds up the same parts that paint lays out, so the two must change together. With a title 16
    // pixels high and a caption 14, the row is 16 + 3 + 14 + 2 * 4 = 41 pixels. The height depends
    // on the font and not on the event, which is what lets the list use uniform item sizes.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        const int height = QFontMetrics(titleFontFor(option.font)).height() + kLineSpacing +
                           QFontMetrics(captionFontFor(option.font)).height() +
                           2 * kVerticalPadding;
        return {option.rect.width(), height};
    }

  private:
    static constexpr int kHorizontalPadding = 6;
    static constexpr int kVerticalPadding = 4;
    static constexpr int kLineSpacing = 3;

    static QFont titleFontFor(QFont font) {
        font.setWeight(QFont::Medium);
        return font;
    }
    static QFont captionFontFor(QFont font) {
        // Uses the same 0.85 scale and 10 point fallback as fontFor's caption style, so event
        // captions match the captions elsewhere in the sheet.
        font.setPointSizeF((font.pointSizeF() > 0 ? font.pointSizeF() : 10.0) * 0.85);
        return font;
    }
};

// Runs the model's clear or reset in a task of its own that holds the model only weakly.
Task<> runActivityAction(std::weak_ptr<ShareInspectorModel> weak, bool reset) {
    // Kept outside the block so that the task outlives the locked pointer. The strong reference
    // ends with the block, and this coroutine does not keep the model alive while it waits.
    std::optional<Task<>> action;
    {
        const auto model = weak.lock();
        // If the model went away before the task began to run, there is nothing left to clear or
        // reset, and the task ends quietly.
        if (!model) co_return;
        action.emplace(reset ? model->resetActivityStore() : model->clearActivity());
    }
    co_await *action;
}

// clang-format off
const char* const kFinderNameNote = "The requested volume name will apply on the next mount. This connection stays in place until you unmount it.";
const char* const kChannelsUnavailable = "Channel details are unavailable from the system for this connection.";
const char* const kLinkRates = "Link rates are advertised speeds, not measured file-transfer throughput.";
// This and the next two are the reasons refreshApps gives for a disabled open button, in the order
// it tests them.
const char* const kProcessEnded = "This process is no longer running.";
const char* const kNoApplication = "This program is not part of an installed application.";
const char* const kNoLaunchDate = "This process’s start time cannot be read.";
const char* const kLimited = "Results may be incomplete because the system limits process inspection.";
const char* const kNoProcesses = "No processes were found. This does not prove the volume is free.";
const char* const kCloseFiles = "Close files in the listed apps, then retry unmounting. Drivlet does not quit apps for you.";
// clang-format on

}  // namespace

// A line of text with a symbol before it: the information label (secondary style) and the
// warning label (orange).
class InspectorNotice final : public QWidget {
  public:
    // Limited lies between the other two: it has the triangle of a warning but the secondary text
    // color of information.
    enum class Kind { information, warning, limited };

    InspectorNotice(QWidget* parent, Kind kind) : QWidget(parent), kind_(kind) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        icon_ = new QLabel(this);
        icon_->setFixedSize(16, 16);
        text_ = new QLabel(this);
        text_->setTextFormat(Qt::PlainText);
        text_->setWordWrap(true);
        layout->addWidget(icon_, 0, Qt::AlignTop);
        layout->addWidget(text_, 1);
        // Comes last because recolor writes to both labels, which must exist by then.
        recolor();
    }

    void setText(const std::string& text) { text_->setText(inspectorText(text)); }
    QString text() const { return text_->text(); }

  protected:
    // Colors set on a label do not follow a switch between light and dark, so they are worked out
    // again when the palette changes. The flag keeps a palette change that arrives during recolor
    // from starting it again.
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::PaletteChange && !recoloring_) recolor();
        QWidget::changeEvent(event);
    }

  private:
    void recolor() {
        recoloring_ = true;
        const QColor color =
            kind_ == Kind::warning ? warningColor(this) : ui::secondaryLabel(palette());
        setInspectorTextColor(text_, color);
        const char* symbol =
            kind_ == Kind::information ? "info.circle" : "exclamationmark.triangle";
        // The symbol is drawn in the text's color, so the pixmap has to be made anew along with
        // it.
        icon_->setPixmap(ui::SymbolIcon::icon(symbol, color, 16).pixmap(16, 16));
        recoloring_ = false;
    }

    const Kind kind_;
    QLabel* icon_ = nullptr;
    QLabel* text_ = nullptr;
    // True just while recolor runs; changeEvent checks it.
    bool recoloring_ = false;
};

// The app must already be owned by a shared_ptr, since shared_from_this is called on it. The model
// is made from app_, so app_ has to be declared before model_ in the class. A null applications
// pointer selects the live implementation, which lets a caller pass in a different one.
ShareInspector::ShareInspector(const Uuid& shareID, AppModel& app,
                               ShareInspectorModel::Section startSection,
                               std::shared_ptr<platform::RunningApplications> applications,
                               QWidget* parent)
    : QDialog(parent),
      shareID_(shareID),
      app_(app.shared_from_this()),
      applications_(applications ? std::move(applications)
                                 : std::make_shared<platform::LiveRunningApplications>()),
      model_(ShareInspectorModel::make(shareID, app_, startSection)) {
    setWindowModality(Qt::WindowModal);
    // The sheet takes its window's appearance, as every sheet does.
    setAttribute(Qt::WA_WindowPropagation);
    setMinimumSize(620, 520);
    ui::applyDrivletAccent(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);

    auto* header = new QHBoxLayout();
    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    // Left empty here; refresh fills it in from the library, so a renamed share gets its new title
    // too.
    title_ = textLabel(this, "", Style::title);
    title_->setObjectName("title");
    titles->addWidget(title_);
    QLabel* subtitle = textLabel(this, "Connection information", Style::body, true);
    subtitle->setWordWrap(false);
    titles->addWidget(subtitle);
    header->addLayout(titles);
    header->addStretch(1);
    auto* done = new QPushButton("Done", this);
    done->setObjectName("done");
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    header->addWidget(done, 0, Qt::AlignTop);
    column->addLayout(header);

    // The picker only asks the model; it shows whatever section the model then holds.
    auto* picker = new QWidget(this);
    picker->setObjectName("section");
    picker->setAccessibleName("Section");
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    for (const Section section : ShareInspectorModel::allSections) {
        const std::string name(ShareInspectorModel::rawValue(section));
        // Qt takes a single ampersand in a button's text as the mark of a shortcut key and hides
        // it. Doubled, it is shown as one: \"A && B\" reads \"A & B\". The object name below keeps
        // the raw form.
        auto* button = new QPushButton(inspectorText(name).replace('&', "&&"), picker);
        button->setCheckable(true);
        ui::showChosenSegment(button);
        button->setObjectName(inspectorText("section:" + name));
        // A click toggles a checkable button by itself, so clicking the section already chosen
        // would uncheck it. The refresh that follows sets the check marks from the model again and
        // undoes that.
        connect(button, &QPushButton::clicked, this, [this, section] {
            model_->select(section);
            refresh();
        });
        segments->addWidget(button);
        picker_.emplace_back(section, button);
    }
    segments->addStretch(1);
    column->addWidget(picker);

    scroll_ = new QScrollArea(this);
    // The content takes the width of the view, so long labels wrap instead of running off to the
    // side, where no scroll bar would reach them.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll_);
    auto* sections = new QVBoxLayout(content);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(0);
    // The three sections share one column, and refresh leaves one of them visible, so the visible
    // one moves to the top.
    connectionSection_ = new QWidget(content);
    activitySection_ = new QWidget(content);
    appsSection_ = new QWidget(content);
    for (QWidget* section : {connectionSection_, activitySection_, appsSection_})
        sections->addWidget(section);
    // Takes up the height a short section leaves free, so that its rows are not spread over the
    // view.
    sections->addStretch(1);
    scroll_->setWidget(content);
    column->addWidget(scroll_, 1);

    // The three builders must run before the first refresh, which uses the widgets they create
    // without checking for null.
    buildConnectionSection();
    buildActivitySection();
    buildAppsSection();

    const auto changed = [this] { scheduleRefresh(); };
    // The callbacks capture this dialog, so the connections are kept in subscriptions_ and dropped
    // in the destructor before anything else.
    subscriptions_.push_back(model_->objectWillChange.connect(changed));
    subscriptions_.push_back(app_->objectWillChange.connect(changed));
    refresh();
}

// The subscriptions go first, so that a change announced while the model stops cannot schedule a
// redraw of a dialog being destroyed. The model is stopped here as well as in hideEvent, because
// once this destructor has finished, a hide by the base class no longer reaches this class's
// hideEvent. stop may therefore run twice, or without a start.
ShareInspector::~ShareInspector() {
    subscriptions_.clear();
    model_->stop();
}

// This and the next two forward to ShareInspectorText and use no state of the dialog, so a change
// of wording belongs there.
std::string ShareInspector::observedChannelsText(const ConnectionDetails& details) {
    return ShareInspectorText::observedChannelsText(details);
}

std::string ShareInspector::linkRateText(std::optional<std::uint64_t> bitsPerSecond) {
    return ShareInspectorText::linkRateText(bitsPerSecond);
}

std::string ShareInspector::eventTitle(ConnectionEvent::Kind kind) {
    return ShareInspectorText::eventTitle(kind);
}

// Finds the event by its id in the model's current list, because the selected id may belong to an
// event that has since left it. With no selection or no match it returns early.
void ShareInspector::copySelectedEvent() {
    const auto& selected = model_->selectedEventID.value();
    if (!selected) return;
    const auto& events = model_->events.value();
    const auto event = std::find_if(events.begin(), events.end(),
                                    [&](const ConnectionEvent& e) { return e.id == *selected; });
    if (event == events.end()) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Done after both checks, so that a copy that finds no event leaves the user's clipboard as it
    // was.
    clipboard->clear();
    clipboard->setText(inspectorText(ShareInspectorText::copiedLine(*event)));
}

std::optional<std::string> ShareInspector::applicationURL(std::int32_t pid) const {
    return ShareInspectorApplications::applicationURL(*applications_, pid);
}

// The launch date goes along with the pid because the system reuses pids: the same number with
// another date is another process. The click handler passes the date its row noted at the last
// redraw.
void ShareInspector::openApplication(std::int32_t pid, std::optional<double> notedLaunchDate) {
    ShareInspectorApplications::openApplication(*applications_, pid, notedLaunchDate);
}

// Start and stop come in step with show and hide, so a dialog that is hidden and shown again
// starts its model anew.
void ShareInspector::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    model_->start();
}

void ShareInspector::hideEvent(QHideEvent* event) {
    model_->stop();
    QDialog::hideEvent(event);
}

void ShareInspector::scheduleRefresh() {
    // Both models tell before they store; the redraw runs on the next turn and reads the stored
    // values, once for any number of changes.
    refreshLater_.schedule();
}

// Redraws from the models' stored values and keeps no record of what changed, so it can be called
// at any time after construction. It runs from the constructor, from a click in the picker and
// from the scheduled redraw.
void ShareInspector::refresh() {
    refreshLater_.done();
    const std::vector<Share>& shares = app_->library->shares;
    // Empty when the library holds no share with this id, for example after the share was removed.
    // The connection section then hides the share's grid.
    const std::optional<Share> share = ShareInspectorText::libraryShare(shares, shareID_);
    title_->setText(inspectorText(ShareInspectorText::title(shares, shareID_)));

    const Section shown = model_->section.value();
    // Only a click asks the model; setting the check mark here is not one.
    for (const auto& [section, button] : picker_) button->setChecked(section == shown);
    connectionSection_->setVisible(shown == Section::connection);
    activitySection_->setVisible(shown == Section::activity);
    appsSection_->setVisible(shown == Section::apps);

    // The hidden sections are refreshed too, so that switching to one shows current values at
    // once.
    refreshConnection(share);
    refreshActivity();
    refreshApps();
}

// --- Connection -------------------------------------------------------------------------------

void ShareInspector::buildConnectionSection() {
    QWidget* section = connectionSection_;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    QHBoxLayout* header = sectionHeader(section, column, "Observed connection");
    connectionRefresh_ = new QPushButton("Refresh", section);
    connectionRefresh_->setObjectName("refreshConnection");
    connect(connectionRefresh_, &QPushButton::clicked, this,
            [this] { model_->refreshConnection(); });
    header->addWidget(connectionRefresh_);

    // The values start empty and their labels are collected in shareValues_. These rows must have
    // the order of ShareInspectorText::shareRows, because refreshConnection replaces the values by
    // index and leaves the labels as they are.
    shareGrid_ = valueGrid(
        section, {{"SMB share", ""}, {"Mount location", ""}, {"Requested volume name", ""}},
        &shareValues_);
    column->addWidget(shareGrid_);
    connectionExplanation_ = new InspectorNotice(section, InspectorNotice::Kind::information);
    connectionExplanation_->setObjectName("connectionExplanation");
    column->addWidget(connectionExplanation_);
    connectionWarning_ = new InspectorNotice(section, InspectorNotice::Kind::warning);
    connectionWarning_->setObjectName("connectionError");
    column->addWidget(connectionWarning_);
    connectionBusy_ = busyIndicator(section, "Reading connection details…");
    connectionBusy_->setObjectName("connectionBusy");
    column->addWidget(connectionBusy_);
    // An empty place in the column that rebuildDetails fills, so a new block appears at the same
    // spot each time.
    detailsHolder_ = new QVBoxLayout();
    detailsHolder_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(detailsHolder_);
}

// Updates the fixed widgets in place and rebuilds the details block when what it shows has
// changed.
void ShareInspector::refreshConnection(const std::optional<Share>& share) {
    shareGrid_->setVisible(share.has_value());
    if (share) {
        const auto rows = ShareInspectorText::shareRows(*share);
        // Stops at the shorter of the two lists. A value is set only when its text differs, so
        // that a redraw does not disturb a label in which the user has selected text.
        for (std::size_t i = 0; i < rows.size() && i < shareValues_.size(); ++i)
            if (shareValues_[i]->text() != inspectorText(rows[i].value))
                shareValues_[i]->setText(inspectorText(rows[i].value));
    }
    const auto& explanation = model_->explanation.value();
    connectionExplanation_->setVisible(explanation.has_value());
    if (explanation) connectionExplanation_->setText(*explanation);
    connectionRefresh_->setVisible(model_->offersConnectionRefresh.value());
    const auto& error = model_->connectionError.value();
    connectionWarning_->setVisible(error.has_value());
    if (error) connectionWarning_->setText(*error);

    const auto& details = model_->details.value();
    // Waiting shows while a record is selected and neither details nor an error has arrived.
    // Without a selected record there is nothing to wait for.
    connectionBusy_->setVisible(!details && model_->selectedRecord->has_value() && !error);
    // The note depends on the share as well as on the details, so it is compared separately:
    // editing the share can turn it on or off while the details stay equal. When both match, the
    // block is kept, and any text selected in it stays selected.
    const bool note = details && ShareInspectorText::showsFinderNameNote(share, *details);
    if (details != shownDetails_ || note != shownFinderNameNote_) rebuildDetails(share);
}

void ShareInspector::rebuildDetails(const std::optional<Share>& share) {
    // Deleting the widget also takes it out of its layout and deletes its children. On the first
    // run the pointer is null, and delete does nothing.
    delete detailsBlock_;
    detailsBlock_ = nullptr;
    // The copy is stored before the early return, so that having no details is remembered too and
    // the next refresh does not rebuild for nothing.
    shownDetails_ = model_->details.value();
    shownFinderNameNote_ = false;
    if (!shownDetails_) return;
    // Refers to the dialog's own copy, which is not touched while the block is being built, and
    // not to the model's value.
    const ConnectionDetails& details = *shownDetails_;

    QWidget* section = connectionSection_;
    detailsBlock_ = new QWidget(section);
    detailsBlock_->setObjectName("details");
    auto* column = new QVBoxLayout(detailsBlock_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addWidget(valueGrid(detailsBlock_, ShareInspectorText::detailRows(details)));

    if (ShareInspectorText::showsFinderNameNote(share, details)) {
        // Remembered for the comparison in refreshConnection. It was set to false above, so every
        // path through this method leaves it matching the block.
        shownFinderNameNote_ = true;
        QLabel* note = textLabel(detailsBlock_, kFinderNameNote, Style::caption, true);
        note->setObjectName("finderNameNote");
        column->addWidget(note);
    }
    if (details.multichannelUnavailable) {
        QLabel* unavailable = textLabel(detailsBlock_, kChannelsUnavailable, Style::body, true);
        unavailable->setObjectName("channelsUnavailable");
        column->addWidget(unavailable);
    }

    if (!details.channels.empty()) {
        auto* channels = new QWidget(detailsBlock_);
        channels->setObjectName("channels");
        auto* list = new QVBoxLayout(channels);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(0);
        list->addWidget(textLabel(channels, "Channels", Style::headline));
        for (const SMBChannel& channel : details.channels) {
            auto* entry = new QWidget(channels);
            auto* lines = new QVBoxLayout(entry);
            // With no spacing in the list, 3 pixels below one entry and 3 above the next leave 6
            // between them.
            lines->setContentsMargins(0, 3, 0, 3);
            lines->setSpacing(0);
            lines->addWidget(textLabel(entry, ShareInspectorText::channelLine(channel)));
            lines->addWidget(textLabel(entry, ShareInspectorText::channelCaption(channel),
                                       Style::caption, true));
            list->addWidget(entry);
        }
        column->addWidget(channels);
    }

    // Adds one titled list of interfaces to the column. Unlike the channels, which are left out
    // when there are none, an empty list keeps its title and says that it is unavailable.
    const auto interfaceList = [&](const std::string& title,
                                   const std::vector<SMBInterface>& interfaces, const char* name) {
        auto* holder = new QWidget(detailsBlock_);
        holder->setObjectName(name);
        auto* list = new QVBoxLayout(holder);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(3);
        list->addWidget(textLabel(holder, title, Style::headline));
        if (interfaces.empty())
            list->addWidget(textLabel(holder, "Unavailable", Style::body, true));
        for (const SMBInterface& interface : interfaces) {
            list->addWidget(textLabel(holder, ShareInspectorText::interfaceLine(interface)));
            // The addresses line is added only when the helper returns one, so an interface
            // without it takes a single line.
            if (const auto addresses = ShareInspectorText::interfaceAddresses(interface))
                list->addWidget(textLabel(holder, *addresses, Style::caption, true));
        }
        column->addWidget(holder);
    };
    interfaceList("Client interfaces", details.clientInterfaces, "clientInterfaces");
    interfaceList("Server interfaces", details.serverInterfaces, "serverInterfaces");
    column->addWidget(textLabel(detailsBlock_, kLinkRates, Style::caption, true));
    // Added once its contents are complete. The holder has no other widget at this point, as the
    // old block was deleted at the start.
    detailsHolder_->addWidget(detailsBlock_);
    // A child added to a shown window would otherwise appear only on a later turn.
    detailsBlock_->setVisible(true);
}

// --- Activity ---------------------------------------------------------------------------------

void ShareInspector::buildActivitySection() {
    QWidget* section = activitySection_;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    QHBoxLayout* header = sectionHeader(section, column, "Recent activity");
    auto* refreshButton = new QPushButton("Refresh", section);
    refreshButton->setObjectName("refreshActivity");
    connect(refreshButton, &QPushButton::clicked, this, [this] { model_->refreshActivity(); });
    copyButton_ = new QPushButton("Copy selected", section);
    copyButton_->setObjectName("copySelected");
    connect(copyButton_, &QPushButton::clicked, this, [this] { copySelectedEvent(); });
    clearButton_ = new QPushButton("Clear", section);
    clearButton_->setObjectName("clearActivity");
    connect(clearButton_, &QPushButton::clicked, this, [this] { clearActivity(); });
    for (QPushButton* button : {refreshButton, copyButton_, clearButton_})
        header->addWidget(button);

    activityWarning_ = new InspectorNotice(section, InspectorNotice::Kind::warning);
    activityWarning_->setObjectName("activityWarning");
    resetButton_ = new QPushButton("Reset activity store", section);
    resetButton_->setObjectName("resetActivityStore");
    connect(resetButton_, &QPushButton::clicked, this, [this] { resetActivityStore(); });
    column->addWidget(activityWarning_);
    column->addWidget(resetButton_, 0, Qt::AlignLeft);

    eventList_ = new QListWidget(section);
    eventList_->setObjectName("events");
    eventList_->setSelectionMode(QAbstractItemView::SingleSelection);
    eventList_->setMinimumHeight(300);
    // Lets the list measure one row and use that height for the others, which holds because
    // EventRowDelegate's height depends on the font alone.
    eventList_->setUniformItemSizes(true);
    // The selected event's white text would not read on the dark appearance's light accent.
    ui::applySelectionTint(eventList_);
    // setItemDelegate does not take ownership, so the list is also made the delegate's parent and
    // deletes it.
    eventList_->setItemDelegate(new EventRowDelegate(eventList_));
    // Reports the user's choice to the model. refreshActivity and rebuildEvents block this signal
    // while they change the selection themselves.
    connect(eventList_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { eventSelectionChanged(); });
    column->addWidget(eventList_);
    noActivity_ = textLabel(section, "No recent activity for this share.", Style::body, true);
    noActivity_->setObjectName("noActivity");
    column->addWidget(noActivity_);
}

// Redraws the section in an order that matters: the rows are rebuilt first if needed, and then the
// model's selection is looked up among the ids of the new rows.
void ShareInspector::refreshActivity() {
    const auto& events = model_->events.value();
    copyButton_->setEnabled(model_->selectedEventID->has_value());
    clearButton_->setEnabled(!events.empty());
    const auto& warning = model_->activityWarning.value();
    activityWarning_->setVisible(warning.has_value());
    if (warning) activityWarning_->setText(*warning);
    // The button depends on the word \"Reset\", with a capital R, in the model's warning text.
    // Rewording that warning can hide the button.
    resetButton_->setVisible(warning && warning->find("Reset") != std::string::npos);

    eventList_->setVisible(!events.empty());
    noActivity_->setVisible(events.empty());
    std::vector<Uuid> ids;
    ids.reserve(events.size());
    for (const ConnectionEvent& event : events) ids.push_back(event.id);
    // Only the ids and their order are compared. A new, removed or moved event rebuilds the list,
    // while a redraw with the same ids keeps the rows and the scroll position.
    if (ids != shownEventIDs_) rebuildEvents();

    // The list follows the model's selection without reporting it back.
    const auto& selected = model_->selectedEventID.value();
    const QSignalBlocker blocker(eventList_->selectionModel());
    // Stays -1 when nothing is selected or the selected event is not in the list. With rows A, B,
    // C and B selected, it becomes 1.
    int row = -1;
    for (std::size_t i = 0; selected && i < shownEventIDs_.size(); ++i)
        if (shownEventIDs_[i] == *selected) row = static_cast<int>(i);
    // clearSelection leaves the current row as it is, so the row number alone does not tell
    // whether the row is selected. The item is asked as well, or choosing the same event again
    // after a clear would leave it unmarked.
    if (row < 0) {
        eventList_->clearSelection();
    } else if (eventList_->currentRow() != row || !eventList_->item(row)->isSelected()) {
        eventList_->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    }
    // The view hears of selection changes through the signals blocked above, so it has to be told
    // to repaint.
    eventList_->viewport()->update();
}

void ShareInspector::rebuildEvents() {
    // Clearing the list also clears its selection. Unblocked, that would reach
    // eventSelectionChanged and wipe the model's selected event during a mere redraw.
    const QSignalBlocker blocker(eventList_->selectionModel());
    eventList_->clear();
    shownEventIDs_.clear();
    for (const ConnectionEvent& event : model_->events.value()) {
        auto* item = new QListWidgetItem(inspectorText(ShareInspectorText::eventTitle(event.kind)));
        item->setData(kCaptionRole, inspectorText(ShareInspectorText::eventCaption(event)));
        item->setData(kEventIDRole, inspectorText(event.id.text()));
        eventList_->addItem(item);
        // Added in step with the items, so that an index in shownEventIDs_ is the row number in
        // the list. Both directions of the selection depend on this.
        shownEventIDs_.push_back(event.id);
    }
}

// Turns the selected row into an event id. No selected row gives an empty id, which removes the
// model's selection.
void ShareInspector::eventSelectionChanged() {
    const auto rows = eventList_->selectionModel()->selectedRows();
    std::optional<Uuid> selected;
    if (!rows.isEmpty()) {
        const auto row = static_cast<std::size_t>(rows.front().row());
        if (row < shownEventIDs_.size()) selected = shownEventIDs_[row];
    }
    // Setting an equal value is skipped, so the model is not changed for nothing.
    if (selected != model_->selectedEventID.value()) model_->selectedEventID.set(selected);
}

// The click returns at once and the work goes on in a task on the app's executor. The task is
// given the model as a weak pointer and nothing of the dialog, so the dialog may close before it
// ends.
void ShareInspector::clearActivity() {
    (void)spawn(app_->executor(), runActivityAction(model_, false));
}

void ShareInspector::resetActivityStore() {
    (void)spawn(app_->executor(), runActivityAction(model_, true));
}

// --- Apps -------------------------------------------------------------------------------------

void ShareInspector::buildAppsSection() {
    QWidget* section = appsSection_;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    QHBoxLayout* header = sectionHeader(section, column, "Apps using this share");
    auto* refreshButton = new QPushButton("Refresh", section);
    refreshButton->setObjectName("refreshProcesses");
    connect(refreshButton, &QPushButton::clicked, this, [this] { model_->refreshProcesses(); });
    header->addWidget(refreshButton);

    appsExplanation_ = new InspectorNotice(section, InspectorNotice::Kind::information);
    appsExplanation_->setObjectName("appsExplanation");
    column->addWidget(appsExplanation_);
    processWarning_ = new InspectorNotice(section, InspectorNotice::Kind::warning);
    processWarning_->setObjectName("processError");
    column->addWidget(processWarning_);
    processBusy_ = busyIndicator(section, "Checking open files…");
    processBusy_->setObjectName("processBusy");
    column->addWidget(processBusy_);
    // The place for the block that rebuildProcesses creates, below the notices and the busy
    // indicator.
    processHolder_ = new QVBoxLayout();
    processHolder_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(processHolder_);
}

// Works in two steps: the rows are rebuilt when the report has changed, and then the button of
// each row is updated, whether the row is new or old. New rows thus get their button state in the
// same redraw.
void ShareInspector::refreshApps() {
    const auto& explanation = model_->explanation.value();
    appsExplanation_->setVisible(explanation.has_value());
    if (explanation) appsExplanation_->setText(*explanation);
    const auto& error = model_->processError.value();
    processWarning_->setVisible(error.has_value());
    if (error) processWarning_->setText(*error);
    const auto& processes = model_->processes.value();
    // Follows the same rule as the connection section: a selected record, no report yet and no
    // error.
    processBusy_->setVisible(!processes && model_->selectedRecord->has_value() && !error);
    if (processes != shownProcesses_) rebuildProcesses();

    // Every redraw asks again which application each process is, and notes its launch date. A
    // button that cannot open anything says why.
    for (ProcessRow& row : processRows_) {
        const auto application = applications_->lookup(row.pid);
        // Overwritten at each redraw, so a process that has ended loses its date and its button is
        // disabled.
        row.notedLaunchDate = application ? application->launchDate : std::nullopt;
        const bool hasApplication = applicationURL(row.pid).has_value();
        // Both the application and its launch date are needed, because a click passes the noted
        // date on to openApplication.
        const bool enabled = hasApplication && row.notedLaunchDate.has_value();
        row.openButton->setEnabled(enabled);
        // Goes from the most basic lack to the least, and the first that applies is shown. A
        // running process with an application but no readable start time passes the first three
        // tests and gets kNoLaunchDate.
        const char* reason = enabled           ? ""
                             : !application    ? kProcessEnded
                             : !hasApplication ? kNoApplication
                                               : kNoLaunchDate;
        row.openButton->setToolTip(reason);
        // The tooltip reaches users of a mouse, and the description gives screen readers the same
        // reason.
        row.openButton->setAccessibleDescription(reason);
    }
}

// Builds the block anew from a copy of the model's report. No report leaves the place empty, while
// a report without processes still gives a block that says none were found.
void ShareInspector::rebuildProcesses() {
    delete processBlock_;
    processBlock_ = nullptr;
    // The rows point to buttons that were just deleted with the block, so they must go too.
    // refreshApps would otherwise use those pointers in its loop.
    processRows_.clear();
    shownProcesses_ = model_->processes.value();
    if (!shownProcesses_) return;
    const BusyProcessReport& report = *shownProcesses_;

    processBlock_ = new QWidget(appsSection_);
    processBlock_->setObjectName("processes");
    auto* column = new QVBoxLayout(processBlock_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    // Independent of the number of processes, so this note can stand above a list as well as above
    // the text that none were found.
    if (report.limited) {
        auto* limited = new InspectorNotice(processBlock_, InspectorNotice::Kind::limited);
        limited->setObjectName("limited");
        limited->setText(kLimited);
        column->addWidget(limited);
    }
    if (report.processes.empty()) {
        QLabel* none = textLabel(processBlock_, kNoProcesses, Style::body, true);
        none->setObjectName("noProcesses");
        column->addWidget(none);
    }
    for (const BusyProcess& process : report.processes) {
        auto* row = new QWidget(processBlock_);
        row->setObjectName(inspectorText("process:" + std::to_string(process.pid)));
        auto* lines = new QVBoxLayout(row);
        lines->setContentsMargins(0, 5, 0, 5);
        lines->setSpacing(5);
        auto* top = new QHBoxLayout();
        // The title takes the room the button leaves, so a long command wraps only there.
        top->addWidget(textLabel(row, ShareInspectorText::processTitle(process), Style::medium), 1);
        auto* open = new QPushButton("Open app", row);
        open->setObjectName("openApp");
        // Disabled until the loop in refreshApps, which runs right after this method, has looked
        // up the process.
        open->setEnabled(false);
        const std::int32_t pid = process.pid;
        // Taken before the row is appended, so it is that row's place: for the second process the
        // size is 1, and its row goes in at index 1.
        const std::size_t index = processRows_.size();
        // Captures an index and not a reference, since adding rows may move them in memory. At the
        // click, the bounds and the pid are checked, so an index that now belongs to another
        // process opens nothing, and the date used is the latest one noted.
        connect(open, &QPushButton::clicked, this, [this, pid, index] {
            if (index < processRows_.size() && processRows_[index].pid == pid)
                openApplication(pid, processRows_[index].notedLaunchDate);
        });
        top->addWidget(open);
        lines->addLayout(top);
        for (const std::string& path : process.paths) {
            QLabel* label = textLabel(row, path, Style::caption, true);
            // Lets the user select and copy a path, for instance to find the open file.
            makeSelectable(label);
            lines->addWidget(label);
        }
        column->addWidget(row);
        // The launch date starts empty and is filled in by refreshApps.
        processRows_.push_back(ProcessRow{pid, open, std::nullopt});
    }
    column->addWidget(textLabel(processBlock_, kCloseFiles, Style::caption, true));
    processHolder_->addWidget(processBlock_);
    processBlock_->setVisible(true);
}

}  // namespace drivlet
