// DrivletFileChooser: shows one of Drivlet's file choosers (Import…, Export…, Choose Folder…) in
// a process of its own, so that a folder on a volume that does not answer holds this process and
// never the application (app/chooser/qt/chooser_program.hpp says what it reads and tells).

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

#include "app/chooser/qt/chooser_program.hpp"

int main(int argc, char** argv) {
    // A chooser outlives no application: it ends with the one that started it.
    const pid_t application = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != application) return 1;
    return drivlet::chooser::runChooserProgram(argc, argv);
}
