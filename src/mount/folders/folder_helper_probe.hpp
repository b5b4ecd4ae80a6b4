#pragma once
// The version probe of the mount-folder daemon: up to three short attempts, each over its own
// connection. Two ask for the version; a third, made only after two failures, sends an empty
// folder request, which a daemon without the version call still answers in its own error domain.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mount/folders/mount_folder_helper_version_reply.hpp"

namespace drivlet {

// One attempt's outcome. Nothing listening on the daemon's socket (no socket, or one that no
// process serves) is a connection failure of its own: the daemon is not there to be asked.
struct FolderHelperProbeResult {
    enum class Kind { version, failed, connectionFailed, notListening, answered };

    static FolderHelperProbeResult version(std::string bundleVersion, std::int64_t protocol) {
        return {Kind::version, std::move(bundleVersion), protocol};
    }
    static FolderHelperProbeResult failed(std::string message) {
        return {Kind::failed, std::move(message), 0};
    }
    static FolderHelperProbeResult connectionFailed(std::string message) {
        return {Kind::connectionFailed, std::move(message), 0};
    }
    static FolderHelperProbeResult notListening(std::string message) {
        return {Kind::notListening, std::move(message), 0};
    }
    static FolderHelperProbeResult answered() { return {Kind::answered, {}, 0}; }

    bool isFailure() const {
        return kind == Kind::failed || kind == Kind::connectionFailed || kind == Kind::notListening;
    }
    bool isNotListening() const { return kind == Kind::notListening; }
    bool isConnectionFailure() const {
        return kind == Kind::connectionFailed || kind == Kind::notListening;
    }

    Kind kind = Kind::answered;
    std::string text;  // the version (version) or the message (failures)
    std::int64_t number = 0;

    friend bool operator==(const FolderHelperProbeResult&,
                           const FolderHelperProbeResult&) = default;
};

// One attempt: (legacy attempt?, per-attempt timeout in seconds) → its result.
using FolderHelperProbeAttempt =
    std::function<FolderHelperProbeResult(bool legacy, double timeout)>;

// One attempt against the daemon's socket (or another socket, for tests).
FolderHelperProbeResult runFolderHelperProbe(bool legacy, double timeout);
FolderHelperProbeResult runFolderHelperProbe(const std::string& socketPath, bool legacy,
                                             double timeout);

// The whole probe; `timeout` covers all attempts (each gets the larger of 0.1 s and a third).
// Never throws. The attempt defaults to the live one.
MountFolderHelperVersionReply probeHelperVersion(double timeout,
                                                 const FolderHelperProbeAttempt& attempt = {});

MountFolderHelperVersionReply combineProbeResults(
    const std::vector<FolderHelperProbeResult>& results);

}  // namespace drivlet
