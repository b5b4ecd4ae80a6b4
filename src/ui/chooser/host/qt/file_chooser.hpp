#pragma once
// The application's end of the window's file choosers (Import…, Export…, Choose Folder…). Each
// runs in the bundle's chooser program (ui/chooser/program), a process of its own: a chooser lists
// folders and looks at what is typed into it, and a folder on a volume whose server does not
// answer holds whichever thread looks at it, which must never be one of the application's.
//
// The chooser is modal as a dialog of the application would be: while it is up the application
// takes no input (what the user clicks or types meanwhile is dropped, never carried out later),
// and the action goes on once it has closed. The application's event loop runs on meanwhile, so
// drawing, drivlet-cli and reconnection go on. The wait ends with the chooser's window: its
// answer, the window closed or destroyed (a window manager's force-quit destroys it whatever the
// process does), the process's main thread gone or the process killed (a killed process that a
// volume holds never ends), or the process's main thread held by a volume (the chooser is then
// ended, its window taken away, and the user told why). A chooser is never given up on for taking
// its time to show, as on a slow display. A click on the application's windows meanwhile brings
// the chooser forward. The chooser keeps every volume that may wait for a server out of its own
// view until it is told that the volume answers (ui/chooser/program/volume_masks.hpp): the wait
// asks the disk's questions for it (chooser_volume_questions.hpp). A chooser process left behind
// (one a volume keeps in the kernel) is killed and reaped in the background, never waited for, and
// its window, while it is still that process's, is taken off the screen. While a few are left
// (chooser_leftovers.hpp) no other opens: the user is told why.

#include <QString>
#include <optional>

#include "ui/chooser/wire/file_chooser_request.hpp"

class QWidget;

namespace drivlet::ui {

// Shows the chooser above `parent`'s window and waits for it as described above. The chosen path
// (for saving, its URL, fully encoded); none when the user cancelled or the chooser ended
// without an answer. Without the chooser program the user is told so plainly, and none comes
// back: no dialog is ever shown in this process.
std::optional<QString> runFileChooser(QWidget* parent, const FileChooserRequest& request);

// Whether a chooser is up now (the tray, whose clicks may come other ways than as input events
// of a window, asks).
bool fileChooserIsUp();

// The chooser program run instead of the bundle's (tests name a stand-in chooser).
void useFileChooserProgram(const QString& path);

// What the user reads when the chooser's main thread was held by a volume, and Drivlet ended it.
inline constexpr const char* chooserHeldText =
    "The file chooser stopped responding because a folder it was reading is on a volume that "
    "does not answer, so Drivlet closed it. Try again once the volume answers.";

// What the user reads when so many choosers are left waiting in volumes that no other opens.
inline constexpr const char* choosersLeftWaitingText =
    "Earlier file choosers are still waiting for a volume that does not answer, so Drivlet will "
    "not open another until that volume answers or goes.";

// What the user reads when this copy has no chooser program.
inline constexpr const char* missingChooserText =
    "This copy is missing the bundled file chooser. Install it again with sudo scripts/install.";

}  // namespace drivlet::ui
