/*
 * Runs the export dialog as a thin view over an ExportEditor, which holds the ticks, the password
 * option and the saving state. User input changes the editor and then calls refresh(), which asks
 * it for a fresh presentation of the current library and copies that into the widgets. Library
 * changes take the same path, one turn later. Export asks the chooser for a target, lets the
 * editor begin, and spawns the work on the executor; the editor reports back through the callbacks
 * set in the constructor. While it is saving, the dialog refuses to close.
 */
#include "ui/transfer/qt/export_editor_sheet.hpp"

#include <QCheckBox>
#include <QCloseEvent>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "model/app_model.hpp"
#include "ui/common/qt/drivlet_palette.hpp"
#include "ui/transfer/qt/editor_sheet_parts.hpp"
#include "ui/transfer/qt/export_editor_save_chooser.hpp"

namespace drivlet::ui {

namespace {

QString fromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

QFont title2Font(const QFont& base) {
    return sheetFont(base, 17.0 / 13.0, QFont::DemiBold);
}
QFont calloutFont(const QFont& base) {
    return sheetFont(base, 12.0 / 13.0);
}
QFont captionFont(const QFont& base) {
    return sheetFont(base, 10.0 / 13.0);
}

// A list row that ticks its checkbox wherever it is clicked, as a checkbox label would.
class ClickableRow final : public QWidget {
  public:
    explicit ClickableRow(QCheckBox* box) : box_(box) {}

  protected:
    // Releases outside the row are dropped, and so are those over the checkbox, which handles its
    // own clicks: toggling here as well would undo them. click() is used rather than setChecked()
    // because it emits clicked, the signal the sheet listens to.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
            !box_->geometry().contains(event->position().toPoint())) {
            box_->click();
        }
        QWidget::mouseReleaseEvent(event);
    }

  private:
    QCheckBox* box_;
};

}  // namespace

// The widgets of one list row, kept for later updates: the box for its tick, the two labels for
// palette changes. The pointers do not own; the widgets belong to the list's host once the row is
// in its layout.
struct ExportEditorSheet::ShareRow {
    Uuid id;
    QWidget* widget = nullptr;
    QCheckBox* box = nullptr;
    QLabel* groups = nullptr;
    QLabel* location = nullptr;
};

// Builds all the widgets first, then sets the editor's callbacks and the library subscription, and
// colours and fills the sheet last, because applyColors() and refresh() use the widgets without
// null checks.
ExportEditorSheet::ExportEditorSheet(AppModel& model, MainExecutor& executor, SaveChooser& chooser,
                                     QWidget* parent)
    : QDialog(parent), model_(model), executor_(executor), chooser_(chooser) {
    setObjectName(QStringLiteral("exportEditor"));
    setWindowTitle(QStringLiteral("Export Shares"));
    setWindowModality(Qt::WindowModal);
    // Lets the sheet take the font and palette of its parent, which a separate window does not do
    // by default.
    setAttribute(Qt::WA_WindowPropagation);
    setFixedSize(width, height);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    content_ = new QWidget(this);
    outer->addWidget(content_);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header.
    auto* header = new QVBoxLayout;
    header->setContentsMargins(22, 22, 22, 22);
    header->setSpacing(9);
    auto* title = plainTextLabel(QStringLiteral("Export Shares"));
    title->setObjectName(QStringLiteral("title"));
    title->setFont(title2Font(font()));
    header->addWidget(title);
    explanation_ = plainTextLabel(QStringLiteral(
        "Choose the shares to export. Their groups and member order travel with the file."));
    explanation_->setObjectName(QStringLiteral("explanation"));
    explanation_->setFont(calloutFont(font()));
    explanation_->setWordWrap(true);
    secondaryLabels_.push_back(explanation_);
    header->addWidget(explanation_);
    auto* links = new QHBoxLayout;
    links->setSpacing(12);
    for (const auto& [name, text] :
         {std::pair{"selectAll", "Select All"}, std::pair{"selectNone", "Select None"}}) {
        auto* link = new QPushButton(QString::fromUtf8(text));
        link->setObjectName(QString::fromUtf8(name));
        link->setFlat(true);
        link->setAutoDefault(false);
        link->setCursor(Qt::PointingHandCursor);
        link->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; }"));
        links->addWidget(link);
        // The string_view compares characters; comparing the two pointers would depend on how the
        // literals are stored.
        if (std::string_view(name) == "selectAll") {
            connect(link, &QPushButton::clicked, this, [this] {
                editor_->selectAll(model_.library.value());
                refresh();
            });
        } else {
            connect(link, &QPushButton::clicked, this, [this] {
                editor_->selectNone();
                refresh();
            });
        }
    }
    links->addStretch(1);
    header->addLayout(links);
    column->addLayout(header);

    // The share list, inset from the sheet's edges.
    SheetList list = sheetList(QStringLiteral("shareList"));
    rowsHost_ = list.host;
    rowsHost_->setObjectName(QStringLiteral("shareRows"));
    rowsLayout_ = list.rows;
    auto* inset = list.inset;
    column->addLayout(inset, 1);

    // Password option.
    auto* option = new QVBoxLayout;
    option->setContentsMargins(18, 18, 18, 18);
    option->setSpacing(7);
    includePasswords_ = new QCheckBox(QStringLiteral("Include passwords"));
    includePasswords_->setObjectName(QStringLiteral("includePasswords"));
    // toggled also fires when the program sets the box, so refresh() blocks this signal while it
    // does so.
    connect(includePasswords_, &QCheckBox::toggled, this, [this](bool on) {
        editor_->includePasswords = on;
        refresh();
    });
    option->addWidget(includePasswords_);
    passwordExplanation_ = plainTextLabel({});
    passwordExplanation_->setObjectName(QStringLiteral("passwordExplanation"));
    passwordExplanation_->setFont(captionFont(font()));
    passwordExplanation_->setWordWrap(true);
    secondaryLabels_.push_back(passwordExplanation_);
    option->addWidget(passwordExplanation_);
    column->addLayout(option);

    // Error line.
    error_ = sheetErrorLine(font());
    column->addWidget(error_);
    column->addWidget(sheetDivider());

    // Footer.
    count_ = plainTextLabel({});
    count_->setObjectName(QStringLiteral("count"));
    count_->setFont(captionFont(font()));
    secondaryLabels_.push_back(count_);
    const SheetFooter footer =
        sheetFooter(QStringLiteral("Export…"), QStringLiteral("export"), count_);
    cancel_ = footer.cancel;
    connect(cancel_, &QPushButton::clicked, this, &ExportEditorSheet::reject);
    export_ = footer.primary;
    connect(export_, &QPushButton::clicked, this, &ExportEditorSheet::startExport);
    column->addLayout(footer.row);

    editor_->dismiss = [this] { accept(); };
    // The main window says where the file went, in its notice line, and what became of it when
    // that is known only after the sheet let the user go on (the model outlives the sheet).
    editor_->exported = [&model = model_](const std::string& text) { model.tellGoodNews(text); };
    editor_->toldLater = [&model = model_](const std::string& text) { model.notice.set(text); };
    editor_->changed = [this] { refresh(); };
    libraryChanges_ = model_.library.subscribe([this](const LibraryDocument&) {
        // The new library is stored after this call: read it on the next turn.
        scheduleRefresh();
    });
    applyColors();
    refresh();
}

