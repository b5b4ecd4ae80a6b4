#include "ui/chooser/program/qt/chooser_program.hpp"

#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QMargins>
#include <QMetaEnum>
#include <QPalette>
#include <QScreen>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/file_handle.hpp"
#include "base/posix_error.hpp"
#include "ui/chooser/program/private_view.hpp"
#include "ui/chooser/program/qt/chooser_file_dialog.hpp"
#include "ui/chooser/program/qt/parent_window.hpp"
#include "ui/chooser/program/qt/volume_view.hpp"
#include "ui/chooser/program/start_folder.hpp"
#include "ui/chooser/wire/file_chooser_report.hpp"
#include "ui/chooser/wire/file_chooser_request.hpp"

namespace drivlet::chooser {

namespace {

using ui::FileChooserReport;
using ui::FileChooserRequest;

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// The request: the first line on standard input. What follows it (the application's answers about
// volumes, volume_view.hpp) is left in `rest`.
std::optional<FileChooserRequest> readRequest(std::string& rest) {
    std::string input;
    char buffer[4096];
    std::size_t end = std::string::npos;
    while (end == std::string::npos) {
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        input.append(buffer, static_cast<std::size_t>(count));
        if (input.size() > 1024 * 1024) return std::nullopt;
        end = input.find('\n');
    }
    if (end != std::string::npos) {
        rest = input.substr(end + 1);
        input.resize(end);
    }
    return ui::decodeFileChooserRequest(input);
}

// One report on standard output, whole. An application that stopped reading wants none.
void report(const FileChooserReport& what) {
    try {
        writeAllTo(STDOUT_FILENO, ui::encodeFileChooserReport(what));
    } catch (const PosixError&) {
    }
}

// Drivlet's icon: by the name the install gives it in the icon theme (its desktop entry's), else
// the bundle's own picture of it, beside this program's folder (Helpers/../Resources).
QIcon drivletIcon() {
    QIcon icon = QIcon::fromTheme(QStringLiteral("local.pondrix.Drivlet"));
    if (!icon.isNull()) return icon;
    const QString bundled = QCoreApplication::applicationDirPath() +
                            QStringLiteral("/../Resources/local.pondrix.Drivlet.svg");
    return QFileInfo::exists(bundled) ? QIcon(bundled) : QIcon();
}

// Drivlet's colours, as the application sent them.
QPalette paletteOf(const FileChooserRequest& request) {
    QPalette palette = QApplication::palette();
    const QMetaEnum roles = QMetaEnum::fromType<QPalette::ColorRole>();
    for (const ui::ChooserColour& colour : request.palette) {
        bool known = false;
        const int role = roles.keyToValue(colour.role.c_str(), &known);
        if (!known) continue;
        const auto set = [&](QPalette::ColorGroup group, const std::string& name) {
            const QColor value = QColor::fromString(qt(name));
            if (value.isValid())
                palette.setColor(group, static_cast<QPalette::ColorRole>(role), value);
        };
        set(QPalette::Active, colour.active);
        set(QPalette::Inactive, colour.inactive);
        set(QPalette::Disabled, colour.disabled);
    }
    return palette;
}

void configure(QFileDialog& dialog, const FileChooserRequest& request) {
    dialog.setWindowTitle(qt(request.title));
    switch (request.kind) {
        case FileChooserRequest::Kind::folder:
            dialog.setFileMode(QFileDialog::Directory);
            dialog.setOption(QFileDialog::ShowDirsOnly);
            dialog.setOption(QFileDialog::DontResolveSymlinks);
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
    if (!request.acceptLabel.empty())
        dialog.setLabelText(QFileDialog::Accept, qt(request.acceptLabel));
    if (!request.nameFilters.empty()) {
        QStringList filters;
        for (const std::string& filter : request.nameFilters) filters << qt(filter);
        dialog.setNameFilters(filters);
    }
    if (!request.defaultSuffix.empty()) dialog.setDefaultSuffix(qt(request.defaultSuffix));
    // The home folder until a start folder has answered: the dialog's places list it anyway.
    dialog.setDirectory(QDir::homePath());
    if (!request.proposedName.empty()) dialog.selectFile(qt(request.proposedName));
    // Modal, so that the window manager keeps it above the window it stands over and hands it
    // the keyboard when that window is clicked.
    dialog.setWindowModality(Qt::ApplicationModal);
}

// The looks at the start folders (start_folder.hpp), each in a thread of its own once no volume on
// its way is covered (volume_masks.hpp): a look never goes into a volume that has not answered
// the application. The dialog goes to the start folder once the looks have decided it, unless the
// user has gone elsewhere meanwhile.
class StartFolderLooks {
  public:
    StartFolderLooks(QFileDialog& dialog, FileChooserRequest request, VolumeView& volumes,
                     std::function<void()> whenSettled)
        : dialog_(dialog),
          request_(std::move(request)),
          volumes_(volumes),
          whenSettled_(std::move(whenSettled)),
          shared_(std::make_shared<Shared>()),
          unlooked_(foldersToLookAt(request_)) {
        QObject::connect(&dialog_, &QFileDialog::directoryEntered, &dialog_,
                         [this] { userMoved_ = true; });
        QObject::connect(&poll_, &QTimer::timeout, &dialog_, [this] { settle(); });
        volumes_.whenChanged([this] { settle(); });
        poll_.start(pollEvery);
        deadline_.start();
        settle();
    }

  private:
    struct Shared {
        std::mutex mutex;
        std::map<std::string, FolderLook> answered;
    };

    // How long the looks are waited for before a folder whose look has not answered is passed
    // over; and how often the dialog asks how far they are.
    static constexpr int lookWithin = 2000;
    static constexpr int pollEvery = 20;

    // Starts the looks whose ways are clear now; true while a look may still answer.
    bool lookWhereClear() {
        bool mayAnswer = false;
        std::erase_if(unlooked_, [&](const std::string& path) {
            switch (volumes_.gate().stateOf(path)) {
                case VolumeGate::State::silent:
                    return true;
                case VolumeGate::State::pending:
                    mayAnswer = true;
                    return false;
                case VolumeGate::State::clear:
                    break;
            }
            ++looking_;
            std::thread([shared = shared_, path] {
                const FolderLook look = lookAtFolder(path);
                const std::lock_guard lock(shared->mutex);
                shared->answered[path] = look;
            }).detach();
            return true;
        });
        return mayAnswer;
    }

    void settle() {
        if (settled_) return;
        const bool mayAnswer = lookWhereClear();
        std::map<std::string, FolderLook> answered;
        {
            const std::lock_guard lock(shared_->mutex);
            answered = shared_->answered;
        }
        const bool waiting =
            deadline_.elapsed() < lookWithin && (mayAnswer || answered.size() < looking_);
        const std::optional<std::string> folder =
            startFolder(request_, answered, waiting, QDir::homePath().toStdString());
        if (!folder) return;
        settled_ = true;
        poll_.stop();
        if (!userMoved_ && qt(*folder) != QDir::homePath()) go(*folder);
        if (whenSettled_) whenSettled_();
    }

    void go(const std::string& folder) {
        auto* name = dialog_.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        const QString typed = name != nullptr ? name->text() : QString();
        const bool wholeSelected =
            name != nullptr && name->hasSelectedText() && name->selectedText() == typed;
        dialog_.setDirectory(qt(folder));
        // The proposed name stays in the name field as the user saw it, as long as the user has
        // not changed it.
        if (name == nullptr || request_.proposedName.empty() || typed != qt(request_.proposedName))
            return;
        if (name->text() != typed) dialog_.selectFile(typed);
        if (wholeSelected) name->selectAll();
    }

    QFileDialog& dialog_;
    const FileChooserRequest request_;
    VolumeView& volumes_;
    const std::function<void()> whenSettled_;
    const std::shared_ptr<Shared> shared_;
    std::vector<std::string> unlooked_;
    std::size_t looking_ = 0;
    QTimer poll_;
    QElapsedTimer deadline_;
    bool userMoved_ = false;
    bool settled_ = false;
};

// The details' columns as wide as what they show, the name taking the rest: at the widths Qt
// gives them, the dates and types show cut short in a dialog of this size.
void fitDetails(QFileDialog& dialog) {
    auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (details == nullptr) return;
    QHeaderView* header = details->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
}

// Stands the dialog above Drivlet's window, centred on it and whole on its screen.
void place(QFileDialog& dialog, const ui::ChooserParentWindow& parent) {
    dialog.ensurePolished();
    dialog.adjustSize();
    // The window manager frames this dialog as it framed Drivlet's window: centring the insides
    // centres the frames, and the frame must fit the screen's free area too.
    const QMargins frame(parent.frameLeft, parent.frameTop, parent.frameRight, parent.frameBottom);
    const QRect over(parent.x, parent.y, parent.width, parent.height);
    QRect outside(QPoint(), dialog.size().grownBy(frame));
    outside.moveCenter(over.marginsAdded(frame).center());
    if (const QScreen* screen = QGuiApplication::screenAt(over.center())) {
        const QRect room = screen->availableGeometry();
        outside.setSize(outside.size().boundedTo(room.size()));
        outside.moveLeft(
            std::clamp(outside.left(), room.left(),
                       std::max(room.left(), room.x() + room.width() - outside.width())));
        outside.moveTop(
            std::clamp(outside.top(), room.top(),
                       std::max(room.top(), room.y() + room.height() - outside.height())));
    }
    // By its inside: placed by its frame, the window manager would put the frame's corner where
    // the inside's was meant to be, before it knows the frame.
    dialog.setGeometry(outside.marginsRemoved(frame));
    if (parent.window == 0) return;
    dialog.winId();
    if (QWindow* above = QWindow::fromWinId(static_cast<WId>(parent.window)))
        dialog.windowHandle()->setTransientParent(above);
}

// The answer of a dialog that just closed.
FileChooserReport answerOf(QFileDialog& dialog, int result, FileChooserRequest::Kind kind) {
    if (result != QDialog::Accepted) return FileChooserReport::cancel();
    if (kind == FileChooserRequest::Kind::saveFile) {
        const QList<QUrl> urls = dialog.selectedUrls();
        if (urls.isEmpty()) return FileChooserReport::cancel();
        return FileChooserReport::choice(urls.first().toString(QUrl::FullyEncoded).toStdString());
    }
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return FileChooserReport::cancel();
    return FileChooserReport::choice(files.first().toStdString());
}

// Ends the connection to the X server, which takes every window of this program off the screen
// at once, whatever another thread of it still waits for.
void leaveDisplay() {
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) return;
    ::shutdown(xcb_get_file_descriptor(x11->connection()), SHUT_RDWR);
}

}  // namespace

int runChooserProgram(int argc, char** argv, const std::function<void(QFileDialog&)>& whenReady) {
    (void)argc;
    (void)argv;
    // A chooser outlives no application: it ends with the one that started it.
    const pid_t starter = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != starter) return 1;
    // An application that stopped reading ends the report, not the chooser's last step.
    std::signal(SIGPIPE, SIG_IGN);
    std::string answers;
    const std::optional<FileChooserRequest> request = readRequest(answers);
    // A view of its own, made while this process has one thread (volume_masks.hpp says why).
    const bool ownView = request && enterPrivateView();
    // Shown as part of Drivlet: its name is the window's class, as the application's is.
    QApplication::setApplicationName(QStringLiteral("Drivlet"));
    static char name[] = "Drivlet";
    static char* arguments[] = {name, nullptr};
    static int count = 1;
    QApplication application(count, arguments);
    if (!request) return 64;
    QApplication::setWindowIcon(drivletIcon());
    QApplication::setPalette(paletteOf(*request));

    // Every volume that may wait for a server is out of view before the dialog looks at anything.
    VolumeView volumes(ownView, std::move(answers));
    ChooserFileDialog dialog(volumes);
    configure(dialog, *request);
    fitDetails(dialog);
    if (request->parent) place(dialog, parentAsTheServerHasIt(*request->parent));
    const FileChooserRequest::Kind kind = request->kind;
    // The answer first, before the window goes, then the end: nothing should wait for what the
    // dialog still does.
    dialog.whenClosing([&dialog, kind](int result) { report(answerOf(dialog, result, kind)); });
    QObject::connect(&dialog, &QDialog::finished, [] {
        leaveDisplay();
        ::_exit(0);
    });
    // Shown before any folder is looked at: the user always has a window to close.
    dialog.show();
    report(FileChooserReport::shown(static_cast<std::uint64_t>(dialog.winId())));
    StartFolderLooks looks(dialog, *request, volumes, [&dialog, &whenReady] {
        if (whenReady) whenReady(dialog);
    });
    QApplication::exec();
    return 0;
}

}  // namespace drivlet::chooser
