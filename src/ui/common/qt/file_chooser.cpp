/*
 * Asks the user for a file or folder through a dialog that normally runs in a helper process. On
 * the app's side a request becomes a flat list of key and value strings, goes to the helper's
 * input as JSON, and a nested event loop waits until the helper ends and its output can be read as
 * the answer. On the helper's side the JSON is turned back into the list, the list into a request,
 * and the request into a dialog. The writer and the reader of the list share their key words only
 * by spelling them alike, so change both together. When no helper can be run, the same dialog code
 * runs in the app itself.
 */
#include "ui/common/qt/file_chooser.hpp"

#include <unistd.h>

#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QProcess>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <string>

#include "platform/bundle/bundle_location.hpp"

namespace drivlet::ui {

namespace {

constexpr std::string_view chooserProgramName = "DrivletFileChooser";

// Handed out by reference, so useFileChooserProgram writes the very string that chooserProgram
// reads. Empty means no override.
QString& programOverride() {
    static QString program;
    return program;
}

// The chooser program of this program's bundle, as it is now; empty when there is none.
QString chooserProgram() {
    // The override is returned without the access check below: a wrong path there ends in a failed
    // start and no answer, not in the dialog of this process.
    if (!programOverride().isEmpty()) return programOverride();
    const std::optional<std::string> bundle = platform::mainBundleFolder();
    if (!bundle) return {};
    const std::string path = platform::bundleHelperPath(*bundle, chooserProgramName);
    // A helper that is absent or may not be executed counts as none, which sends runFileChooser to
    // its own dialog.
    if (::access(path.c_str(), X_OK) != 0) return {};
    return QString::fromStdString(path);
}

// These words are the ones fileChooserRequestFrom compares with. The empty word after the switch
// stands for a value outside the enum, and the reader refuses it.
const char* kindWord(FileChooserRequest::Kind kind) {
    switch (kind) {
        case FileChooserRequest::Kind::folder:
            return "folder";
        case FileChooserRequest::Kind::openFile:
            return "open";
        case FileChooserRequest::Kind::saveFile:
            return "save";
    }
    return "";
}

// The first start folder that is a folder (one this account may write into, for saving); the
// home folder otherwise.
QString startFolder(const FileChooserRequest& request) {
    // Order decides. When saving with "", a read-only folder and a writable one, the first two are
    // passed over and the third is taken; when opening, the read-only folder would already do.
    for (const QString& folder : request.startFolders) {
        if (folder.isEmpty()) continue;
        const QFileInfo info(folder);
        if (info.isDir() &&
            (request.kind != FileChooserRequest::Kind::saveFile || info.isWritable()))
            return folder;
    }
    return QDir::homePath();
}

// The dialog of the request, modal over `parent`, in this process.
std::optional<QString> dialogAnswer(const FileChooserRequest& request, QWidget* parent,
                                    unsigned long long transientFor) {
    QFileDialog dialog(parent, request.title);
    // A window does not take over its parent's palette and font by itself; this attribute makes it
    // do so. Without a parent it changes nothing.
    dialog.setAttribute(Qt::WA_WindowPropagation);
    dialog.setWindowTitle(request.title);
    switch (request.kind) {
        case FileChooserRequest::Kind::folder:
            dialog.setFileMode(QFileDialog::Directory);
            // DontResolveSymlinks keeps a chosen link as the link's own path instead of its
            // target's.
            dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks |
                              QFileDialog::DontUseNativeDialog);
            dialog.setAcceptMode(QFileDialog::AcceptOpen);
            break;
        case FileChooserRequest::Kind::openFile:
            dialog.setFileMode(QFileDialog::ExistingFile);
            dialog.setAcceptMode(QFileDialog::AcceptOpen);
            break;
        case FileChooserRequest::Kind::saveFile:
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setFileMode(QFileDialog::AnyFile);
            break;
    }
    // Empty fields are skipped here and below, so the dialog keeps its own label, filters and
    // suffix.
    if (!request.acceptLabel.isEmpty())
        dialog.setLabelText(QFileDialog::Accept, request.acceptLabel);
    if (!request.nameFilters.isEmpty()) dialog.setNameFilters(request.nameFilters);
    if (!request.defaultSuffix.isEmpty()) dialog.setDefaultSuffix(request.defaultSuffix);
    // The folder comes before the name, so that a bare proposed name belongs to this folder.
    dialog.setDirectory(startFolder(request));
    if (!request.proposedName.isEmpty()) dialog.selectFile(request.proposedName);
    if (transientFor != 0) {
        // Asking for the id creates the native window, without which windowHandle() would still be
        // null two lines on. If the other window can't be wrapped, the dialog shows without an
        // owner.
        dialog.winId();
        if (QWindow* window = QWindow::fromWinId(static_cast<WId>(transientFor)))
            dialog.windowHandle()->setTransientParent(window);
    }
    const QByteArray typed = qgetenv(fileChooserTypedNameVariable);
    if (!typed.isEmpty()) {
        // The zero timer fires only once exec() below runs its loop, so the dialog is up by then.
        // The exit timer starts before accept, which may not return while a warning is open. Exit
        // code 3 makes runFileChooser report no answer. The cast is needed because accept is
        // public in QDialog but protected in QFileDialog; being virtual, it still runs the file
        // dialog's version.
        QTimer::singleShot(0, &dialog, [&dialog, typed] {
            if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                name->setText(QString::fromUtf8(typed));
            // Whatever the dialog does with the name (a warning is a dialog of its own), the
            // chooser ends once its event loop turns again a second or more from now.
            QTimer::singleShot(1000, [] { std::_Exit(3); });
            // The dialog's own accept, as Return in the name field: it checks the name first.
            static_cast<QDialog&>(dialog).accept();
        });
    }
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    if (request.kind == FileChooserRequest::Kind::saveFile) {
        const QList<QUrl> urls = dialog.selectedUrls();
        if (urls.isEmpty()) return std::nullopt;
        return urls.first().toString(QUrl::FullyEncoded);
    }
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    return files.first();
}

}  // namespace

