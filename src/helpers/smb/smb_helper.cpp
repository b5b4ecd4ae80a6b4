/*
 * Carries one request from raw bytes to a reply line. readRequestBytes collects the input,
 * handleRequestBytes parses it, and mountRequest arms and probes the gate before the SMB client
 * opens the server and mounts. The gate, the client and the standard streams come in as arguments,
 * and the result is drawn from the gate's record as well as from the client's status. The request
 * bytes and the URL text can hold the password and are wiped after use.
 */
#include "helpers/smb/smb_helper.hpp"

#include <string.h>  // explicit_bzero
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/secret_string.hpp"

namespace drivlet {

namespace {

// Leaves the native status and errno at their defaults. Exit status 2 is passed for a wrong
// invocation, an unsupported platform or input that is not a JSON object; other refusals use 1.
HelperOutcome refusal(HelperCode code, HelperStage stage, int exitStatus = 1) {
    HelperOutcome outcome;
    outcome.code = code;
    outcome.stage = stage;
    outcome.exitStatus = exitStatus;
    return outcome;
}

// Wipes and frees the URL text, which carries the password.
void discardUrl(char* url) {
    if (url == nullptr) return;
    // Unlike a plain memset before free, explicit_bzero is not optimized away. The length must be
    // taken while the text is still intact, and the free requires that createUrl hands over malloc
    // memory.
    explicit_bzero(url, ::strlen(url));
    std::free(url);
}

}  // namespace

std::optional<std::string> readRequestBytes(int fd) {
    std::string bytes;
    char chunk[4096];
    for (;;) {
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (count == 0) {
            explicit_bzero(chunk, sizeof chunk);
            if (bytes.empty()) return std::nullopt;
            return bytes;
        }
        bytes.append(chunk, static_cast<std::size_t>(count));
        // Tested after appending, so exactly 32768 bytes are accepted and the text can exceed the
        // limit by at most one chunk before reading stops.
        if (bytes.size() > kLongestRequest) break;
    }
    // Read errors and oversized input both end here, and what was read so far may already contain
    // the password.
    explicit_bzero(chunk, sizeof chunk);
    wipeString(bytes);
    return std::nullopt;
}

std::optional<HelperOutcome> checkInvocation(int argumentCount, LabelGateCalls& gate) {
    if (argumentCount > 0) return refusal(HelperCode::invalidRequest, HelperStage::request, 2);
    if (gate.platformSupported() == 0) {
        return refusal(HelperCode::unsupported, HelperStage::platform, 2);
    }
    return std::nullopt;
}

HelperOutcome handleRequestBytes(std::string& bytes, LabelGateCalls& gate, SmbClientCalls& client,
                                 HelperStdio& stdio) {
    // With exceptions switched off, malformed input yields a discarded value, which is not an
    // object and so fails the test below.
    nlohmann::json document = nlohmann::json::parse(bytes, nullptr, false);
    // Stands before the first return, so the bytes are wiped for malformed requests too.
    wipeString(bytes);
    if (!document.is_object()) return refusal(HelperCode::invalidRequest, HelperStage::request, 2);
    const std::optional<HelperRequest> request = checkHelperRequest(document);
    if (!request) return refusal(HelperCode::invalidRequest, HelperStage::request);
    return mountRequest(*request, gate, client, stdio);
}

// Once the streams are diverted, each return must restore them and release an open server handle.
// If something throws instead, main's handler restores the streams.
HelperOutcome mountRequest(const HelperRequest& request, LabelGateCalls& gate,
                           SmbClientCalls& client, HelperStdio& stdio) {
    if (gate.targetIsSafe(request.path, request.fixture) == 0) {
        return refusal(HelperCode::invalidDestination, HelperStage::preflight);
    }
    if (gate.configure(request.path, request.gateHost(), request.share, request.user, request.label,
                       request.gatePort(), request.fixture, request.guest) == 0) {
        return refusal(HelperCode::invalidRequest, HelperStage::configure);
    }

    // The probe shows that this process's mount calls reach the gate; without it the share
    // would be mounted unchecked and unlabelled.
    gate.probeMount();
    // Arming set the count to 0, so exactly 1 shows that the probe was the one call the gate saw.
    if (gate.seen() != 1) return refusal(HelperCode::internalError, HelperStage::probe);
    // The probe used up the gate's one chance; without this reset the real mount would be the
    // second call and be refused.
    gate.resetCount();

    if (!stdio.divert()) return refusal(HelperCode::internalError, HelperStage::stdio);

    HelperOutcome outcome;
    outcome.stage = HelperStage::url;
    bool failedStep = false;
    char* url = client.createUrl(request.user, request.password.reveal(), request.host,
                                 request.share, request.urlPort());
    platform::SMBHANDLE server = nullptr;
    if (url == nullptr) {
        failedStep = true;
    } else {
        outcome.stage = HelperStage::openServer;
        // Cleared so that a failure does not report an errno left by an earlier call.
        errno = 0;
        const std::uint32_t status = client.openServer(url, &server);
        // Saved before discardUrl, whose calls may change errno.
        const int error = errno;
        discardUrl(url);
        outcome.nativeStatus = status;
        if (status != 0) {
            outcome.nativeErrno = error;
            failedStep = true;
        } else if (server == nullptr) {
            // A zero status without a handle is a failure as well, since there would be nothing to
            // mount from.
            failedStep = true;
        }
    }

    if (!failedStep) {
        // Opening the server takes time in which the folder may have changed, so it is checked
        // again. This early return does its own cleanup.
        if (gate.targetIsSafe(request.path, request.fixture) == 0) {
            client.releaseServer(server);
            stdio.restore();
            return refusal(HelperCode::invalidDestination, HelperStage::preflight);
        }
        outcome.stage = HelperStage::mountShare;
        errno = 0;
        const std::uint32_t status = client.mountShare(server, request.share, request.path);
        const int error = errno;
        outcome.nativeStatus = status;
        // errno has a meaning only after a failure, so a success reports 0.
        outcome.nativeErrno = status != 0 ? error : 0;
        if (status != 0) failedStep = true;
    }

    // Tests the handle and not failedStep, so a handle that came with a failing status is released
    // too.
    if (server != nullptr) client.releaseServer(server);
    stdio.restore();

    // The client's status is only one input: the gate's verdict and counts are read after the
    // mount and weighed together with it.
    const HelperConclusion conclusion =
        concludeMount(gate.reason(), gate.seen(), gate.accepted(), failedStep, outcome.stage);
    outcome.code = conclusion.code;
    outcome.stage = conclusion.stage;
    outcome.exitStatus = conclusion.exitStatus;
    return outcome;
}

std::string replyLine(const HelperOutcome& outcome, LabelGateCalls& gate) {
    const nlohmann::json reply = {
        {"version", 1},
        {"code", helperCodeWord(outcome.code)},
        {"stage", helperStageWord(outcome.stage)},
        {"nativeStatus", outcome.nativeStatus},
        {"nativeErrno", outcome.nativeErrno},
        {"gateSeen", gate.seen()},
        {"gateAccepted", gate.accepted()},
        {"gateReason", gate.reason()},
        {"gateErrno", gate.gateErrno()},
    };
    return reply.dump() + "\n";
}

// Keeps writing until the whole line is out: if 150 of 200 bytes are taken, the next write starts
// at byte 150 with 50 left. As main ignores SIGPIPE, a closed reader shows up as a failed write
// and does not end the process.
bool write_reply(int fd, const HelperOutcome& outcome, LabelGateCalls& gate) {
    std::string line;
    // Building the JSON text can throw, for example when memory runs out; then nothing is written
    // and the result is false.
    try {
        line = replyLine(outcome, gate);
    } catch (...) {
        return false;
    }
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t count = ::write(fd, line.data() + written, line.size() - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            return false;  // EPIPE among others: nobody reads the reply any more
        }
        written += static_cast<std::size_t>(count);
    }
    return true;
}

}  // namespace drivlet
