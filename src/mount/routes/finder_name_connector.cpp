/*
 * Mounts a share through a helper process and turns the outcome into a plain return or an
 * exception with a sentence for the user. The steps run in a fixed order: support check, network
 * check, request encoding, helper run, reply decoding. A failure in the first three means the
 * helper was never started. The network check and the helper share one time budget, measured from
 * a single start. Errors from these two go through failNetwork and failRun, which never return,
 * while a decoded reply goes through mapReply, which returns only for success.
 */
#include "mount/routes/finder_name_connector.hpp"

#include <limits>

#include "base/error.hpp"
#include "library/mount_failure.hpp"
#include "library/pondrix_error.hpp"
#include "mount/routes/finder_name_network_error.hpp"
#include "mount/routes/finder_name_network_preflight.hpp"
#include "mount/routes/finder_name_process_error.hpp"
#include "mount/routes/finder_name_process_runner.hpp"
#include "mount/routes/finder_name_request.hpp"
#include "mount/routes/finder_name_response.hpp"

namespace drivlet {

namespace {

using R = ConnectionEventReason;

// clang-format off
const std::string localNetworkDeniedMessage = "The system blocked Drivlet's local network access. Check that no firewall or security policy keeps Drivlet from the server, quit older Drivlet copies, then restart the computer if access is still blocked.";
const std::string preflightTimedOutMessage = "Could not reach the SMB server from Drivlet before the volume-name mount. Check Local Network access and server reachability, then retry.";
const std::string unreachableMessage = "Could not reach the SMB server from Drivlet. Check Local Network access and server reachability, then retry.";
const std::string helperUnavailableMessage = "The volume-name helper is unavailable in this app build. Reinstall or update Drivlet.";
const std::string signInRefusedSuffix = ". Check the saved account and password. If the share mounts with the custom volume name turned off, the server accepts only Kerberos sign-in for this account, which custom volume names can't use yet: allow password sign-in for the account on that server, or leave the custom name off.";
// clang-format on
const std::string timedOutMessage =
    "The volume-name mount timed out. Refresh mount status before retrying.";
const std::string helperIncompleteMessage =
    "The volume-name helper could not complete. Refresh mount status before retrying.";
// Split in two so that the detail of a helper reply can stand between the halves; when there is no
// reply, they are joined directly.
const std::string unverifiedPrefix = "Custom volume names don't work on this system version yet";
const std::string unverifiedSuffix =
    ". Turn the custom name off to mount normally, and please tell us your system version.";

[[noreturn]] void fail(R reason, std::string message) {
    throw MountFailure(reason, std::move(message));
}

// The preflight's errors as the user reads them.
[[noreturn]] void failNetwork(std::exception_ptr error) {
    // Rethrowing picks the handler by type. What a handler throws leaves the function, because the
    // catch (...) beside it covers only the try block, so a timeout or a cancellation does not end
    // up as the unreachable message.
    try {
        std::rethrow_exception(error);
    } catch (const FinderNameNetworkError& network) {
        switch (network.kind()) {
            case FinderNameNetworkError::Kind::localNetworkDenied:
                fail(R::networkUnavailable, localNetworkDeniedMessage);
            case FinderNameNetworkError::Kind::timedOut:
                fail(R::timedOut, preflightTimedOutMessage);
            case FinderNameNetworkError::Kind::cancelled:
                throw PondrixError::cancelled();
            case FinderNameNetworkError::Kind::unreachable:
                break;
        }
    } catch (const CancellationError&) {
        throw PondrixError::cancelled();
    } catch (...) {
    }
    // Reached for the unreachable kind and for exceptions of a type not named above.
    fail(R::networkUnavailable, unreachableMessage);
}

// The runner's errors as the user reads them.
[[noreturn]] void failRun(std::exception_ptr error, bool verifiedBuild) {
    try {
        std::rethrow_exception(error);
    } catch (const FinderNameProcessError& process) {
        switch (process.kind()) {
            case FinderNameProcessError::Kind::cancelled:
                throw PondrixError::cancelled();
            case FinderNameProcessError::Kind::timedOut:
                fail(R::timedOut, timedOutMessage);
            case FinderNameProcessError::Kind::launchFailed:
                // The same launch failure reads differently by build: on a verified one the helper
                // is reported as unavailable, on an unverified one the user is told to turn the
                // custom name off.
                if (verifiedBuild) {
                    fail(R::configuration, helperUnavailableMessage);
                }
                fail(R::configuration, unverifiedPrefix + unverifiedSuffix);
            case FinderNameProcessError::Kind::invalidRequest:
            case FinderNameProcessError::Kind::invalidOutput:
                // These two kinds share the general message below with exceptions of unnamed
                // types, since the state of the mount is unclear to the user in each case.
                break;
        }
    } catch (const CancellationError&) {
        throw PondrixError::cancelled();
    } catch (...) {
    }
    fail(R::unknown, helperIncompleteMessage);
}

// Success for "ok"; every other reply code becomes its failure.
void mapReply(const FinderNameResponse& response, bool verifiedBuild, bool guest) {
    // Goes into the middle of the messages below, so the fixed text that follows it starts with
    // the closing period.
    const std::string detail = response.detailText();
    const std::string& code = response.code;
    if (code == "ok") return;
    if (code == "unsupported") {
        if (verifiedBuild) {
            fail(R::configuration,
                 "The SMB mount interface did not match the version verified for custom volume "
                 "names" +
                     detail +
                     ". Turn off the custom volume name to mount normally on this computer.");
        }
        fail(R::configuration, unverifiedPrefix + detail + unverifiedSuffix);
    }
    if (code == "invalidRequest" || code == "invalidDestination" || code == "sourceMismatch") {
        fail(R::configuration,
             "The volume-name helper rejected the requested share or mount folder" + detail +
                 ". Check the share and Mount At settings.");
    }
    if (code == "mountFailed") {
        // Tested before the stage, so a refused sign-in is reported as an authentication failure
        // whichever stage the helper names.
        if (response.isSignInRefusal()) {
            std::optional<std::uint32_t> status;
            // Zero is treated like an absent code and left out of the failure.
            if (response.nativeStatus && *response.nativeStatus != 0) {
                status = response.nativeStatus;
            }
            std::optional<std::int32_t> posixErrno;
            // The value must fit 32 bits before the cast: 13 is kept, while 2147483648 is dropped
            // instead of turning into a different number.
            if (response.nativeErrno && *response.nativeErrno != 0 &&
                *response.nativeErrno >= std::numeric_limits<std::int32_t>::min() &&
                *response.nativeErrno <= std::numeric_limits<std::int32_t>::max()) {
                posixErrno = static_cast<std::int32_t>(*response.nativeErrno);
            }
            throw MountFailure(R::authentication,
                               "The SMB server refused the sign-in" + detail + signInRefusedSuffix,
                               status, posixErrno);
        }
        // A missing or unfamiliar stage matches none of the names below and ends at the general
        // mount failure after them.
        const std::string stage = response.stage.value_or("");
        if (stage == "openServer") {
            // A guest mount uses no saved credentials, so its message does not send the user to
            // check them.
            if (guest) {
                fail(R::unknown, "Could not open the SMB session. Check server reachability" +
                                     detail + ". Refresh mount status before retrying.");
            }
            fail(R::unknown,
                 "Could not open the SMB session. Check server reachability and saved credentials" +
                     detail + ". Refresh mount status before retrying.");
        }
        if (stage == "mountShare") {
            fail(R::unknown,
                 "Could not mount the SMB share. Check the share and local mount folder" + detail +
                     ". Refresh mount status before retrying.");
        }
        if (stage == "gate") {
            fail(R::unknown, "The native SMB mount failed after the volume-name safety check" +
                                 detail + ". Refresh mount status before retrying.");
        }
        fail(R::unknown, "The SMB server did not complete the volume-name mount" + detail +
                             ". Refresh mount status before retrying.");
    }
    // Codes not handled above end here, so an unfamiliar reply is never taken for success.
    fail(R::unknown,
         "The volume-name helper failed" + detail + ". Refresh mount status before retrying.");
}

// Wipes the encoded request, which holds the password, on every way out.
struct WipedOnExit {
    // A reference, so the caller's own string is wiped and not a copy. The guard must be declared
    // after that string: locals are destroyed in reverse order, and the bytes must still exist
    // when the destructor runs.
    std::string& bytes;
    ~WipedOnExit() { wipeString(bytes); }
};

}  // namespace

// Support is passed as a function, so it is asked for again at each mount instead of being fixed
// at construction.
FinderNameConnector::FinderNameConnector()
    : FinderNameConnector(std::make_shared<FinderNameProcessRunner>(),
                          std::make_shared<FinderNameNetworkPreflight>(),
                          [] { return FinderNameSupport::current(); }) {}

FinderNameConnector::FinderNameConnector(std::shared_ptr<FinderNameProcessRunning> runner,
                                         std::shared_ptr<FinderNameNetworkChecking> network,
                                         SupportProvider supportProvider,
                                         std::shared_ptr<const Clock> uptime)
    : runner_(std::move(runner)),
      network_(std::move(network)),
      supportProvider_(std::move(supportProvider)),
      uptime_(std::move(uptime)) {}

void FinderNameConnector::mount(const Share& share, const std::optional<SecretString>& password,
                                const std::string& mountPath, const std::string& finderName,
                                double timeout, std::stop_token stop) {
    const FinderNameSupport support = supportProvider_();
    if (!support.isSupported) fail(R::configuration, support.explanation);
    const bool verifiedBuild = support.isVerifiedBuild;

    // Taken before the network check, so the time the check uses is charged to the helper: with a
    // timeout of 60 seconds and a check that takes 12, at most 48 are left.
    const double start = uptime_->now();
    try {
        network_->check(share.server, timeout, stop);
    } catch (...) {
        failNetwork(std::current_exception());
    }

    FinderNameRequest request;
    request.version = 1;
    request.host = share.server;
    request.share = share.shareName;
    request.path = mountPath;
    request.label = finderName;
    // The absence of a password alone decides for a guest mount, even if the share has a username,
    // which is then not sent.
    if (password) {
        request.user = share.username;
        request.password = *password;
    } else {
        request.user = "guest";
        request.guest = true;
    }
    const bool guest = request.guest.has_value();

    std::string encoded;
    WipedOnExit wipe{encoded};
    try {
        encoded = request.encoded();
    } catch (const FinderNameRequest::EncodingError&) {
        // Text that no JSON can carry is a request the helper would refuse.
        fail(R::unknown, helperIncompleteMessage);
    }
    // The encoded bytes now carry the password, so the request's own copy is dropped before the
    // possibly long wait for the helper.
    request.password.wipe();
    // A request of exactly the limit still passes; a larger one fails here, before the helper is
    // started.
    if (encoded.size() > finderNameRequestLimit) {
        fail(R::configuration, "The volume-name request is too large.");
    }

    const double remaining = start + timeout - uptime_->now();
    // Written as a negation so that a NaN remainder also counts as timed out.
    if (!(remaining > 0)) fail(R::timedOut, timedOutMessage);

    std::string output;
    try {
        output = runner_->run(encoded, remaining, stop);
    } catch (...) {
        failRun(std::current_exception(), verifiedBuild);
    }
    // Reading the reply needs no password, so the bytes go now and not at the end of the scope;
    // the guard covers the earlier exits by exception.
    wipeString(encoded);

    const std::optional<FinderNameResponse> response = FinderNameResponse::decode(output);
    // The version is tested before the code is looked at, so a reply in another format is not
    // interpreted.
    if (!response || response->version != 1) {
        fail(R::unknown,
             "The volume-name helper returned an invalid response. Refresh mount status.");
    }
    mapReply(*response, verifiedBuild, guest);
}

}  // namespace drivlet
