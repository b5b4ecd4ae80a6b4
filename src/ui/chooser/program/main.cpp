// DrivletFileChooser: shows one of Drivlet's file choosers (Import…, Export…, Choose Folder…) in
// a process of its own, so that a folder on a volume that does not answer holds this process and
// never the application (ui/chooser/program/qt/chooser_program.hpp says what it reads and tells).

#include "ui/chooser/program/qt/chooser_program.hpp"

int main(int argc, char** argv) {
    return drivlet::chooser::runChooserProgram(argc, argv);
}
