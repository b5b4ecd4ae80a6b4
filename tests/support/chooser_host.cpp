// A host for the quit test of the file chooser: an application that shows a chooser (the
// program DRIVLET_CHOOSER_HOST_PROGRAM names) over the folder given as its argument, and quits
// on SIGTERM as Drivlet does, by leaving its event loops and returning from main. With
// DRIVLET_CHOOSER_HOST_WINDOW set to "light" or "dark" it shows a window in that appearance first,
// over which the chooser stands, and saves a picture of the screen to the file
// DRIVLET_CHOOSER_HOST_PICTURE names two seconds after the chooser was asked for.

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <csignal>
#include <cstdlib>
#include <string>

#include "ui/chooser/host/qt/file_chooser.hpp"
#include "ui/common/qt/drivlet_palette.hpp"

namespace {

int quitPipe[2];

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 64;
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (::pipe2(quitPipe, O_CLOEXEC) != 0) return 1;
    std::signal(SIGTERM, [](int) {
        const char one = 1;
        [[maybe_unused]] const ssize_t written = ::write(quitPipe[1], &one, 1);
    });
    QSocketNotifier quit(quitPipe[0], QSocketNotifier::Read);
    QObject::connect(&quit, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
    drivlet::ui::useFileChooserProgram(
        QString::fromUtf8(std::getenv("DRIVLET_CHOOSER_HOST_PROGRAM")));
    const std::string folder = argv[1];
    QWidget window;
    const char* appearance = std::getenv("DRIVLET_CHOOSER_HOST_WINDOW");
    if (appearance != nullptr) {
        window.setWindowTitle(QStringLiteral("Drivlet"));
        drivlet::ui::applyAppearance(&window, appearance);
        window.setGeometry(300, 200, 900, 560);
        window.show();
    }
    if (const char* picture = std::getenv("DRIVLET_CHOOSER_HOST_PICTURE")) {
        const QString path = QString::fromUtf8(picture);
        QTimer::singleShot(2500,
                           [path] { QGuiApplication::primaryScreen()->grabWindow(0).save(path); });
    }
    QTimer::singleShot(500, [folder, &window, appearance] {
        drivlet::ui::FileChooserRequest request;
        request.kind = drivlet::ui::FileChooserRequest::Kind::openFile;
        request.startFolders = {folder};
        drivlet::ui::runFileChooser(appearance != nullptr ? &window : nullptr, request);
    });
    return QApplication::exec();
}
