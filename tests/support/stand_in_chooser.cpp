// The tests' stand-in for DrivletFileChooser: the chooser program's own dialog and reports
// (ui/chooser/program), driven as a user would drive it, by what DRIVLET_STAND_IN_CHOOSER says:
//   type=NAME       types NAME into the name field and accepts, as Return would (and ends a
//                   second later whatever the dialog then shows);
//   accept          accepts what the dialog holds (the proposed file, or the folder shown);
//   cancel-after=MS cancels MS milliseconds after showing;
//   wait            shows the dialog and leaves it to the test, which may cancel it with
//                   SIGUSR1 (as a click on Cancel would);
//   answer=PATH     answers PATH at once without showing or looking at anything, as a chooser
//                   does that looked at a file whose volume stops answering afterwards;
//   names=FILE      shows the dialog and leaves it to the test, writing to FILE, every 50 ms,
//                   the names its list shows, one a line, then the line under the list;
//   hold=FOLDER     shows the dialog, then looks at FOLDER/Inside-PID (PID its process ID, so that
//                   no two choosers wait for one look) on its main thread through
//                   FOLDER as it was before the chooser covered anything, as a chooser would
//                   whose main thread a volume holds anyway;
//   wait-in=FOLDER  as wait, and looks at FOLDER/Inside-PID so on a thread of its own, as a chooser
//                   would whose dialog lists a folder whose volume stops answering meanwhile.
// Each start appends its process ID to the file DRIVLET_STAND_IN_CHOOSER_LOG names, if any.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "ui/chooser/program/qt/chooser_program.hpp"
#include "ui/chooser/wire/file_chooser_report.hpp"

namespace {

volatile std::sig_atomic_t cancelAsked = 0;

// The name looked at inside a volume: this process's own.
std::string inside() {
    return "Inside-" + std::to_string(::getpid());
}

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
        // The request's line, and nothing after it.
        for (char byte = 0; byte != '\n' && ::read(STDIN_FILENO, &byte, 1) == 1;) {
        }
        const std::string line = drivlet::ui::encodeFileChooserReport(
            drivlet::ui::FileChooserReport::choice(how.substr(7)));
        return ::write(STDOUT_FILENO, line.data(), line.size()) == static_cast<ssize_t>(line.size())
                   ? 0
                   : 1;
    }
    // Opened before the chooser covers anything: a look through it reaches the volume itself.
    const std::size_t equals = how.find('=');
    const int held = how.starts_with("hold=") || how.starts_with("wait-in=")
                         ? ::open(how.substr(equals + 1).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)
                         : -1;
    return drivlet::chooser::runChooserProgram(argc, argv, [how, held](QFileDialog& dialog) {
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
        } else if (how == "wait" || how.starts_with("wait-in=")) {
            if (held >= 0) {
                std::thread([held] {
                    struct stat status {};
                    ::fstatat(held, inside().c_str(), &status, 0);
                }).detach();
            }
            std::signal(SIGUSR1, [](int) { cancelAsked = 1; });
            auto* look = new QTimer(&dialog);
            QObject::connect(look, &QTimer::timeout, &dialog, [&dialog] {
                if (cancelAsked != 0) dialog.reject();
            });
            look->start(20);
        } else if (how.starts_with("names=")) {
            const std::string file = how.substr(6);
            auto* write = new QTimer(&dialog);
            QObject::connect(write, &QTimer::timeout, &dialog, [&dialog, file] {
                auto* list = dialog.findChild<QListView*>(QStringLiteral("listView"));
                auto* word = dialog.findChild<QLabel*>(QStringLiteral("volumeWord"));
                if (list == nullptr || list->model() == nullptr) return;
                std::string names;
                const QModelIndex root = list->rootIndex();
                for (int row = 0; row < list->model()->rowCount(root); ++row)
                    names +=
                        list->model()->index(row, 0, root).data().toString().toStdString() + "\n";
                names += word != nullptr && word->isVisible() ? word->text().toStdString() : "";
                std::ofstream(file + ".new") << names;
                std::rename((file + ".new").c_str(), file.c_str());
            });
            write->start(50);
        } else if (how.starts_with("hold=")) {
            QTimer::singleShot(200, &dialog, [held] {
                struct stat status {};
                ::fstatat(held, inside().c_str(), &status, 0);
            });
        } else if (how.starts_with("cancel-after=")) {
            QTimer::singleShot(std::atoi(how.c_str() + 13), &dialog,
                               [&dialog] { dialog.reject(); });
        }
    });
}
