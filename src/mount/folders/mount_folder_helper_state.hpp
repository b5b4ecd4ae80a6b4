#pragma once
// The registration state of the mount-folder daemon, and what is known of its version: which
// build answered, or why none did (no answer in time, every connection failed, or nothing listens
// on the daemon's socket: the units are enabled but systemd does not serve the socket).

#include <cstdint>
#include <string>

namespace drivlet {

enum class MountFolderHelperState { enabled, disabled, requiresApproval, notFound, unavailable };

struct MountFolderHelperVersionState {
    enum class Kind {
        current,
        mismatched,
        unreachable,
        stale,
        notListening,
        notQueried,
        legacy,
        notApplicable
    };

    static MountFolderHelperVersionState current(std::string bundleVersion) {
        return {Kind::current, std::move(bundleVersion), 0, 0};
    }
    static MountFolderHelperVersionState mismatched(std::string running, std::int64_t protocol,
                                                    std::int64_t expected) {
        return {Kind::mismatched, std::move(running), protocol, expected};
    }
    static MountFolderHelperVersionState unreachable(std::string reason) {
        return {Kind::unreachable, std::move(reason), 0, 0};
    }
    static MountFolderHelperVersionState stale(std::string reason) {
        return {Kind::stale, std::move(reason), 0, 0};
    }
    static MountFolderHelperVersionState notListening(std::string reason) {
        return {Kind::notListening, std::move(reason), 0, 0};
    }
    static MountFolderHelperVersionState notQueried() { return {Kind::notQueried, {}, 0, 0}; }
    static MountFolderHelperVersionState legacy() { return {Kind::legacy, {}, 0, 0}; }
    static MountFolderHelperVersionState notApplicable() { return {Kind::notApplicable, {}, 0, 0}; }

    Kind kind = Kind::notQueried;
    std::string text;  // bundleVersion (current), running (mismatched) or reason
    std::int64_t protocol = 0;
    std::int64_t expected = 0;

    friend bool operator==(const MountFolderHelperVersionState&,
                           const MountFolderHelperVersionState&) = default;
};

}  // namespace drivlet
