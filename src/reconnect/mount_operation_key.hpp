#pragma once
// The identity of a share's connection that operations must not overlap on: the server, the
// SMB share name and the account, normalised so that two shares that reach the same thing share
// one key whatever their identifiers.

#include <compare>
#include <cstddef>
#include <string>

#include "library/share.hpp"

namespace drivlet {

struct MountOperationKey {
    std::string server;     // the normalised host
    std::string shareName;  // lower-cased
    std::string account;    // every "\" as ";", lower-cased

    // Every caller forms keys from a share.
    explicit MountOperationKey(const Share& share);
    // Already normalised parts; stored in their precomposed form so that equal keys are
    // byte-equal.
    MountOperationKey(std::string_view server, std::string_view shareName,
                      std::string_view account);

    friend bool operator==(const MountOperationKey&, const MountOperationKey&) = default;
    friend std::strong_ordering operator<=>(const MountOperationKey&,
                                            const MountOperationKey&) = default;
};

}  // namespace drivlet

template <>
struct std::hash<drivlet::MountOperationKey> {
    std::size_t operator()(const drivlet::MountOperationKey& key) const noexcept;
};
