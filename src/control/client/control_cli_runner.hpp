#pragma once
// One invocation of the command-line tool, from its arguments to the texts it prints and the
// status it exits with. The system is reached only through the control socket and the four
// operations the caller supplies, so nothing here writes to the terminal or ends the process.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/client/control_cli_arguments.hpp"
#include "control/client/control_transport.hpp"
#include "control/wire/control_response.hpp"

namespace drivlet {

struct ControlCLIOutput {
    // Named apart from the C library's stdout and stderr, which are macros.
    std::string standardOutput;
    std::string standardError;
    std::int32_t exitCode = 0;

    friend bool operator==(const ControlCLIOutput&, const ControlCLIOutput&) = default;
};

class ControlCLIRunner {
  public:
    // Added to the request's timeout to give the socket's read timeout.
    static constexpr double readTimeoutMargin = 5;
    // How long the runner resends after finding nothing listening, and the pause before each.
    static constexpr double resendPeriod = 10;
    static constexpr double resendPause = 0.25;

    struct Operations {
        std::function<bool()> isAppRunning;
        std::function<bool()> launchApp;
        std::function<void(double seconds)> sleep;
        std::function<double()> now;  // seconds; only differences are used
        // Optional. Why no copy could serve at the control place (the sentence names the path);
        // none when one can. Asked before launching, and a sentence launches nothing; asked
        // too when a running copy with the control channel does not answer, and a sentence
        // is then the answer at once.
        std::function<std::optional<std::string>()> placeProblem;
        // Optional. The sentence with which the launched copy refused to start, once it said
        // so; asked after each pause while resending.
        std::function<std::optional<std::string>()> startRefusal;
        // Optional. Whether the running copy has the control channel (it recorded where its
        // socket is); without an answer it is taken for an older version that has none.
        std::function<bool()> runningCopyServesControl;
    };

    // `isAppRunning`, `placeProblem`, `runningCopyServesControl` and `launchApp` are asked at
    // most once each; `sleep`, `now` and `startRefusal` only while resending.
    static ControlCLIOutput run(const std::vector<std::string>& arguments,
                                std::string_view socketURL, std::string_view version,
                                const Operations& operations);

    // The texts and exit status for a reply (`line` as received), or for a failure response
    // that the runner made itself (no line).
    static ControlCLIOutput output(const ControlResponse& response,
                                   const ControlCLIArguments::Command& command, bool json,
                                   std::optional<std::string> line);

    // What the runner knew of the running copy when the last send failed.
    enum class RunningCopy {
        none,            // none was running (or it was not asked)
        withControl,     // one runs and has the control channel
        withoutControl,  // one runs, an older version without the control channel
    };

    // The error a transport failure ends in.
    static ControlError transportError(const ControlTransportError& error, double readTimeout,
                                       RunningCopy running);

    // The 21 lines of help, each ended by a line feed.
    static const std::string& usageText();
};

}  // namespace drivlet
