#pragma once
// The chooser program's whole work (DrivletFileChooser): ends with the application that started
// it (a chooser outlives none), reads the request on its standard input
// (ui/chooser/wire/file_chooser_request.hpp), shows the dialog it asks for as part of Drivlet (its
// name, its icon, its colours), centred on Drivlet's window and standing above it, modal, and
// reports on its standard output (ui/chooser/wire/file_chooser_report.hpp): the dialog's window
// once shown, then the answer the moment the dialog closes. It works in a view of its own in which
// every volume that may wait for a server stays covered until the application says it answers
// (ui/chooser/program/volume_masks.hpp), so that nothing it does waits in a volume that does not
// answer. The dialog shows before any folder is looked at; it goes to its start folder once a look
// there has answered (ui/chooser/program/start_folder.hpp). It then ends at once.

#include <functional>

class QFileDialog;

namespace drivlet::chooser {

// Exit status 0 after an answer, 64 for a request it cannot read. `whenReady`, when given, is
// called once the dialog shows and has gone to its start folder (the tests' stand-in chooser
// types into it there).
int runChooserProgram(int argc, char** argv,
                      const std::function<void(QFileDialog&)>& whenReady = {});

}  // namespace drivlet::chooser
