// The application's answer to the control channel: the control server's start, the handler it
// runs on the main thread, the status answer and the share status it lists, and the control URL.
// The connect itself lives in app_model_control_connect.cpp.

#include <algorithm>
#include <exception>
#include <utility>
#include <variant>

#include "base/smb_url.hpp"
#include "base/text.hpp"
#include "control/server/control_support.hpp"
#include "library/redacted_text.hpp"
#include "model/app_model.hpp"
#include "model/control_request_support.hpp"
#include "model/redact_account_names.hpp"
#include "platform/bundle/bundle_info.hpp"
#include "platform/bundle/bundle_location.hpp"

namespace drivlet {

namespace {

// The first "share" item of a query, percent-decoded; none without one or when its value cannot
// be decoded.
std::optional<std::string> firstShareItem(std::string_view query) {
    // Walks the items between '&' signs from left to right and stops at the first one named
    // "share". With "a=1&share=Team%20Files" the first item is "a=1", the search goes on from
    // position 4, and the value comes back as "Team Files".
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = query.find('&', start);
        const std::string_view item = query.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const std::size_t equals = item.find('=');
        // The name is decoded before it is compared, so "sh%61re" matches as well. An item whose
        // name cannot be decoded is passed over and the search goes on, whereas an undecodable
        // value of "share" ends it.
        const std::optional<std::string> name = percentDecoded(item.substr(0, equals));
        if (name && *name == "share") {
            if (equals == std::string_view::npos) return std::string();
            // For "share=" the position after '=' equals the item's length, which substr accepts,
            // so the value is empty and not an error.
            return percentDecoded(item.substr(equals + 1));
        }
        if (end == std::string_view::npos) return std::nullopt;
        start = end + 1;
    }
}

}  // namespace

// Does nothing when a server is already held or no socket path is set. The member is filled only
// after start() has returned, so a failed start leaves it empty and a later call can try again.
void AppModel::startControlServer() {
    if (controlServer || !controlSocketURL) return;
    const Weak weak = weak_from_this();
    // The model owns the server and the server owns this handler. A strong pointer captured here
    // would close that circle and keep the model alive for good.
    auto server = std::make_unique<ControlServer>(
        *controlSocketURL, &ControlServer::peerUID,
        [weak](ControlRequest request) { return controlHandlerTask(weak, std::move(request)); },
        executor_, controlLog);
    std::string_view code;
    std::string detail;
    try {
        server->start();
        controlServer = std::move(server);
        return;
    } catch (const ControlServerStartError& error) {
        switch (error.kind()) {
            case ControlServerStartError::Kind::alreadyServed:
                // Another server on the same socket is an expected case: it is logged as a notice
                // and returns before the error line at the end.
                controlLog.notice("control server not started: already_served");
                return;
            case ControlServerStartError::Kind::pathTooLong:
                code = "path_too_long";
                break;
            case ControlServerStartError::Kind::unsafeDirectory:
                code = "unsafe_directory";
                break;
            case ControlServerStartError::Kind::notASocket:
                code = "not_a_socket";
                break;
            case ControlServerStartError::Kind::system:
                code = "system";
                detail = error.text();
                break;
        }
    } catch (const std::exception& error) {
        code = "unexpected";
        detail = error.what();
    }
    // The code is one of the fixed words above and is logged as public. The detail is free text,
    // so it is marked private; it stays empty for the kinds that say everything by their name.
    controlLog.error("control server did not start: %{public}s %{private}s", {code, detail});
}

Task<ControlResponse> AppModel::controlHandlerTask(Weak weak, ControlRequest request) {
    if (weak.expired()) co_return quittingResponse();
    auto handling = handleControlRequestTask(std::move(weak), std::move(request));
    co_return co_await handling;
}

Task<ControlResponse> AppModel::handleControlRequest(ControlRequest request) {
    return handleControlRequestTask(weak_from_this(), std::move(request));
}

