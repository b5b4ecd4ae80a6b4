#pragma once
// Whether custom Finder names are available, and whether this system is the exact build on
// which relabelling was verified. Read afresh at every use.

#include <cstdint>
#include <optional>
#include <string>

namespace drivlet {

struct FinderNameSupport {
    bool isSupported = true;
    bool isVerifiedBuild = false;
    std::string explanation;

    // The gate for the running system; never fails and never reports the feature unsupported.
    static FinderNameSupport current();
    // The same rule over given readings (none = unreadable).
    static FinderNameSupport forSystem(const std::optional<std::string>& buildVersion,
                                       std::optional<std::int32_t> smbFileSystemVersion);

    friend bool operator==(const FinderNameSupport&, const FinderNameSupport&) = default;
};

}  // namespace drivlet
