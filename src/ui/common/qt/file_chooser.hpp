#pragma once
// The window's file choosers (Import…, Export…, Choose Folder…) run in a process of their own,
// the bundle's DrivletFileChooser. A chooser lists folders and looks at what is typed into it, and
// a folder on a volume whose server does not answer holds whichever thread looks at it: Qt's own
// dialog looks from the thread that runs it (its model checks the folder it shows and each path
// it is given; accepting checks the chosen name) and from a gatherer thread whose lock that thread
// then waits for. In the app that would stop the window, the tray, drivlet-cli and reconnection
// until the volume answers. So the app only waits for the chooser's answer in its own event loop,
// which goes on serving everything but the user's input (held back, as a modal dialog would,
// until the chooser closes); the chooser may wait in such a volume, the app never does.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace drivlet::ui {

struct FileChooserRequest {
    enum class Kind { folder, openFile, saveFile };
    Kind kind = Kind::openFile;
    QString title;
    // The accept button's text; the dialog's own when empty.
    QString acceptLabel;
    // The chooser opens in the first of these that is a folder (one it may write into, for
    // saving), else in the home folder. The chooser looks at them, never the app.
    QStringList startFolders;
    QStringList nameFilters;
    QString defaultSuffix;
    QString proposedName;
};

// Shows the chooser and waits for it, the event loop running meanwhile without the user's input.
// The chosen path (for saving, its URL, fully encoded); none when the user cancelled, or when
// the chooser ended without an answer.
std::optional<QString> runFileChooser(QWidget* parent, const FileChooserRequest& request);

// The chooser program run instead of the bundle's (tests, whose programs live outside it).
void useFileChooserProgram(const QString& path);

// The chooser program's arguments for a request ("--transient-for" and a window's number may
// follow), and the request again from them; the app writes them to the chooser's input as a JSON
// array of strings, read back by fileChooserInput.
QStringList fileChooserArguments(const FileChooserRequest& request);
std::optional<FileChooserRequest> fileChooserRequestFrom(const QStringList& arguments);
std::optional<QStringList> fileChooserInput(const QByteArray& input);

// The chooser's own work, in the chooser program: shows the dialog of the request, above the
// window `transientFor` names when it can be found (0: none), and gives the answer as
// runFileChooser does.
std::optional<QString> showFileDialog(const FileChooserRequest& request,
                                      unsigned long long transientFor);

// The environment variable that, set in a test, makes the chooser type its value into the name
// field and accept at once, as a user who types a name and presses Return; the chooser then
// ends at the first turn of its event loop a second or more later, whatever its dialog says.
inline constexpr const char* fileChooserTypedNameVariable = "DRIVLET_FILE_CHOOSER_TYPED_NAME";

}  // namespace drivlet::ui
