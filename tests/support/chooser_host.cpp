// A host for the quit test of the file chooser: an application that shows a chooser (the
// program DRIVLET_CHOOSER_HOST_PROGRAM names) over the folder given as its argument, and quits
// on SIGTERM as Drivlet does, by leaving its event loops and returning from main.

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdlib>

#include "ui/common/qt/file_chooser.hpp"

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
    QTimer::singleShot(0, [folder] {
        drivlet::ui::FileChooserRequest request;
        request.kind = drivlet::ui::FileChooserRequest::Kind::openFile;
        request.startFolders = {folder};
        drivlet::ui::runFileChooser(nullptr, request);
    });
    return QApplication::exec();
}
