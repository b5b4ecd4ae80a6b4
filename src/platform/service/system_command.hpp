#pragma once
// Runs one system administration program (systemctl, pkexec) to its end and collects its
// output: a fixed argument list (never through a shell), a plain environment, a deadline after
// which it is killed. Used by the service-management layer.

#include <string>
#include <vector>

namespace drivlet::platform {

struct SystemCommandResult {
    bool started = false;  // false when the program could not be run at all
    int status = -1;       // exit code, or 128 + signal number
    bool timedOut = false;
    std::string output;  // standard output, up to 64 KiB
    std::string errors;  // standard error, up to 64 KiB
};

SystemCommandResult runSystemCommand(const std::vector<std::string>& arguments,
                                     double timeoutSeconds);

}  // namespace drivlet::platform
