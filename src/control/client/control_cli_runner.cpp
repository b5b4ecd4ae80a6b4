/*
 * Turns one command line into the texts to print and an exit status, keeping nothing between
 * calls. run parses the arguments, answers help and version on the spot, and sends a request for
 * status or connect. When nothing listens, it asks the caller's operations about a running copy,
 * launches one if none runs, and resends until a reply, another kind of failure or the deadline.
 * Replies and failures then meet in output, which picks the stream and the status; only a usage
 * error without --json builds its result directly.
 */
#include "control/client/control_cli_runner.hpp"

#include <charconv>
#include <cmath>
#include <variant>

#include "base/text.hpp"
#include "control/client/control_client.hpp"
#include "control/client/control_text_renderer.hpp"
#include "control/wire/control_codec.hpp"

namespace drivlet {

namespace {

using Kind = ControlCLIArguments::Command::Kind;

constexpr std::string_view kPrefix = "drivlet-cli: ";
// Written out by hand because it serves when the encoder itself has thrown. It has no line feed;
// jsonText adds one.
constexpr std::string_view kUnencodableResponse =
    R"({"error":{"candidates":null,"code":"app_unavailable","message":"Could not encode the response.","reason":null},"ok":false,"result":null,"schema":1})";

// An integer when the value has no fraction (35), else the shortest decimal that reads back as
// the same value (7.5).
std::string secondsText(double seconds) {
    // 64 characters are ample: an integer below 1e15 takes at most 16 with its sign, a shortest
    // double at most 24.
    char buffer[64];
    // The 1e15 bound keeps the cast within long long and also turns infinity away, which equals
    // its own floor. NaN fails the first comparison. A timeout of 30 plus the margin of 5 gives
    // "35", not "35.0".
    const auto [end, error] =
        std::floor(seconds) == seconds && std::fabs(seconds) < 1e15
            ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(seconds))
            : std::to_chars(buffer, buffer + sizeof buffer, seconds);
    if (error != std::errc()) return std::to_string(seconds);
    return std::string(buffer, end);
}

// Empties `line` when it holds one, so a caller must not read it afterwards. Without a line, as
// for failures the runner made itself, the response is encoded here.
std::string jsonText(const ControlResponse& response, std::optional<std::string>& line) {
    // The application's own bytes are passed through, only made valid UTF-8 (they nearly always
    // are already, and checking is far cheaper than converting).
    if (line) {
        if (text::isValidUtf8(*line)) return std::move(*line) + "\n";
        return text::fromUtf32(text::toUtf32(*line)) + "\n";
    }
    try {
        return ControlCodec::makeEncoder().encode(response) + "\n";
    } catch (const std::exception&) {
        return std::string(kUnencodableResponse) + "\n";
    }
}

// Share, timeout and wait are filled in for connect only; a status request keeps the defaults of
// ControlRequest for them.
ControlRequest requestFor(const ControlCLIArguments& arguments) {
    ControlRequest request;
    request.schema = 1;
    if (arguments.command.kind == Kind::connect) {
        request.command = ControlCommand::connect;
        request.share = arguments.command.share;
        request.timeout = arguments.timeout;
        request.wait = arguments.wait;
    } else {
        request.command = ControlCommand::status;
    }
    return request;
}

// The client reports notRunning only from its connect step, before any byte of the request is
// written, so sending again cannot deliver a request twice. A timeout comes after the request went
// out and therefore does not count here.
bool isNotRunning(const std::variant<ControlReply, ControlTransportError>& result) {
    const auto* error = std::get_if<ControlTransportError>(&result);
    return error != nullptr && error->kind == ControlTransportError::Kind::notRunning;
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid. The
// limits 1, 600 and 30 are typed in here and must follow the constants in ControlCLIArguments by
// hand.
const std::string& ControlCLIRunner::usageText() {
    static const std::string text =
        "Usage:\n"
        "  drivlet-cli status [--json]\n"
        "  drivlet-cli connect [--timeout seconds] [--no-wait] [--json] [--] <share-id|name>\n"
        "  drivlet-cli --version\n"
        "  drivlet-cli --help\n"
        "\n"
        "Commands:\n"
        "  status     List saved shares and their state.\n"
        "  connect    Connect a saved share by ID or name.\n"
        "\n"
        "Drivlet is opened in the background if it is not running.\n"
        "\n"
        "Options:\n"
        "  --json             Print one JSON object on stdout, including for errors.\n"
        "  --timeout seconds  How long connect waits for the mount, 1 to 600. Default 30.\n"
        "  --no-wait          Return as soon as Drivlet accepts the connect.\n"
        "  --                 Ends the options: a name beginning with \"-\" follows it.\n"
        "\n"
        "Exit codes:\n"
        "  0 ok, 1 mount failed, 2 usage, 3 share not found or ambiguous,\n"
        "  4 Drivlet unavailable, 5 timed out, 6 update installing.\n";
    return text;
}

// With `json`, the object goes to standard output on success and failure alike; as text, failures
// go to standard error. `ok` is tested first, so it decides even if an error is present too.
// `command` matters only for a successful text reply.
ControlCLIOutput ControlCLIRunner::output(const ControlResponse& response,
                                          const ControlCLIArguments::Command& command, bool json,
                                          std::optional<std::string> line) {
    ControlCLIOutput result;
    if (response.ok) {
        result.exitCode = 0;
        if (json) {
            result.standardOutput = jsonText(response, line);
        } else {
            std::string text = command.kind == Kind::connect
                                   ? ControlTextRenderer::connect(response)
                                   : ControlTextRenderer::status(response);
            // The connect text comes without a line feed and the status table with one; this evens
            // them out.
            if (text.empty() || text.back() != '\n') text += '\n';
            result.standardOutput = std::move(text);
        }
        return result;
    }
    if (response.error) {
        result.exitCode = exitCode(response.error->code());
        if (json) {
            result.standardOutput = jsonText(response, line);
        } else {
            result.standardError = std::string(kPrefix) + response.error->message() + "\n";
        }
        return result;
    }
    // Neither ok nor an error: the reply decoded but says nothing usable, so it ends with the
    // status the usage text gives for Drivlet being unavailable.
    result.exitCode = 4;
    if (json) {
        result.standardOutput = jsonText(response, line);
    } else {
        result.standardError = std::string(kPrefix) + "Drivlet sent an unreadable response." + "\n";
    }
    return result;
}

// `running` is used for notRunning only and `readTimeout` for timedOut only; a failed error brings
// its own message.
ControlError ControlCLIRunner::transportError(const ControlTransportError& error,
                                              double readTimeout, RunningCopy running) {
    switch (error.kind) {
        case ControlTransportError::Kind::notRunning: {
            // clang-format off
            constexpr std::string_view olderCopy = "Drivlet is running but not accepting commands. Quit and reopen Drivlet (version with command-line support required).";
            constexpr std::string_view notAnswering = "Drivlet is running but not accepting commands. Quit and reopen Drivlet.";
            // clang-format on
            switch (running) {
                case RunningCopy::withoutControl:
                    return ControlError(ControlErrorCode::appUnavailable, std::string(olderCopy));
                case RunningCopy::withControl:
                    return ControlError(ControlErrorCode::appUnavailable,
                                        std::string(notAnswering));
                case RunningCopy::none:
                    // Leaves the inner switch only. No copy was found running, so one was launched
                    // and nothing answered before the deadline; the 10 in the message below is
                    // resendPeriod written out.
                    break;
            }
            return ControlError(ControlErrorCode::appUnavailable,
                                "Drivlet did not start within 10 seconds.");
        }
        case ControlTransportError::Kind::timedOut:
            // Names the whole wait, margin included: --timeout 2.5 is reported as 7.5 seconds.
            return ControlError(
                ControlErrorCode::timeout,
                "Drivlet did not answer within " + secondsText(readTimeout) + " seconds.");
        case ControlTransportError::Kind::failed:
            break;
    }
    return ControlError(ControlErrorCode::appUnavailable, error.message);
}

ControlCLIOutput ControlCLIRunner::run(const std::vector<std::string>& arguments,
                                       std::string_view socketURL, std::string_view version,
                                       const Operations& operations) {
    auto parsed = ControlCLIArguments::parse(arguments);
    if (auto* error = std::get_if<ControlError>(&parsed)) {
        // A failed parse yields no json flag, so the raw arguments are searched for it, even past
        // a "--". The help command passed on is only a filler, since output does not look at the
        // command of a failure.
        for (const std::string& argument : arguments) {
            if (argument == "--json") {
                return output(ControlResponse::failure(*error),
                              ControlCLIArguments::Command::help(), true, std::nullopt);
            }
        }
        return ControlCLIOutput{"", std::string(kPrefix) + error->message() + "\n\n" + usageText(),
                                exitCode(error->code())};
    }
    const ControlCLIArguments& parsedArguments = std::get<ControlCLIArguments>(parsed);
    switch (parsedArguments.command.kind) {
        case Kind::help:
            return ControlCLIOutput{usageText(), "", 0};
        case Kind::version:
            return ControlCLIOutput{std::string(version) + "\n", "", 0};
        case Kind::status:
        case Kind::connect:
            break;
    }

    const ControlRequest request = requestFor(parsedArguments);
    // Leaves the application 5 seconds beyond the timeout it was given to send its own answer: 30
    // becomes 35. Status uses the sum too, though its request carries no timeout.
    const double readTimeout = parsedArguments.timeout + readTimeoutMargin;
    const auto failure = [&](ControlError error) {
        return output(ControlResponse::failure(std::move(error)), parsedArguments.command,
                      parsedArguments.json, std::nullopt);
    };

    // The JSON output is the reply line itself, so its shares need only be checked.
    const auto shareList =
        parsedArguments.json ? ControlCodec::ShareList::checkOnly : ControlCodec::ShareList::keep;
    // Tried before any operation is asked, so a copy that answers costs no lookup and no launch.
    auto result = ControlClient::send(request, socketURL, readTimeout, shareList);
    // Stays none after a launch, which is how transportError tells a copy that did not start from
    // one that does not answer.
    RunningCopy running = RunningCopy::none;
    if (isNotRunning(result)) {
        // Calling an empty std::function throws, so the optional operations are tested first.
        // isAppRunning, launchApp, now and sleep are called untested and must be set.
        const auto placeProblem = [&]() -> std::optional<std::string> {
            if (!operations.placeProblem) return std::nullopt;
            return operations.placeProblem();
        };
        if (operations.isAppRunning()) {
            running = operations.runningCopyServesControl && operations.runningCopyServesControl()
                          ? RunningCopy::withControl
                          : RunningCopy::withoutControl;
            // What keeps the running copy's socket from answering, when something at its place
            // does (a link put there, another program's file), is said at once: the copy itself
            // refuses to serve there until it goes.
            if (running == RunningCopy::withControl) {
                if (auto problem = placeProblem())
                    return failure(ControlError(ControlErrorCode::appUnavailable, *problem));
            }
        } else {
            // Asked before launchApp, so a known obstacle is reported without opening anything.
            if (auto problem = placeProblem())
                return failure(ControlError(ControlErrorCode::appUnavailable, *problem));
            if (!operations.launchApp()) {
                return failure(ControlError(
                    ControlErrorCode::appUnavailable,
                    "Drivlet could not be opened. Is someone logged in on this computer?"));
            }
        }
        // Taken after launchApp returns, so the launch itself uses up none of the 10 seconds. With
        // pauses of 0.25 that allows about 40 resends at most.
        const double deadline = operations.now() + resendPeriod;
        // The clock is read before the pause, so a round begun at 9.9 seconds still sends once
        // more at about 10.15. A reply, a timeout or any other failure ends the loop at once.
        while (isNotRunning(result) && operations.now() < deadline) {
            operations.sleep(resendPause);
            // Comes before the resend, so a refusal ends the wait without another try.
            if (operations.startRefusal) {
                if (auto refusal = operations.startRefusal())
                    return failure(ControlError(ControlErrorCode::appUnavailable, *refusal));
            }
            result = ControlClient::send(request, socketURL, readTimeout, shareList);
        }
    }

    if (auto* reply = std::get_if<ControlReply>(&result)) {
        return output(reply->response, parsedArguments.command, parsedArguments.json,
                      std::move(reply->line));
    }
    return failure(transportError(std::get<ControlTransportError>(result), readTimeout, running));
}

}  // namespace drivlet