// An empty path removes the override and brings back the bundle's program.
void useFileChooserProgram(const QString& path) {
    programOverride() = path;
}

// Each key is followed by exactly one value, even an empty one, because the reader steps in twos.
// A request with one filter and no start folder gives 5 fixed pairs and 1 more, 12 strings.
QStringList fileChooserArguments(const FileChooserRequest& request) {
    QStringList arguments{QStringLiteral("--kind"),   QString::fromLatin1(kindWord(request.kind)),
                          QStringLiteral("--title"),  request.title,
                          QStringLiteral("--accept"), request.acceptLabel,
                          QStringLiteral("--suffix"), request.defaultSuffix,
                          QStringLiteral("--name"),   request.proposedName};
    for (const QString& filter : request.nameFilters)
        arguments << QStringLiteral("--filter") << filter;
    // Written in the request's order, which startFolder depends on after the list is read back.
    for (const QString& folder : request.startFolders)
        arguments << QStringLiteral("--start") << folder;
    return arguments;
}

std::optional<FileChooserRequest> fileChooserRequestFrom(const QStringList& arguments) {
    FileChooserRequest request;
    bool kindGiven = false;
    // Stops before a key that has no value. With 3 strings only the first pair is read, and the
    // odd count is refused after the loop.
    for (qsizetype index = 0; index + 1 < arguments.size(); index += 2) {
        const QString& key = arguments[index];
        const QString& value = arguments[index + 1];
        if (key == QStringLiteral("--kind")) {
            kindGiven = true;
            if (value == QStringLiteral("folder")) {
                request.kind = FileChooserRequest::Kind::folder;
            } else if (value == QStringLiteral("open")) {
                request.kind = FileChooserRequest::Kind::openFile;
            } else if (value == QStringLiteral("save")) {
                request.kind = FileChooserRequest::Kind::saveFile;
            } else {
                return std::nullopt;
            }
        } else if (key == QStringLiteral("--title")) {
            request.title = value;
        } else if (key == QStringLiteral("--accept")) {
            request.acceptLabel = value;
        } else if (key == QStringLiteral("--suffix")) {
            request.defaultSuffix = value;
        } else if (key == QStringLiteral("--name")) {
            request.proposedName = value;
        } else if (key == QStringLiteral("--filter")) {
            // Filters and start folders add up when their key is repeated; for the other keys the
            // last value wins.
            request.nameFilters << value;
        } else if (key == QStringLiteral("--start")) {
            request.startFolders << value;
        } else if (key != QStringLiteral("--transient-for")) {
            // Unknown keys refuse the whole request. "--transient-for" gets past the test above
            // but its value is not kept, as showFileDialog takes the window's number separately.
            return std::nullopt;
        }
    }
    if (!kindGiven || arguments.size() % 2 != 0) return std::nullopt;
    return request;
}

