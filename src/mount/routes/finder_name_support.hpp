#pragma once
// Whether custom volume names are available, and whether this system is the exact build on
// which relabelling was verified. Read afresh at every use.

#include <cstdint>
#include <optional>
#include <string>

namespace drivlet {

struct FinderNameSupport {
    bool isSupported = true;
    bool isVerifiedBuild = false;
    std::string explanation;

    // The gate for the running system. This system cannot name the volume of an SMB mount, so
    // the feature is never supported here and every share with a custom name is refused before
    // anything is started.
    static FinderNameSupport current();
    // The rule of a system whose SMB client can relabel its mounts, over that system's build
    // and SMB client version (none = unreadable): always supported, verified on one build only.
    static FinderNameSupport forSystem(const std::optional<std::string>& buildVersion,
                                       std::optional<std::int32_t> smbFileSystemVersion);

    friend bool operator==(const FinderNameSupport&, const FinderNameSupport&) = default;
};

}  // namespace drivlet
