/*
 * Asks a service over its socket for its version and boils up to three attempts down to one reply.
 * probeHelperVersion makes the attempts in turn, runFolderHelperProbe performs one exchange and
 * sorts its outcome into a result kind, and combineProbeResults judges the list. Position in that
 * list carries meaning: the first two entries are version requests and the third is the legacy
 * one, so the loop and the judgement must agree on it.
 */
#include "mount/folders/folder_helper_probe.hpp"

#include <algorithm>

#include "mount/folders/folder_helper_connection_error.hpp"
#include "platform/service/mount_folder_helper_endpoint.hpp"
#include "platform/service/mount_folder_helper_protocol.hpp"
#include "platform/service/service_connection.hpp"

namespace drivlet {

namespace {

namespace folder_wire = platform::folder_wire;
using Result = FolderHelperProbeResult;

constexpr const char* kNoResponse = "The helper did not respond.";

// A reply that is not an object is treated like one lacking the field. Both fields are checked for
// presence before their types are read, and anything unfit becomes a failure, which leaves room
// for another attempt.
Result fromVersionReply(const json::Json& reply) {
    const auto version = reply.is_object() ? reply.find(folder_wire::version) : reply.end();
    const auto number = reply.is_object() ? reply.find(folder_wire::protocolNumber) : reply.end();
    if (version == reply.end() || number == reply.end() || !version->is_string() ||
        !number->is_number_integer())
        return Result::failed(platform::unreadableReplyError().description);
    return Result::version(version->get<std::string>(), number->get<std::int64_t>());
}

// Only an error object in the daemon's own domain counts. Even {"error": null}, a success
// elsewhere, ends as a failure here.
Result fromLegacyReply(const json::Json& reply) {
    // The daemon answering in its own domain is running, whatever the code.
    const auto error = reply.is_object() ? reply.find(folder_wire::error) : reply.end();
    if (error != reply.end() && error->is_object()) {
        const auto domain = error->find(folder_wire::domain);
        if (domain != error->end() && domain->is_string() &&
            domain->get<std::string>() == platform::kFolderHelperErrorDomain)
            return Result::answered();
    }
    return Result::failed("The helper gave an unexpected reply.");
}

}  // namespace

FolderHelperProbeResult runFolderHelperProbe(bool legacy, double timeout) {
    return runFolderHelperProbe(std::string(platform::kMountFolderHelperSocketPath), legacy,
                                timeout);
}

FolderHelperProbeResult runFolderHelperProbe(const std::string& socketPath, bool legacy,
                                             double timeout) {
    using Kind = platform::ServiceOutcome::Kind;
    const json::Json request =
        legacy ? json::Json{{folder_wire::method, folder_wire::prepareDirectories},
                            {folder_wire::names, json::Json::array()}}
               : json::Json{{folder_wire::method, folder_wire::reportVersion}};
    // The empty stop token can never request a stop, so only the deadline cuts the exchange short.
    const auto outcome =
        platform::exchangeWithService(socketPath, request, platform::deadlineAfter(timeout), {});
    switch (outcome.kind) {
        case Kind::reply:
            return legacy ? fromLegacyReply(outcome.reply) : fromVersionReply(outcome.reply);
        case Kind::interrupted:
            return Result::connectionFailed("The helper connection was interrupted.");
        case Kind::invalidated:
            return Result::notListening("The helper connection was refused.");
        case Kind::proxyError:
            return isHelperConnectionError(outcome.error)
                       ? Result::connectionFailed(outcome.error.description)
                       : Result::failed(outcome.error.description);
        case Kind::notCreated:
            return Result::failed("The helper connection could not be created.");
        case Kind::timedOut:
        case Kind::cancelled:
            break;
    }
    return Result::failed(kNoResponse);
}

MountFolderHelperVersionReply probeHelperVersion(double timeout,
                                                 const FolderHelperProbeAttempt& attempt) {
    // A timeout of 3 s gives each attempt 1 s. One of 0.15 s gives 0.1 s instead of 0.05 s, so
    // three attempts may then take 0.3 s in all.
    const double perAttempt = std::max(0.1, timeout / 3.0);
    std::vector<Result> results;
    // A first result that is no failure ends the probe at one attempt; failure then version ends
    // it at two; two failures lead to the third, after which the size test stops the loop.
    const auto another = [&results] {
        if (results.empty()) return true;
        if (!results[0].isFailure()) return false;
        return results.size() == 1 || (results.size() == 2 && results[1].isFailure());
    };
    while (another()) {
        const bool legacy = results.size() == 2;
        results.push_back(attempt ? attempt(legacy, perAttempt)
                                  : runFolderHelperProbe(legacy, perAttempt));
    }
    return combineProbeResults(results);
}

MountFolderHelperVersionReply combineProbeResults(const std::vector<Result>& results) {
    using Reply = MountFolderHelperVersionReply;
    if (results.empty()) return Reply::unreachable(kNoResponse);
    // The first result, and the second after a failed first: the first non-failure decides.
    for (std::size_t i = 0; i < std::min<std::size_t>(results.size(), 2); ++i) {
        // A version after a failed first attempt is reported as if it had come at once; the
        // earlier failure is dropped.
        const auto& result = results[i];
        if (result.kind == Result::Kind::version)
            return Reply::reported(result.text, result.number);
        if (result.kind == Result::Kind::answered)
            return Reply::unreachable("Unexpected reply from the helper.");
    }
    // probeHelperVersion never passes on a lone failure or just two failures, so these two lines
    // serve direct callers with shorter lists.
    if (results.size() == 1) return Reply::unreachable(results[0].text);
    if (results.size() == 2) return Reply::unreachable(results[1].text);
    // Reached only after two failed version requests: the daemon runs but did not give its
    // version.
    if (results[2].kind == Result::Kind::answered) return Reply::legacy();
    const auto every = [&results](bool (Result::*holds)() const) {
        return std::all_of(results.begin(), results.end(),
                           [holds](const Result& result) { return (result.*holds)(); });
    };
    // The narrower test comes first, because not listening also counts as a connection failure.
    // Two notListening results and one connectionFailed give connectionFailed; a single plain
    // failure among the three gives unreachable. The text is the second attempt's.
    if (every(&Result::isNotListening)) return Reply::notListening(results[1].text);
    return every(&Result::isConnectionFailure) ? Reply::connectionFailed(results[1].text)
                                               : Reply::unreachable(results[1].text);
}

}  // namespace drivlet
