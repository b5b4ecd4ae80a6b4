// DrivletFileChooser: shows one of the window's file choosers for the application, in a process
// of its own, so that a folder on a volume that does not answer holds this process and never the
// application. The request comes on standard input (fileChooserArguments as a JSON array); the
// chosen path goes to standard output on one line. Exit status: 0 chosen, 1 cancelled, 64 a
// request it cannot read.

#include <sys/prctl.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <csignal>
#include <cstdio>

#include "ui/common/qt/file_chooser.hpp"

int main(int argc, char** argv) {
    // A chooser outlives no application: it ends with the one that started it.
    const pid_t application = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != application) return 1;
    QApplication chooser(argc, argv);
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly)) return 64;
    const auto arguments = drivlet::ui::fileChooserInput(input.readAll());
    if (!arguments) return 64;
    const auto request = drivlet::ui::fileChooserRequestFrom(*arguments);
    if (!request) return 64;
    unsigned long long transientFor = 0;
    const qsizetype at = arguments->indexOf(QStringLiteral("--transient-for"));
    if (at >= 0 && at + 1 < arguments->size()) transientFor = arguments->at(at + 1).toULongLong();
    const auto answer = drivlet::ui::showFileDialog(*request, transientFor);
    if (!answer) return 1;
    std::fputs(answer->toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
