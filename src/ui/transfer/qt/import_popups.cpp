/*
 * Lets the user set one row's mount path, or approve the reuse of its saved password, in small
 * popups that hold no state of their own. Each input goes straight to the controller, and its
 * changed signal makes refresh() reread the row, so there is nothing to apply or undo on closing.
 * Hiding first drops that connection and then clears the controller's index, which the sheet
 * watches to open and close these popups.
 */
#include "ui/transfer/qt/import_popups.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "ui/common/qt/drivlet_palette.hpp"
#include "ui/common/qt/info_label.hpp"
#include "ui/transfer/qt/import_table_delegate.hpp"

namespace drivlet::ui {

namespace {

// clang-format off
constexpr const char* mountAtHelp = "Leave empty to use the default /Volumes/Drivlet-name path or the legacy custom folder.";
// clang-format on

QLabel* popupLabel(const QString& text, QWidget* parent) {
    // Paths, servers and user names are shown as they are; rich text detection could take part of
    // one for markup.
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

void makeHeadline(QLabel* label) {
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
}

// Turns 10 points into 8.5. The secondary colour is derived from the label's own palette, so it
// suits the theme in force when the popup is built.
void makeCaption(QLabel* label) {
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondaryLabel(palette));
    label->setPalette(palette);
}

}  // namespace

ImportMountAtPopup::ImportMountAtPopup(std::shared_ptr<ImportEditorController> controller,
                                       std::size_t index, QWidget* parent)
    : QFrame(parent, Qt::Popup), controller_(std::move(controller)), index_(index) {
    setObjectName(QStringLiteral("importMountAtPopup"));
    // The popup frees itself when closed, by Done, by a click outside or by the sheet. The sheet
    // therefore holds it in a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_WindowPropagation);
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);

    auto* title =
        new InfoLabel(QStringLiteral("Mount location"), QString::fromUtf8(mountAtHelp), this);
    title->label()->setTextFormat(Qt::PlainText);
    makeHeadline(title->label());
    layout->addWidget(title);

    path_ = new QLineEdit(this);
    path_->setObjectName(QStringLiteral("importMountAtPath"));
    path_->setPlaceholderText(QStringLiteral("Exact local path"));
    path_->setFixedWidth(380);
    layout->addWidget(path_);
    // textEdited reports typing but not setText(), so refresh() can fill the field without the
    // text coming back as an override.
    connect(path_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // Stored exactly as typed; the editor's checks judge it.
        controller_->setMountAtOverride(index_, text.toStdString());
    });

    current_ = popupLabel({}, this);
    current_->setObjectName(QStringLiteral("importMountAtCurrent"));
    current_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    makeCaption(current_);
    layout->addWidget(current_);

    auto* buttons = new QHBoxLayout();
    auto* useDefault = new QPushButton(QStringLiteral("Use default or folder"), this);
    useDefault->setObjectName(QStringLiteral("importMountAtDefault"));
    auto* reset = new QPushButton(QStringLiteral("Reset to file or saved path"), this);
    reset->setObjectName(QStringLiteral("importMountAtReset"));
    auto* done = new QPushButton(QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("importMountAtDone"));
    buttons->addWidget(useDefault);
    buttons->addWidget(reset);
    buttons->addStretch(1);
    buttons->addWidget(done);
    layout->addLayout(buttons);
    // An empty string is an override in its own right and asks for the default path or folder.
    // Reset passes nullopt instead, which removes the override so that the path from the file or
    // the saved share applies again.
    connect(useDefault, &QPushButton::clicked, this,
            [this] { controller_->setMountAtOverride(index_, std::string()); });
    connect(reset, &QPushButton::clicked, this,
            [this] { controller_->setMountAtOverride(index_, std::nullopt); });
    connect(done, &QPushButton::clicked, this, [this] { close(); });

    // Runs at once, not queued as in the sheet, so the current path below the field follows each
    // key press.
    changed_ = controller_->changed.connect([this] { refresh(); });
    refresh();
}

