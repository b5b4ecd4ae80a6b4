#pragma once
// The daemon's answer to the version probe: the version and protocol it reported, no usable
// answer, a connection that failed on every attempt, nothing listening on the daemon's socket on
// any attempt, or an older daemon without the version call.

#include <cstdint>
#include <string>

namespace drivlet {

struct MountFolderHelperVersionReply {
    enum class Kind { reported, unreachable, connectionFailed, notListening, legacy };

    static MountFolderHelperVersionReply reported(std::string bundleVersion,
                                                  std::int64_t protocol) {
        return {Kind::reported, std::move(bundleVersion), protocol};
    }
    static MountFolderHelperVersionReply unreachable(std::string message) {
        return {Kind::unreachable, std::move(message), 0};
    }
    static MountFolderHelperVersionReply connectionFailed(std::string message) {
        return {Kind::connectionFailed, std::move(message), 0};
    }
    static MountFolderHelperVersionReply notListening(std::string message) {
        return {Kind::notListening, std::move(message), 0};
    }
    static MountFolderHelperVersionReply legacy() { return {Kind::legacy, {}, 0}; }

    Kind kind = Kind::legacy;
    std::string text;           // the bundle version (reported) or the message
    std::int64_t protocol = 0;  // reported only

    friend bool operator==(const MountFolderHelperVersionReply&,
                           const MountFolderHelperVersionReply&) = default;
};

}  // namespace drivlet