ExportEditorSheet::~ExportEditorSheet() = default;

// Cancel and Escape both arrive here. Dropping the call while saving keeps the sheet open until
// the editor is done; its own success goes through accept() and is not held up.
void ExportEditorSheet::reject() {
    if (editor_->saving) return;
    QDialog::reject();
}

void ExportEditorSheet::showEvent(QShowEvent* event) {
    // A window restored by the system keeps its choice; every showing by the application
    // starts with every share ticked.
    if (!event->spontaneous()) {
        // shown() must run before refresh(), which presents whatever ticks the editor holds at
        // that moment.
        editor_->shown(model_.library.value());
        refresh();
    }
    QDialog::showEvent(event);
}

// A close request from the window system is refused under the same condition as reject().
void ExportEditorSheet::closeEvent(QCloseEvent* event) {
    if (editor_->saving) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// export_ is set after the error line and the secondary labels, so a non-null export_ means that
// all applyColors() needs exists.
void ExportEditorSheet::changeEvent(QEvent* event) {
    // Palettes may change while the constructor still builds the sheet.
    if (event->type() == QEvent::PaletteChange && export_) applyColors();
    QDialog::changeEvent(event);
}

// Sets the palettes of child widgets and not the sheet's own, so it does not trigger the sheet's
// PaletteChange again. Rows built later take their colours in rebuildRows().
void ExportEditorSheet::applyColors() {
    const QColor secondary = secondaryLabel(palette());
    for (QLabel* label : secondaryLabels_) setSheetTextColor(label, secondary);
    for (const auto& row : rows_) {
        setSheetTextColor(row->groups, secondary);
        setSheetTextColor(row->location, secondary);
    }
    setSheetTextColor(error_, sheetErrorColor(palette()));
    const QColor accent = drivletAccent(this);
    // The two links are not kept as members, so they are looked up by object name; renaming them
    // in the constructor would leave them without the accent colour.
    for (const char* name : {"selectAll", "selectNone"}) {
        if (auto* link = findChild<QPushButton*>(QString::fromUtf8(name))) {
            setSheetTextColor(link, accent);
        }
    }
}

// Checks the editor twice: before the chooser opens, and after it returns, since anything may have
// happened in between.
void ExportEditorSheet::startExport() {
    if (!editor_->canExport()) return;
    SaveChooser::Request request{fromUtf8(editor_->savePanelMessage()),
                                 QStringLiteral("JSON (*.json)"),
                                 QString::fromUtf8(ExportEditor::proposedFileName)};
    // The panel runs its own event loop, in which the sheet may be closed and destroyed.
    const QPointer<ExportEditorSheet> alive(this);
    const std::optional<std::string> target = chooser_.chooseSaveTarget(this, request);
    // The order matters: once the sheet is gone, reading editor_ would go through a dead object,
    // so alive is tested first. A cancelled chooser gives no target and leaves everything as it
    // was.
    if (!alive || !target || editor_->saving) return;
    // begin() comes before refresh(), so the sheet shows the state of the started export before
    // the task is spawned.
    ExportEditor::Request exportRequest = editor_->begin(*target);
    refresh();
    spawn(executor_,
          ExportEditor::run(editor_, model_.repository, std::move(exportRequest), executor_));
}

// Serves library changes alone; the user's own clicks call refresh() directly and show at once.
void ExportEditorSheet::scheduleRefresh() {
    refreshLater_.schedule();
}

void ExportEditorSheet::rebuildRows(const std::vector<ExportEditor::Row>& rows) {
    // A click on a row's own checkbox can lead here through refresh(), so the old widgets are
    // hidden now and deleted only when control is back in the event loop. Clearing rows_ drops the
    // pointers, not the widgets.
    for (const auto& row : rows_) {
        row->widget->hide();
        row->widget->deleteLater();
    }
    rows_.clear();
    const QColor secondary = secondaryLabel(palette());
    int index = 0;
    for (const ExportEditor::Row& source : rows) {
        auto row = std::make_unique<ShareRow>();
        row->id = source.id;
        row->box = new QCheckBox;
        row->box->setObjectName(QStringLiteral("share"));
        row->box->setAccessibleName(fromUtf8(source.name));
        auto* widget = new ClickableRow(row->box);
        row->widget = widget;
        auto* line = new QHBoxLayout(widget);
        line->setContentsMargins(0, 6, 0, 6);
        line->setSpacing(8);
        line->addWidget(row->box, 0, Qt::AlignTop);
        auto* label = new QVBoxLayout;
        label->setSpacing(5);
        auto* first = new QHBoxLayout;
        first->setSpacing(6);
        auto* name = plainTextLabel(fromUtf8(source.name));
        name->setObjectName(QStringLiteral("shareName"));
        name->setFont(sheetFont(font(), 1.0, QFont::Medium));
        first->addWidget(name);
        row->groups = plainTextLabel(fromUtf8(source.groupsText));
        row->groups->setObjectName(QStringLiteral("shareGroups"));
        row->groups->setFont(captionFont(font()));
        setSheetTextColor(row->groups, secondary);
        first->addWidget(row->groups, 0, Qt::AlignBaseline);
        first->addStretch(1);
        label->addLayout(first);
        row->location = plainTextLabel(fromUtf8(source.location));
        row->location->setObjectName(QStringLiteral("shareLocation"));
        row->location->setFont(calloutFont(font()));
        setSheetTextColor(row->location, secondary);
        label->addWidget(row->location);
        line->addLayout(label, 1);
        // Copied for the handler, because source refers to a presentation that is gone when
        // refresh() returns.
        const Uuid id = source.id;
        // clicked is not emitted by setChecked(), so refresh() can set the ticks without coming
        // back here.
        connect(row->box, &QCheckBox::clicked, this, [this, id](bool ticked) {
            editor_->setTicked(id, ticked);
            refresh();
        });
        // Old rows stay in the layout until they are deleted. Counting from 0 puts the new ones in
        // order ahead of them and ahead of the final stretch.
        rowsLayout_->insertWidget(index++, widget);
        widget->show();  // at once, not on the layout's next turn
        rows_.push_back(std::move(row));
    }
}

// Copies the editor's state into the widgets and can be called at any time after construction;
// calling it twice in a row changes nothing the second time.
void ExportEditorSheet::refresh() {
    const ExportEditor::Presentation p = editor_->present(model_.library.value());

    // Ticks are cleared before comparing, so that a tick alone does not rebuild the list and
    // replace the checkbox just clicked. With three shares and one unticked, p.rows has changed
    // but untickedRows still equals shownRows_, and just the loop below runs.
    std::vector<ExportEditor::Row> untickedRows = p.rows;
    for (auto& row : untickedRows) row.ticked = false;
    if (untickedRows != shownRows_ || rows_.size() != p.rows.size()) {
        rebuildRows(p.rows);
        shownRows_ = std::move(untickedRows);
    }
    // Both lists have the same length here, since a difference would have led to a rebuild above.
    for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i]->box->setChecked(p.rows[i].ticked);

    {
        // Without the blocker a changed tick would emit toggled, whose handler calls refresh()
        // again from inside this one.
        const QSignalBlocker blocker(includePasswords_);
        includePasswords_->setChecked(editor_->includePasswords);
    }
    passwordExplanation_->setText(fromUtf8(p.passwordExplanation));
    error_->setText(p.error ? fromUtf8(*p.error) : QString());
    error_->setVisible(p.error.has_value());
    count_->setText(fromUtf8(p.countText));
    export_->setText(fromUtf8(p.exportTitle));
    export_->setEnabled(p.exportEnabled);
    // content_ holds the whole sheet including the footer, so this one call disables every
    // control, whatever was set on export_ above.
    content_->setEnabled(p.contentEnabled);
}

}  // namespace drivlet::ui
