// DrivletSMBHelper: mounts one SMB share under a requested volume name. It reads one JSON
// request from standard input and writes one JSON reply line to standard output; the label
// library it is linked with checks and relabels the one mount call.

#include <unistd.h>

#include <csignal>
#include <optional>
#include <string>

#include "helpers/smb/smb_helper.hpp"

int main(int argc, char**) {
    using namespace drivlet;
    // A caller that stops reading must not cost the exit status.
    std::signal(SIGPIPE, SIG_IGN);

    LinkedLabelGate gate;
    LiveSmbClient client;
    LiveHelperStdio stdio;
    std::optional<HelperOutcome> outcome = checkInvocation(argc - 1, gate);
    if (!outcome) {
        try {
            std::optional<std::string> bytes = readRequestBytes(STDIN_FILENO);
            outcome =
                bytes ? handleRequestBytes(*bytes, gate, client, stdio)
                      : HelperOutcome{HelperCode::invalidRequest, HelperStage::request, 0, 0, 2};
        } catch (...) {
            stdio.restore();
            outcome = HelperOutcome{HelperCode::internalError, HelperStage::request, 0, 0, 1};
        }
    }
    write_reply(STDOUT_FILENO, *outcome, gate);
    return outcome->exitStatus;
}
