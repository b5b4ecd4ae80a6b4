#pragma once
// Mounting a share under a custom Finder name, which only the separate SMB helper program can
// do. The mount service holds one of these as its Finder-name route.

#include <optional>
#include <stop_token>
#include <string>

#include "base/secret_string.hpp"
#include "library/share.hpp"

namespace drivlet {

class FinderNameMounting {
  public:
    virtual ~FinderNameMounting() = default;

    // Mounts `share` at the existing, empty folder `mountPath` under the volume name
    // `finderName`; no password means a guest mount. `timeout` covers the network check and
    // the helper together. Returns when the helper reported success; callers still verify the
    // mount. Throws MountFailure or PondrixError::cancelled.
    virtual void mount(const Share& share, const std::optional<SecretString>& password,
                       const std::string& mountPath, const std::string& finderName, double timeout,
                       std::stop_token stop) = 0;
};

}  // namespace drivlet