// Fixes the deadline, waits for readiness, rules out an unreadable library and only then looks at
// the command. The model is locked in short scopes that close before each co_await, so a waiting
// request does not keep it alive, and after each wait it is locked or checked again.
Task<ControlResponse> AppModel::handleControlRequestTask(Weak weak, ControlRequest request) {
    double deadline = 0;
    {
        auto self = weak.lock();
        if (!self) co_return quittingResponse();
        // An absolute time, set once and handed to the connect too, so the waits share one budget:
        // with a timeout of 30 and a start that takes 10, the connect has 20 seconds left.
        deadline = self->continuousClock_->now() + request.timeout.value_or(kControlRequestSeconds);
    }
    auto waiting = waitUntilReadyTask(weak, deadline);
    const bool ready = co_await waiting;
    // The wait also returns false when the model is gone, so this check must come before false is
    // read as "still starting".
    if (weak.expired()) co_return quittingResponse();
    if (!ready) {
        if (request.command == ControlCommand::connect) {
            co_return ControlResponse::failure(ControlError(
                ControlErrorCode::timeout, "Drivlet did not finish starting in time."));
        }
        co_return ControlResponse::failure(
            ControlError(ControlErrorCode::appUnavailable, "Drivlet is still starting."));
    }
    {
        // Without its library the application knows no share: saying there is none would be
        // false, and a connect could only fail to find the share it names.
        auto self = weak.lock();
        if (!self) co_return quittingResponse();
        // The wait ends with true for a failed load as well, so being ready does not yet mean that
        // there is a library to answer from.
        if (const auto& failure = self->libraryLoadFailure) {
            co_return ControlResponse::failure(
                ControlError(ControlErrorCode::appUnavailable,
                             "Drivlet could not read its saved shares: " + *failure));
        }
    }
    if (request.command == ControlCommand::connect) {
        // A request without a share goes on with an empty target and leaves the answer to the
        // connect's lookup. Without a wait flag the client gets the final outcome.
        auto connecting = controlConnectTask(weak, request.share.value_or(std::string()),
                                             request.wait.value_or(true), deadline);
        co_return co_await connecting;
    }
    auto self = weak.lock();
    if (!self) co_return quittingResponse();
    co_return self->controlStatusResponse();
}

Task<bool> AppModel::waitUntilReady(double deadline) {
    return waitUntilReadyTask(weak_from_this(), deadline);
}

// Returns true once loading is over and the mounts have been observed, or as soon as the library
// has failed to load. A passed deadline, a cancelled task or a vanished model gives false.
// Readiness is tested before the deadline, so a model that is ready answers true even with no time
// left.
Task<bool> AppModel::waitUntilReadyTask(Weak weak, double deadline) {
    const std::stop_token token = co_await currentStopToken();
    for (;;) {
        std::shared_ptr<const Clock> clock;
        std::shared_ptr<Signal<>> readiness;
        double step = 0;
        {
            auto self = weak.lock();
            if (!self) co_return false;
            // A library that cannot be read is answered for at once, with its reason.
            if ((!self->isLoading.value() && self->hasObservedMounts) || self->libraryLoadFailure)
                co_return true;
            // Clock and signal are shared copies, because the pause below runs after the model has
            // been let go.
            clock = self->continuousClock_;
            readiness = self->readinessChanged_;
            step = self->controlPollInterval;
        }
        // The pause is cut to the time left: with 0.1 seconds to go and a step of 0.25 it lasts at
        // most 0.1. The next round then tests readiness one last time before giving up.
        const double left = deadline - clock->now();
        if (left <= 0 || token.stop_requested()) co_return false;
        // Each step ends early when the model may have become ready.
        auto pause = pollPause(clock, std::min(left, step), std::move(readiness));
        co_await pause;
        if (token.stop_requested()) co_return false;
    }
}

