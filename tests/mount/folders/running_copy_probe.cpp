// Stands in for the application in a bundle that the install scripts lay out: for each line it
// reads, it says how it stands to the installed copy in the bundle named by its argument, as the
// application decides it for itself ("installed", "replacedSinceStart" or "other").

#include <iostream>
#include <string>

#include "mount/folders/installed_copy.hpp"

namespace {

const char* word(drivlet::RunningCopy copy) {
    switch (copy) {
        case drivlet::RunningCopy::installed:
            return "installed";
        case drivlet::RunningCopy::replacedSinceStart:
            return "replacedSinceStart";
        case drivlet::RunningCopy::other:
            break;
    }
    return "other";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: running_copy_probe installed-bundle\n";
        return 2;
    }
    for (std::string line; std::getline(std::cin, line);)
        std::cout << word(drivlet::runningCopyOfProgram("/proc/self/exe", argv[1])) << std::endl;
    return 0;
}
