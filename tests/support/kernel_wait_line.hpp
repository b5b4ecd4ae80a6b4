#pragma once
// A line of /proc/<pid>/task/<tid>/syscall as the kernel writes it for a thread blocked in call
// number `call` whose first argument is `first`.

#include <cstdio>
#include <string>

namespace drivlet::testing {

inline std::string kernelWaitLine(long call, long first = 3) {
    char line[128];
    std::snprintf(line, sizeof line, "%ld 0x%lx 0x7ffd0 0x0 0x0 0x0 0x0 0x7ffc8 0x7f12\n", call,
                  first);
    return line;
}

}  // namespace drivlet::testing