// There is no parent widget to pass in the helper's process; the window's number alone ties the
// dialog to the app's window.
std::optional<QString> showFileDialog(const FileChooserRequest& request,
                                      unsigned long long transientFor) {
    return dialogAnswer(request, nullptr, transientFor);
}

std::optional<QStringList> fileChooserInput(const QByteArray& input) {
    // Malformed JSON gives a null document, which is not an array and is refused below. An empty
    // array passes here, but fileChooserRequestFrom then refuses it for want of a kind.
    const QJsonDocument document = QJsonDocument::fromJson(input);
    if (!document.isArray()) return std::nullopt;
    QStringList arguments;
    for (const QJsonValue& value : document.array()) {
        if (!value.isString()) return std::nullopt;
        arguments << value.toString();
    }
    return arguments;
}

std::optional<QString> runFileChooser(QWidget* parent, const FileChooserRequest& request) {
    const QString program = chooserProgram();
    // Without the chooser program (a program run outside the bundle) the dialog shows here.
    if (program.isEmpty()) return dialogAnswer(request, parent, 0);

    QStringList arguments = fileChooserArguments(request);
    QWidget* window = parent != nullptr ? parent->window() : nullptr;
    // The handle is tested first because winId() would otherwise create a native window for a
    // widget that has none yet.
    if (window != nullptr && window->windowHandle() != nullptr)
        arguments << QStringLiteral("--transient-for") << QString::number(window->winId());
    QProcess chooser;
    chooser.setProgram(program);
    // The request goes on the chooser's input, never among its arguments, which its toolkit
    // reads too.
    const QByteArray input = QJsonDocument(QJsonArray::fromStringList(arguments)).toJson();
    // Error output goes to the app's own, so standard output carries nothing but the answer.
    chooser.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QEventLoop waiting;
    // Remembers an end that comes before the loop runs, when quit() would have no effect and the
    // wait would never finish.
    bool ended = false;
    QObject::connect(&chooser, &QProcess::finished, &waiting, [&] {
        ended = true;
        waiting.quit();
    });
    // A program that fails to start never emits finished, so this must end the wait. The other
    // errors are ignored: after a crash, finished still follows.
    QObject::connect(&chooser, &QProcess::errorOccurred, &waiting,
                     [&](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart) return;
                         ended = true;
                         waiting.quit();
                     });
    chooser.start();
    chooser.write(input);
    // Closes the input once the pending bytes are written, so the helper sees its end.
    chooser.closeWriteChannel();
    // The loop serves everything but the user's input, which waits as it would behind a modal
    // dialog: what the window shows stays as it was while the chooser is up.
    if (!ended && chooser.state() != QProcess::NotRunning)
        waiting.exec(QEventLoop::ExcludeUserInputEvents);
    if (chooser.exitStatus() != QProcess::NormalExit || chooser.exitCode() != 0)
        return std::nullopt;
    QString answer = QString::fromUtf8(chooser.readAllStandardOutput());
    // Removes one line end only, so a name that itself ends in one keeps it.
    if (answer.endsWith(QLatin1Char('\n'))) answer.chop(1);
    // Also covers a helper that never started and so wrote nothing.
    if (answer.isEmpty()) return std::nullopt;
    return answer;
}

}  // namespace drivlet::ui
