// The tests' stand-in for DrivletFileChooser: the chooser program's own dialog and reports
// (ui/chooser/program), driven as a user would drive it, by what DRIVLET_STAND_IN_CHOOSER says:
//   type=NAME       types NAME into the name field and accepts, as Return would (and ends a
//                   second later whatever the dialog then shows);
//   accept          accepts what the dialog holds (the proposed file, or the folder shown);
//   cancel-after=MS cancels MS milliseconds after showing;
//   wait            shows the dialog and leaves it to the test, which may cancel it with
//                   SIGUSR1 (as a click on Cancel would);
//   answer=PATH     answers PATH at once without showing or looking at anything, as a chooser
//                   does that looked at a file whose volume stops answering afterwards.
// Each start appends its process ID to the file DRIVLET_STAND_IN_CHOOSER_LOG names, if any.

#include <unistd.h>

#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ui/chooser/program/qt/chooser_program.hpp"
#include "ui/chooser/wire/file_chooser_report.hpp"

namespace {

volatile std::sig_atomic_t cancelAsked = 0;

}  // namespace

int main(int argc, char** argv) {
    if (const char* log = std::getenv("DRIVLET_STAND_IN_CHOOSER_LOG")) {
        if (FILE* file = std::fopen(log, "a")) {
            std::fprintf(file, "%d\n", static_cast<int>(::getpid()));
            std::fclose(file);
        }
    }
    const char* given = std::getenv("DRIVLET_STAND_IN_CHOOSER");
    const std::string how = given != nullptr ? given : "wait";
    if (how.starts_with("answer=")) {
        char buffer[4096];
        while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
        const std::string line = drivlet::ui::encodeFileChooserReport(
            drivlet::ui::FileChooserReport::choice(how.substr(7)));
        return ::write(STDOUT_FILENO, line.data(), line.size()) == static_cast<ssize_t>(line.size())
                   ? 0
                   : 1;
    }
    return drivlet::chooser::runChooserProgram(argc, argv, [how](QFileDialog& dialog) {
        if (how.starts_with("type=")) {
            const QString name = QString::fromStdString(how.substr(5));
            QTimer::singleShot(0, &dialog, [&dialog, name] {
                if (auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    field->setText(name);
                // Whatever the dialog does with the name (a warning is a dialog of its own),
                // the chooser ends once its event loop turns again a second or more from now.
                QTimer::singleShot(1000, [] { std::_Exit(3); });
                // The dialog's own accept, as Return in the name field: it checks the name.
                static_cast<QDialog&>(dialog).accept();
            });
        } else if (how == "accept") {
            QTimer::singleShot(0, &dialog, [&dialog] { static_cast<QDialog&>(dialog).accept(); });
        } else if (how == "wait") {
            std::signal(SIGUSR1, [](int) { cancelAsked = 1; });
            auto* look = new QTimer(&dialog);
            QObject::connect(look, &QTimer::timeout, &dialog, [&dialog] {
                if (cancelAsked != 0) dialog.reject();
            });
            look->start(20);
        } else if (how.starts_with("cancel-after=")) {
            QTimer::singleShot(std::atoi(how.c_str() + 13), &dialog,
                               [&dialog] { dialog.reject(); });
        }
    });
}