void ImportMountAtPopup::refresh() {
    const ImportReview& review = controller_->review();
    const ImportPreview& preview = controller_->preview();
    // A row without a path gives an empty field, which then shows the placeholder.
    const QString path =
        QString::fromStdString(review.rowMountAtPath(preview, index_).value_or(std::string()));
    // Leave the field alone while it already shows the text (the cursor stays put).
    if (path_->text() != path) path_->setText(path);
    current_->setText(QStringLiteral("Current: ") +
                      QString::fromStdString(review.mountAtDestinationText(preview, index_)));
}

// Placed in the hide event because every way of closing passes through it. The connection goes
// first, so that a changed signal caused by clearing the index does not refresh a popup on its way
// out.
void ImportMountAtPopup::hideEvent(QHideEvent* event) {
    changed_.disconnect();
    // If the controller has already moved on to another row, its index must survive: the popup of
    // row 2 does not clear an index of 5. An empty index never equals a row, so it is left alone
    // too.
    if (controller_->editingMountAtIndex() == index_) controller_->setEditingMountAtIndex({});
    QFrame::hideEvent(event);
}

// Built for a row that has a reuse candidate; the sheet checks this first, since the refresh() at
// the end closes the popup when there is none.
ImportReuseReviewPopup::ImportReuseReviewPopup(std::shared_ptr<ImportEditorController> controller,
                                               std::size_t index, QWidget* parent)
    : QFrame(parent, Qt::Popup), controller_(std::move(controller)), index_(index) {
    setObjectName(QStringLiteral("importReusePopup"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_WindowPropagation);
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(380);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(12);
    auto* title = popupLabel(QStringLiteral("Review saved password reuse"), this);
    makeHeadline(title);
    layout->addWidget(title);
    from_ = popupLabel({}, this);
    from_->setObjectName(QStringLiteral("importReuseFrom"));
    to_ = popupLabel({}, this);
    to_->setObjectName(QStringLiteral("importReuseTo"));
    layout->addWidget(from_);
    layout->addWidget(to_);
    auto* caption = popupLabel(
        QStringLiteral("This uses the saved password for a different server or account."), this);
    caption->setWordWrap(true);
    makeCaption(caption);
    layout->addWidget(caption);
    approve_ = new QCheckBox(QStringLiteral("Use this saved password"), this);
    approve_->setObjectName(QStringLiteral("importReuseApprove"));
    layout->addWidget(approve_);
    // toggled also fires on setChecked(), so refresh() has to block this box while it shows the
    // stored approval.
    connect(approve_, &QCheckBox::toggled, this,
            [this](bool on) { controller_->setReuseApproved(index_, on); });
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* done = new QPushButton(QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("importReuseDone"));
    row->addWidget(done);
    layout->addLayout(row);
    connect(done, &QPushButton::clicked, this, [this] { close(); });

    changed_ = controller_->changed.connect([this] { refresh(); });
    refresh();
}

// Runs after every change in the controller, including those made to other rows, so the candidate
// is looked up again each time instead of being kept.
void ImportReuseReviewPopup::refresh() {
    const Share* candidate = controller_->review().reuseCandidate(controller_->preview(), index_);
    if (candidate == nullptr) {
        // The row no longer reuses a saved password: nothing is left to review.
        close();
        return;
    }
    // From describes the saved share that owns the password, To the share in the file that would
    // use it, for instance "From: nas / backup" and "To: nas2 / backup".
    const PortableShare& incoming = controller_->preview().rows[index_].source;
    from_->setText(
        QString::fromStdString("From: " + candidate->server + " / " + candidate->username));
    to_->setText(QString::fromStdString("To: " + incoming.server + " / " + incoming.username));
    // Showing the stored approval must not count as the user giving or withdrawing it, which the
    // toggled handler would report.
    const QSignalBlocker blocker(approve_);
    approve_->setChecked(controller_->review().isReuseApproved(controller_->preview(), index_));
}

// Same order and same test as in the mount popup: disconnect first, then clear the index only
// while it is this row's.
void ImportReuseReviewPopup::hideEvent(QHideEvent* event) {
    changed_.disconnect();
    if (controller_->reviewingIndex() == index_) controller_->setReviewingIndex({});
    QFrame::hideEvent(event);
}

}  // namespace drivlet::ui
