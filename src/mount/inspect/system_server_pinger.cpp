/*
 * Pings a typed server address with the system's tools and reduces the run to a reply, no reply or
 * a failure. The host is taken from the address and run through the IPv4 or IPv6 tool, with a
 * second run over IPv6 for a name that IPv4 could not resolve. Both runs draw on one time budget
 * measured from a single start time. Runner errors become results, whereas cancellation is thrown;
 * a finished run is judged by the static functions, which keep no state between calls.
 */
#include "mount/inspect/system_server_pinger.hpp"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <cmath>
#include <regex>
#include <utility>

#include "base/error.hpp"
#include "base/text.hpp"
#include "library/mount_identity.hpp"
#include "library/pondrix_error.hpp"
#include "mount/process/command_data_error.hpp"
#include "mount/process/command_data_runner.hpp"
#include "mount/smb_address_input.hpp"

namespace drivlet {

namespace {

constexpr double deadlineSeconds = 4;
constexpr std::int64_t pingStdoutLimit = 4096;
constexpr std::int64_t pingStderrLimit = 2048;

const std::string icmpNote = " ICMP may be blocked; this does not mean SMB is unavailable.";

void checkPingCancellation(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

// The first `limit` bytes as UTF-8, invalid sequences replaced.
std::string decodedPrefix(std::string_view bytes, std::size_t limit) {
    // The cut may fall inside a multi-byte character; decoding then replaces the broken remainder.
    return MountIdentity::decodedUTF8(bytes.substr(0, limit));
}

// Lines as a multi-line pattern sees them: split at line feeds.
std::vector<std::string_view> lines(std::string_view text) {
    // Text that ends in a line feed yields a last empty line, and empty text yields one empty
    // line: "a\nb\n" gives "a", "b" and "".
    std::vector<std::string_view> result;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            result.push_back(text.substr(start));
            return result;
        }
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// Searching line by line makes "^" and "$" in a pattern apply to each line instead of the whole
// output.
bool anyLineMatches(std::string_view text, const std::regex& pattern) {
    for (std::string_view line : lines(text)) {
        if (std::regex_search(line.begin(), line.end(), pattern)) return true;
    }
    return false;
}

// inet_pton accepts only the full dotted form with four decimal parts, so "10.1" counts as a name
// here.
bool isIPv4Literal(const std::string& host) {
    in_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

ServerPingResult timedOutResult() {
    return {ServerPingResult::Outcome::noReply, "Ping timed out." + icmpNote};
}

ServerPingResult couldNotRunResult() {
    return {ServerPingResult::Outcome::failed,
            "Ping could not run. Try again or check this computer’s network settings."};
}

// One run of the tool; its failures become results, except cancellation.
struct RunOutcome {
    // Exactly one of the two is set: `failure` when the tool gave no usable run, otherwise
    // `result`.
    std::optional<CommandDataResult> result;
    std::optional<ServerPingResult> failure;
};

}  // namespace

SystemServerPinger::SystemServerPinger()
    : SystemServerPinger(std::make_shared<CommandDataRunner>(), PingDialect::live()) {}

SystemServerPinger::SystemServerPinger(std::shared_ptr<CommandDataRunning> runner,
                                       PingDialect dialect, std::shared_ptr<const Clock> clock)
    : runner(std::move(runner)), dialect_(std::move(dialect)), clock_(std::move(clock)) {}

bool SystemServerPinger::showsResolutionFailure(std::string_view standardError) {
    static const std::array<std::string_view, 5> markers = {
        "cannot resolve", "unknown host", "nodename nor servname", "name or service not known",
        "getaddrinfo"};
    // The text is lowercased once, so a new marker must be written in lower case to be found.
    const std::string text = text::lowercased(decodedPrefix(standardError, pingStderrLimit));
    for (std::string_view marker : markers) {
        if (text.find(marker) != std::string::npos) return true;
    }
    return false;
}

std::optional<double> SystemServerPinger::averageRoundTrip(std::string_view output) {
    // "rtt min/avg/max/mdev = 1.2/3.4/5.6/0.7 ms" matches and gives 3.4. A summary without the
    // fourth figure does not match.
    static const std::regex pattern(
        "^(?:round-trip|rtt) min/avg/max/(?:std-?dev|mdev) = "
        "([0-9]+(?:\\.[0-9]+)?)/([0-9]+(?:\\.[0-9]+)?)/([0-9]+(?:\\.[0-9]+)?)/"
        "([0-9]+(?:\\.[0-9]+)?) ms\\s*$");
    for (std::string_view line : lines(output)) {
        std::match_results<std::string_view::const_iterator> match;
        if (!std::regex_search(line.begin(), line.end(), match, pattern)) continue;
        // Only the first summary line counts, sound or not.
        std::vector<double> values;
        for (std::size_t group = 1; group <= 4; ++group) {
            const std::string figure = match[group].str();
            double value = 0;
            const auto [end, error] =
                std::from_chars(figure.data(), figure.data() + figure.size(), value);
            // A figure too large for a double is left out, which makes the count below fall short
            // of four.
            if (error == std::errc() && end == figure.data() + figure.size() &&
                std::isfinite(value)) {
                values.push_back(value);
            }
        }
        // The deviation must be readable but is not compared. For 1.0/3.0/2.0 the average exceeds
        // the maximum, so the result is absent.
        if (values.size() == 4 && values[0] <= values[1] && values[1] <= values[2]) {
            return values[1];
        }
        return std::nullopt;
    }
    return std::nullopt;
}

ServerPingResult SystemServerPinger::classify(const CommandDataResult& result,
                                              const PingDialect& dialect) {
    using Outcome = ServerPingResult::Outcome;
    // The order of the tests matters: output that was cut off proves nothing, so it is ruled out
    // before anything is read from it.
    if (result.truncated) {
        return {Outcome::failed, "Ping returned too much output to verify a result. Try again."};
    }
    // Precedes the status tests, so a name that did not resolve is not mistaken for a silent
    // server.
    if (showsResolutionFailure(result.stderr)) {
        return {Outcome::failed, "Could not resolve the server name. Check the address and DNS."};
    }
    const std::string output = decodedPrefix(result.stdout, pingStdoutLimit);
    const std::regex reply(dialect.replySummaryPattern);
    // Exit status 0 alone is not enough; the dialect's summary line must be there too. The average
    // may still be absent, and the reply counts all the same.
    if (result.status == 0 && anyLineMatches(output, reply)) {
        return {Outcome::reply, "Server replied to ping.", averageRoundTrip(output)};
    }
    if (result.status == dialect.noReplyStatus) {
        return {Outcome::noReply, "No ping reply." + icmpNote};
    }
    return {Outcome::failed,
            "Ping could not confirm a reply. Check the server address and network."};
}

ServerPingResult SystemServerPinger::ping(const std::string& entry, std::stop_token stop) {
    checkPingCancellation(stop);
    std::string host = SMBAddressInput::parse(entry).server;
    // The brackets belong to address syntax, so "[fe80::1]" is passed to the tool as "fe80::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    // The host becomes a command argument, and a leading "-" would make it an option. Testing
    // after the brackets are removed also catches "[-x]".
    if (!host.empty() && host.front() == '-') {
        throw PondrixError::message("Enter a server name or IP address to ping.");
    }
    const bool ipv6 = host.find(':') != std::string::npos;
    const bool ipv4Literal = isIPv4Literal(host);
    // Taken before the first run, so that a second run gets only what is left of the deadline.
    const double start = clock_->now();

    const auto run = [&](const std::string& executable, const std::vector<std::string>& options,
                         double timeout) -> RunOutcome {
        CommandDataRequest request{.executable = executable,
                                   .arguments = options,
                                   .timeout = timeout,
                                   .stdoutLimit = pingStdoutLimit,
                                   .stderrLimit = pingStderrLimit};
        // The host goes last, after the dialect's options.
        request.arguments.push_back(host);
        try {
            CommandDataResult result = runner->run(request, stop);
            // A stop that came during the run discards even a successful result.
            checkPingCancellation(stop);
            return {std::move(result), std::nullopt};
        } catch (const CancellationError&) {
            throw;
        } catch (const CommandDataError& error) {
            // The runner's own form of cancellation is translated, so callers have a single
            // exception type to handle.
            if (error.kind() == CommandDataError::Kind::cancelled) throw CancellationError();
            checkPingCancellation(stop);
            if (error.kind() == CommandDataError::Kind::timedOut) {
                return {std::nullopt, timedOutResult()};
            }
            return {std::nullopt, couldNotRunResult()};
        } catch (const Error&) {
            checkPingCancellation(stop);
            return {std::nullopt, couldNotRunResult()};
        }
    };

    RunOutcome outcome = ipv6 ? run(dialect_.ipv6Executable, dialect_.ipv6Options, deadlineSeconds)
                              : run(dialect_.ipv4Executable, dialect_.ipv4Options, deadlineSeconds);
    // A first run that timed out or could not start ends here, without an IPv6 attempt.
    if (outcome.failure) return *outcome.failure;

    const CommandDataResult& first = *outcome.result;
    // Only a name can gain from IPv6, so literals are excluded. Status and error text must both
    // point to a failed lookup. `first` refers into `outcome`, which the second run overwrites, so
    // it must not be used as the first result after that.
    if (!ipv6 && !first.truncated && !ipv4Literal && first.status == dialect_.unknownHostStatus &&
        showsResolutionFailure(first.stderr)) {
        // If the failed lookup took 1.5 seconds, 2.5 remain for IPv6. With nothing left, the first
        // result stands and is classified as an unresolved name.
        const double remaining = start + deadlineSeconds - clock_->now();
        if (remaining > 0) {
            outcome = run(dialect_.ipv6Executable, dialect_.ipv6Options, remaining);
            if (outcome.failure) return *outcome.failure;
        }
    }
    return classify(*outcome.result, dialect_);
}

}  // namespace drivlet
