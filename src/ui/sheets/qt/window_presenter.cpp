/*
 * Drives one dialog at a time from the window's state. reconcile() compares shown_ with the
 * presentation wanted next and opens, updates, replaces or hides the dialog; it runs on each
 * refresh of the view and on turns posted by scheduleReconcile(). open() stamps the dialog with a
 * generation number, and closedByUser() uses that number to ignore a dialog that is no longer
 * current. Both ways of closing end in afterClose(), which posts the follow-ups and then asks for
 * another reconcile. The dialogs are children of the window, so dialog_ is a QPointer that turns
 * null if the window deletes one.
 */
#include "ui/sheets/qt/window_presenter.hpp"

#include <QFrame>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/common/qt/window_placement.hpp"
#include "ui/helper/qt/mount_folder_helper_guidance_view.hpp"
#include "ui/main/qt/main_window_view.hpp"
#include "ui/sheets/busy_share_flow.hpp"
#include "ui/sheets/deletion_alert.hpp"
#include "ui/sheets/force_confirmation.hpp"
#include "ui/sheets/qt/busy_share_sheet.hpp"

namespace drivlet::ui {

namespace {

constexpr int kAlertWidth = 380;
constexpr const char* kDeleteButton = "deleteButton";
constexpr const char* kCancelButton = "cancelButton";
constexpr const char* kForceButton = "forceUnmountButton";
constexpr const char* kKeepButton = "keepMountedButton";

QMessageBox* alertBox(QWidget* parent, const char* name, const std::string& title,
                      const std::string& message) {
    auto* box = new QMessageBox(parent);
    box->setObjectName(name);
    box->setAttribute(Qt::WA_WindowPropagation);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    // Names are the user's text, never markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromStdString(title));
    box->setInformativeText(QString::fromStdString(message));
    // The box sizes itself to its title; a short name would wrap the message into a narrow
    // column, so the grid gets a floor for its width.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(kAlertWidth, 0, QSizePolicy::Fixed, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    return box;
}

// The button the user left the alert with, by name; empty when none.
QString clickedName(QDialog* dialog) {
    // A null dialog also ends here, since qobject_cast gives null for it.
    auto* box = qobject_cast<QMessageBox*>(dialog);
    if (!box || !box->clickedButton()) return {};
    return box->clickedButton()->objectName();
}

// A sheet of the size of its content, which keeps one height whatever its texts say later (the
// set-up sheet scrolls a long error in its own room): its buttons are whole and stay put.
QWidget* fittedTo(QDialog* sheet, QWidget* content) {
    // Measured as the style draws it: fonts and margins are the style's once polished.
    sheet->ensurePolished();
    content->ensurePolished();
    for (QWidget* piece : content->findChildren<QWidget*>()) piece->ensurePolished();
    // The height is measured for the width chosen here, because wrapped text needs more lines in a
    // narrower column. With a minimum width of 500 and a hint of 430, the height is taken at 500.
    const int width = std::max(content->minimumWidth(), content->sizeHint().width());
    const int height = content->hasHeightForWidth() ? content->heightForWidth(width)
                                                    : content->sizeHint().height();
    sheet->setFixedSize(width, height);
    return content;
}

}  // namespace

WindowPresenter::WindowPresenter(MainWindowView& view, MainExecutor& executor, SheetFactory factory)
    : QObject(&view),
      view_(view),
      executor_(executor),
      model_(view.input().sharedModel()),
      factory_(std::move(factory)) {
    setObjectName("windowPresenter");
    refreshed_ = view.refreshed.connect([this] { reconcile(); });
    // The first look is posted, not made here, so no dialog opens while the presenter is still
    // being constructed.
    scheduleReconcile();
}

WindowPresenter::~WindowPresenter() {
    refreshed_.disconnect();
    // The dialog's parent is the window, not this object, so it would stay on screen without its
    // presenter. It is disconnected first so that its finished signal cannot reach an object being
    // destroyed.
    if (QDialog* dialog = dialog_) {
        disconnect(dialog, nullptr, this, nullptr);
        dialog->hide();
        dialog->deleteLater();
    }
}

QWidget* WindowPresenter::window() const {
    // Looked up at each call, so a dialog gets the window that the view is in at that moment.
    return view_.window();
}

void WindowPresenter::reconcile() {
    // Cleared first, so a reconcile set off by a refresh also settles the posted one: that turn
    // finds the flag false and does nothing.
    reconcilePosted_ = false;
    if (shown_ && !dialog_) {
        // The dialog went with something else (its window): nothing shows any more.
        shown_.reset();
    }
    const auto next = nextPresentation(shown_, wantedPresentations(view_.state(), model_));
    if (!shown_) {
        if (next) open(*next);
        return;
    }
    // nextPresentation() keeps the shown kind while it is wanted, so another kind here means that
    // the shown one lost its driving value. The next one is not opened now; afterClose() leads to
    // another reconcile, which finds shown_ empty.
    if (!next || next->kind != shown_->kind) {
        hideShown();
        return;
    }
    if (next->identity != shown_->identity) {
        replaceContent(*next);
        return;
    }
    // The same presentation: follow what it shows.
    if (shown_->kind == PresentationKind::busy) {
        // The request is the same but the library may have changed, so the content is made anew.
        // The sheet itself returns early when nothing differs. Busy being the wanted kind means
        // that busyRequest() is set.
        if (auto* sheet = qobject_cast<BusyShareSheet*>(dialog_.data()))
            sheet->updateContent(
                BusySheetContent::make(*model_.busyRequest(), model_.input().library().shares));
    } else if (shown_->kind == PresentationKind::forceConfirmation) {
        if (auto* box = qobject_cast<QMessageBox*>(dialog_.data())) {
            const QString message =
                QString::fromStdString(ForceConfirmation::message(model_.forceRequest()));
            if (box->informativeText() != message) box->setInformativeText(message);
        }
    }
}

QDialog* WindowPresenter::build(const Presentation& next) {
    auto& state = view_.state();
    // The callbacks below are stored in dialogs that are deleted with deleteLater() and can
    // therefore outlive the presenter; the guard is null by then.
    QPointer<WindowPresenter> guard(this);
    switch (next.kind) {
        case PresentationKind::guidance: {
            auto* sheet = new QDialog(window());
            sheet->setObjectName("helperGuidanceSheet");
            sheet->setAttribute(Qt::WA_WindowPropagation);
            sheet->setWindowModality(Qt::WindowModal);
            auto* layout = new QVBoxLayout(sheet);
            layout->setContentsMargins(0, 0, 0, 0);
            // "Not Now" hides the guidance for the rest of the window's life.
            auto* guidance = new MountFolderHelperGuidanceView(
                model_.model().mountFolderHelper, executor_,
                [guard] {
                    if (!guard) return;
                    auto& flag = guard->view_.state().guidanceHiddenThisSession;
                    // This sets the flag and does not close the dialog. The check avoids setting a
                    // value that is already there.
                    if (!flag.value()) flag.set(true);
                },
                sheet);
            layout->addWidget(fittedTo(sheet, guidance));
            return sheet;
        }
        case PresentationKind::editor:
            return factory_.editorSheet(*state.editor.value(), window());
        case PresentationKind::inspector:
            return factory_.inspectorSheet(*state.inspector.value(), window());
        case PresentationKind::busy: {
            // Wraps a busy action so that it runs only while the presenter exists and a request is
            // set; the actions dereference the request without a test of their own. They read it
            // at the time of the click, so after content is replaced in place they act on the new
            // request.
            const auto act = [guard](auto action) {
                return [guard, action] {
                    if (guard && guard->model_.busyRequest()) action(*guard);
                };
            };
            BusyShareSheet::Actions actions{
                .showApps = act([](WindowPresenter& p) {
                    showBusyApps(
                        p.view_.state(), p.model_,
                        firstBusyShare(*p.model_.busyRequest(), p.model_.input().library().shares));
                }),
                .retry = act([](WindowPresenter& p) {
                    retryBusyUnmount(p.view_.state(), p.model_, *p.model_.busyRequest());
                }),
                .keepMounted = act([](WindowPresenter& p) { keepBusyMounted(p.model_); }),
                .forceUnmount =
                    act([](WindowPresenter& p) { askForceUnmount(p.view_.state(), p.model_); }),
            };
            return new BusyShareSheet(
                BusySheetContent::make(*model_.busyRequest(), model_.input().library().shares),
                std::move(actions), window());
        }
        case PresentationKind::deletion: {
            const DeletionAlert alert = DeletionAlert::make(*state.deletion.value());
            QMessageBox* box = alertBox(window(), "deletionAlert", alert.title, alert.message);
            box->addButton(DeletionAlert::deleteButton, QMessageBox::DestructiveRole)
                ->setObjectName(kDeleteButton);
            QPushButton* cancel = box->addButton(QMessageBox::Cancel);
            cancel->setObjectName(kCancelButton);
            // Escape and the box's close button count as a click on this button, so clickedName()
            // then gives the cancel name and nothing is deleted.
            box->setEscapeButton(cancel);
            // Return must not delete.
            box->setDefaultButton(cancel);
            // The alert acts on the value it was built for.
            alertDeletion_ = state.deletion.value();
            return box;
        }
        case PresentationKind::forceConfirmation: {
            QMessageBox* box = alertBox(window(), "forceConfirmation", ForceConfirmation::title,
                                        ForceConfirmation::message(model_.forceRequest()));
            box->addButton(ForceConfirmation::forceButton, QMessageBox::DestructiveRole)
                ->setObjectName(kForceButton);
            QPushButton* keep =
                box->addButton(ForceConfirmation::keepButton, QMessageBox::RejectRole);
            keep->setObjectName(kKeepButton);
            // Leaving with Escape thus takes the same path as Keep Mounted in closedByUser(),
            // where the button name selects the action.
            box->setEscapeButton(keep);
            box->setDefaultButton(keep);
            return box;
        }
    }
    // Reached just for a value outside the enumerators; open() treats null as nothing to show.
    return nullptr;
}

void WindowPresenter::open(const Presentation& next) {
    QDialog* dialog = build(next);
    if (!dialog) return;
    // The slot keeps the number of its own dialog. The first dialog opens as 1, closing it moves
    // the counter to 2 and the next one opens as 3, so a late signal carrying 1 matches nothing.
    const std::uint64_t generation = ++generation_;
    // Recorded before the dialog is shown, so that a reconcile during showing finds this
    // presentation as current and does not open a second one.
    shown_ = next;
    dialog_ = dialog;
    connect(dialog, &QDialog::finished, this, [this, generation] { closedByUser(generation); });
    // Inside the screen, over the window, with the keyboard in the sheet's first field.
    keepOnScreen(dialog);
    dialog->open();
}

void WindowPresenter::replaceContent(const Presentation& next) {
    if (next.kind == PresentationKind::busy) {
        if (auto* sheet = qobject_cast<BusyShareSheet*>(dialog_.data())) {
            sheet->updateContent(
                BusySheetContent::make(*model_.busyRequest(), model_.input().library().shares));
            // The new identity must be stored: closedByUser() compares it with the request before
            // clearing that, and reconcile() would come back here on each refresh. The generation
            // stays, since the dialog and its connection are the same.
            shown_ = next;
            return;
        }
    }
    // A sheet of another kind of content: the old dialog goes without its close steps and the
    // new one takes its place in the same turn.
    if (QDialog* old = dialog_) {
        disconnect(old, nullptr, this, nullptr);
        old->hide();
        old->deleteLater();
    }
    // Both are cleared before open(), so if no dialog can be built, nothing is recorded as
    // showing.
    dialog_ = nullptr;
    shown_.reset();
    open(next);
}

void WindowPresenter::hideShown() {
    // Copied out because the reset on the next line ends the value; afterClose() still needs the
    // kind.
    const PresentationKind kind = shown_->kind;
    shown_.reset();
    ++generation_;
    if (QDialog* dialog = dialog_) {
        disconnect(dialog, nullptr, this, nullptr);
        dialog->hide();
        dialog->deleteLater();
    }
    dialog_ = nullptr;
    afterClose(kind);
}

void WindowPresenter::closedByUser(std::uint64_t generation) {
    // A dialog that was hidden, replaced or already handled has an outdated number, so none of its
    // close steps run.
    if (generation != generation_ || !shown_) return;
    // The record is copied and then cleared before the driving values are touched, so code that
    // runs on their change does not find the closed dialog still recorded as shown.
    const Presentation closed = *shown_;
    QDialog* dialog = dialog_;
    shown_.reset();
    dialog_ = nullptr;
    ++generation_;
    auto& state = view_.state();
    switch (closed.kind) {
        case PresentationKind::guidance:
            if (!state.guidanceHiddenThisSession.value()) state.guidanceHiddenThisSession.set(true);
            break;
        case PresentationKind::editor:
            // The value is cleared only if it is still the one this dialog was opened for; an
            // editor set in the meantime has another identity and stays, to be shown later. The
            // inspector, busy and deletion cases follow the same rule.
            if (state.editor.value() && state.editor.value()->identity() == closed.identity)
                state.editor.set(std::nullopt);
            break;
        case PresentationKind::inspector:
            if (state.inspector.value() &&
                state.inspector.value()->identity().text() == closed.identity)
                state.inspector.set(std::nullopt);
            break;
        case PresentationKind::busy:
            if (model_.busyRequest() && model_.busyRequest()->id.text() == closed.identity)
                model_.setBusyRequest(std::nullopt);
            break;
        case PresentationKind::deletion: {
            // The alert's own copy is confirmed, whatever the state holds now. Any other way out
            // just drops the copy.
            if (alertDeletion_ && clickedName(dialog) == kDeleteButton)
                DeletionAlert::confirm(*alertDeletion_, model_);
            alertDeletion_.reset();
            if (state.deletion.value() &&
                state.deletion.value()->identity().text() == closed.identity)
                state.deletion.set(std::nullopt);
            break;
        }
        case PresentationKind::forceConfirmation: {
            // The button's action first: "Force Unmount" hands the request over before the
            // hidden confirmation releases whatever is left.
            const QString clicked = clickedName(dialog);
            if (clicked == kForceButton)
                ForceConfirmation::forceUnmount(model_);
            else if (clicked == kKeepButton)
                ForceConfirmation::keepMounted(model_);
            ForceConfirmation::hidden(model_);
            break;
        }
    }
    // Deleted late for two reasons: the clicked button was read from the dialog above, and this
    // slot runs inside the dialog's own finished signal.
    if (dialog) dialog->deleteLater();
    afterClose(closed.kind);
}

void WindowPresenter::afterClose(PresentationKind kind) {
    // The follow-up may change the state, so it runs before the next look. scheduleReconcile()
    // posts once more unless a turn is already waiting, which gives a follow-up its own turn
    // before the next dialog opens.
    executor_.post([guard = QPointer<WindowPresenter>(this), kind] {
        if (!guard) return;
        if (kind == PresentationKind::busy) busySheetDismissed(guard->view_.state(), guard->model_);
        if (kind == PresentationKind::inspector)
            inspectorDismissed(guard->view_.state(), guard->model_);
        guard->scheduleReconcile();
    });
}

void WindowPresenter::scheduleReconcile() {
    // Several requests before the turn comes share one post.
    if (reconcilePosted_) return;
    reconcilePosted_ = true;
    executor_.post([guard = QPointer<WindowPresenter>(this)] {
        if (guard && guard->reconcilePosted_) guard->reconcile();
    });
}

WindowPresenter* installPresentations(MainWindowView& view, MainExecutor& executor,
                                      SheetFactory::Seams seams) {
    // The constructor makes the view its QObject parent, which deletes it; the caller must not.
    return new WindowPresenter(
        view, executor, SheetFactory(view.input().sharedModel(), executor, std::move(seams)));
}

}  // namespace drivlet::ui
