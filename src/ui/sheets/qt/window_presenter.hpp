#pragma once
// Presents the main window's sheets, alert and confirmation from the window's state and the app
// model: the helper guidance, the editor, the inspector, the busy-share sheet, the delete alert
// and the force-unmount confirmation. All are window-modal dialogs opened with open(), one at a
// time (see presentations.hpp).
//
// After every refresh of the window it compares what should show with what shows:
// - the same presentation with the same identity stays as it is;
// - the same presentation with a new identity gets new content in place, and none of the old
//   one's close steps run;
// - a presentation whose driving value went away is hidden by the presenter; the busy-share
//   sheet's and the inspector's follow-ups still run (they run whatever closed them), the
//   guidance is not marked as hidden for the session, the confirmation's setter does not run.
// A close by the user (a button that closes the sheet, Escape, the window's close button)
// clears the driving value at once. Follow-ups run on the next turn of the main executor, once
// the dialog is hidden, and the next presentation opens on a turn after that.

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/main_executor.hpp"
#include "base/signal.hpp"
#include "ui/main/deletion.hpp"
#include "ui/sheets/app_model_presentation.hpp"
#include "ui/sheets/presentations.hpp"
#include "ui/sheets/qt/sheet_factory.hpp"

namespace drivlet::ui {

class MainWindowView;

class WindowPresenter final : public QObject {
    Q_OBJECT

  public:
    WindowPresenter(MainWindowView& view, MainExecutor& executor, SheetFactory factory);
    ~WindowPresenter() override;

    // What shows now, and its dialog.
    const std::optional<Presentation>& shown() const { return shown_; }
    QDialog* dialog() const { return dialog_; }

    // Compares what should show with what shows, and acts on the difference.
    void reconcile();

  private:
    void open(const Presentation& next);
    // The presenter hides what shows, because its driving value went away.
    void hideShown();
    // The user closed the dialog opened as `generation`.
    void closedByUser(std::uint64_t generation);
    void replaceContent(const Presentation& next);
    QDialog* build(const Presentation& next);
    // Runs the follow-up of a closed presentation on the next turn, then looks again.
    void afterClose(PresentationKind kind);
    void scheduleReconcile();
    QWidget* window() const;

    MainWindowView& view_;
    MainExecutor& executor_;
    AppModelPresentation model_;
    SheetFactory factory_;
    std::optional<Presentation> shown_;
    QPointer<QDialog> dialog_;
    // The value the open delete alert was built for.
    std::optional<Deletion> alertDeletion_;
    std::uint64_t generation_ = 0;
    bool reconcilePosted_ = false;
    Connection refreshed_;
};

// Installs the presenter on the window's content with the live sheets; returns it (owned by the
// view).
WindowPresenter* installPresentations(MainWindowView& view, MainExecutor& executor,
                                      SheetFactory::Seams seams = {});

}  // namespace drivlet::ui