// Must run once the library is loaded, which the request handler makes sure of. It does not
// suspend, so the shares in one reply are described without another main-thread task running in
// between.
ControlResponse AppModel::controlStatusResponse() {
    ControlResponse response = successResponse(std::nullopt);
    // The reader may be unset, and its result may lack the version or hold it in another type; the
    // reply then goes out without a version.
    const json::Json info = mainBundleInfo ? mainBundleInfo() : json::Json::object();
    if (info.is_object()) {
        const auto version = info.find("CFBundleShortVersionString");
        if (version != info.end() && version->is_string())
            response.appVersion = version->get<std::string>();
    }
    // This text concerns no single share, so the account names of all saved shares are taken out
    // of it.
    if (const auto& error = statusError.value()) response.mountStatusError = redactAccounts(*error);
    std::vector<ControlShareStatus> shares;
    shares.reserve(library->shares.size());
    for (const Share& share : library->shares) shares.push_back(controlShareStatus(share));
    response.shares = std::move(shares);
    return response;
}

// An empty result means the connect may go on. It is asked before the connect waits, and again
// when preparing the mount yields nothing, since the state can change during the waits.
std::optional<ControlResponse> AppModel::controlConnectRefusal(const Share& share) {
    if (canMountShare(share)) return std::nullopt;
    return failureWithStatus(
        share,
        ControlError(ControlErrorCode::updateInstalling,
                     redactAccountNames(
                         "An app update is being installed. Try again once Drivlet has restarted.",
                         {share.username})));
}

ControlShareStatus AppModel::controlShareStatus(const Share& given) {
    // The saved share when there is one, read in place: a status reply describes every share.
    const auto saved = sharePositions_.find(given.id);
    const Share& share = saved != sharePositions_.end() ? library->shares[saved->second] : given;
    // The index prepares the first record of every saved share; others are matched here.
    const auto index = mountIndex();
    // Declared outside the branch because firstRecord may point into it until the mount path has
    // been copied.
    std::vector<MountRecord> records;
    const MountRecord* firstRecord = nullptr;
    // The index carries its own list of shares, so a position is used only if it is in range and
    // the same share sits there. Position 2 in an index of two shares fails the range test and
    // takes the slower lookup.
    if (saved != sharePositions_.end() && saved->second < index->shares().size() &&
        index->shares()[saved->second].id == share.id) {
        firstRecord = index->firstRecordAt(saved->second);
    } else {
        records = index->records(share);
        if (!records.empty()) firstRecord = &records.front();
    }

    std::optional<ReconnectStatus> status;
    // With automatic reconnection off, a status still listed for the share is ignored, so neither
    // a retry time nor an attention reason is reported.
    if (share.autoReconnect) {
        const auto& statuses = reconnection->statuses.value();
        if (const auto found = statuses.find(share.id); found != statuses.end())
            status = found->second;
    }

    ControlShareStatus result;
    result.id = share.id.text();
    result.name = share.name;
    result.server = share.server;
    result.share = share.shareName;
    result.state = controlStateWord(isBusyForStatus(share), status, firstRecord != nullptr);
    result.mounted = firstRecord != nullptr;
    if (firstRecord != nullptr) result.mountPath = firstRecord->path;
    result.autoReconnect = share.autoReconnect;
    if (status) {
        // Waiting and NeedsAttention are alternatives of one variant, so a reply carries a retry
        // time or an attention reason, not both.
        if (const auto* waiting = std::get_if<ReconnectStatus::Waiting>(&status->value()))
            result.retryAt = waiting->retryAt;
        if (const auto* attention = std::get_if<ReconnectStatus::NeedsAttention>(&status->value()))
            result.attentionReason = snakeCaseName(attention->reason);
    }
    result.enabled = true;
    std::optional<std::string> lastError;
    // An error recorded for an operation on the share takes precedence; the last reconnection
    // failure is used only when there is none.
    if (const auto found = operationErrors->find(share.id); found != operationErrors->end()) {
        lastError = found->second;
    } else {
        const auto& failures = reconnection->lastFailures.value();
        if (const auto failure = failures.find(share.id); failure != failures.end())
            lastError = failure->second;
    }
    if (lastError) result.lastError = redactedText(*lastError, share.username);
    return result;
}

