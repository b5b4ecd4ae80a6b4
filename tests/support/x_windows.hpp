#pragma once
// The windows of the test's own X display as the X server has them (through xwininfo, xprop and
// xdotool, which a display test needs anyway): what a person sees, not what Qt believes.

#include <sys/types.h>

#include <QRect>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace drivlet::testing {

// What a command prints on its standard output.
inline std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (const std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, count);
        ::pclose(pipe);
    }
    return out;
}

// Where a window's inside lies on the screen; empty when the window is not there.
inline QRect xWindowInside(unsigned long id) {
    std::istringstream info(commandOutput("xwininfo -id " + std::to_string(id) + " 2>/dev/null"));
    QRect window;
    for (std::string line; std::getline(info, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const int value = std::atoi(line.c_str() + colon + 1);
        if (line.find("Absolute upper-left X") != std::string::npos) window.moveLeft(value);
        if (line.find("Absolute upper-left Y") != std::string::npos) window.moveTop(value);
        if (line.find("  Width") == 0) window.setWidth(value);
        if (line.find("  Height") == 0) window.setHeight(value);
    }
    return window;
}

// The shown windows of a process (by the process ID its toolkit sets on them).
inline std::vector<unsigned long> shownWindowsOf(pid_t process) {
    std::istringstream ids(commandOutput("xdotool search --onlyvisible --pid " +
                                         std::to_string(process) + " 2>/dev/null"));
    std::vector<unsigned long> windows;
    for (unsigned long id = 0; ids >> id;) windows.push_back(id);
    return windows;
}

}  // namespace drivlet::testing