// Stricter than the "mounted" flag of the status, for which one record is enough. Two matching
// records, or a single one without a user name, do not confirm the mount, so a connect does not
// report success on them.
bool AppModel::hasConfirmedMount(const Share& share) {
    const std::vector<MountRecord> records = mountIndex()->records(share);
    return records.size() == 1 && records.front().username && !records.front().username->empty();
}

// Only words the answer: nothing is cancelled here, and a mount already running goes on. The
// share's name is redacted too, since it may contain the account name.
ControlResponse AppModel::connectTimeoutResponse(const Share& share) {
    return failureWithStatus(
        share,
        ControlError(ControlErrorCode::timeout,
                     redactAccountNames("Timed out waiting for “" + share.name +
                                            "”. The connection attempt continues in Drivlet.",
                                        {share.username})));
}

std::string AppModel::redactAccounts(std::string_view text) const {
    std::vector<std::string> names;
    names.reserve(library->shares.size());
    for (const Share& share : library->shares) names.push_back(share.username);
    return redactAccountNames(text, names);
}

void AppModel::handleControlURL(std::string_view url) {
    const std::optional<SmbUrl> parsed = SmbUrl::parse(url);
    std::optional<std::string> share;
    if (parsed && text::lowercased(parsed->scheme) == "drivlet" &&
        text::lowercased(parsed->host) == "connect" && parsed->query) {
        share = firstShareItem(*parsed->query);
    }
    if (!share || share->empty()) {
        controlLog.notice("ignored control URL");
        return;
    }
    spawn(executor_, controlURLConnectTask(weak_from_this(), std::move(*share)));
}

// Builds the request a socket client would send and takes the same path, so a link opened during
// startup waits for readiness too. No timeout is set, so the default applies.
Task<> AppModel::controlURLConnectTask(Weak weak, std::string share) {
    if (weak.expired()) co_return;
    ControlRequest request;
    request.schema = 1;
    request.command = ControlCommand::connect;
    request.share = std::move(share);
    // No client waits for the outcome, so the request ends as soon as the mount has been accepted.
    request.wait = false;
    auto handling = handleControlRequestTask(weak, std::move(request));
    const ControlResponse response = co_await handling;
    auto self = weak.lock();
    if (!self) co_return;
    if (response.error) {
        // Only the code is logged, since the message can contain the share's name.
        self->controlLog.notice("control URL connect -> %{public}s",
                                {toString(response.error->code())});
    } else {
        self->controlLog.info("control URL connect -> %{public}s",
                              {response.result ? toString(*response.result) : "ok"});
    }
}

json::Json AppModel::readMainBundleInfo() {
    // Read once: the running program keeps the version it was started with, even when an update
    // replaces the bundle's files underneath it.
    static const json::Json info = [] {
        const std::optional<std::string> bundle = platform::mainBundleFolder();
        return bundle ? platform::bundleInfoDictionary(*bundle) : json::Json::object();
    }();
    return info;
}

// Returns a copy, which stays valid across a co_await while the library changes. Callers look the
// share up again after waiting to get its current state.
std::optional<Share> AppModel::libraryShare(const Uuid& id) const {
    const auto found = sharePositions_.find(id);
    if (found == sharePositions_.end()) return std::nullopt;
    return library->shares[found->second];
}

// The status is taken when the answer is built, so it shows the share after the failure, not as
// the request found it.
ControlResponse AppModel::failureWithStatus(const Share& share, ControlError error) {
    ControlResponse response = ControlResponse::failure(std::move(error));
    response.share = controlShareStatus(share);
    return response;
}

ControlResponse AppModel::successWithStatus(const Share& share, ControlResult result) {
    ControlResponse response = successResponse(result);
    response.share = controlShareStatus(share);
    return response;
}

bool AppModel::isBusyForStatus(const Share& share) const {
    // A running automatic attempt does not make a share "connecting"; a bare barrier does.
    const MountOperationKey key = operationKey(share);
    // A bare barrier is busy without a kind, and an empty kind differs from automaticMount, so it
    // counts as busy here.
    return operationCoordinator->isBusy(key) &&
           operationCoordinator->kind(key) != MountOperationKind::automaticMount;
}

}  // namespace drivlet
