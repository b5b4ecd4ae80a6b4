#pragma once
// The mount engine as its users see it. Every call blocks the calling worker thread and takes
// a stop token: a stop request cancels the operation (CancellationError or
// PondrixError::cancelled, as the implementation documents).

#include <optional>
#include <stop_token>
#include <vector>

#include "base/secret_string.hpp"
#include "library/connection_test_result.hpp"
#include "library/mount_interaction.hpp"
#include "library/mount_record.hpp"
#include "library/share.hpp"

namespace drivlet {

class MountServing {
public:
    virtual ~MountServing() = default;

    // The SMB volumes now in the system mount table; throws when it cannot be read.
    virtual std::vector<MountRecord> currentMounts(std::stop_token stop) = 0;

    virtual void prepareDirectories(const std::vector<Share>& shares, std::stop_token stop) = 0;
    // Default: automatic fails with MountFailure(authorizationRequired, "This service requires
    // a manual connection.") before anything happens; manual calls prepareDirectories(shares).
    virtual void prepareDirectories(const std::vector<Share>& shares,
                                    MountInteraction interaction, std::stop_token stop);

    // Mounts the share and returns the verified record; throws MountFailure or PondrixError.
    virtual MountRecord mount(const Share& share, std::stop_token stop) = 0;
    // Default as for prepareDirectories.
    virtual MountRecord mount(const Share& share, MountInteraction interaction,
                              std::stop_token stop);

    virtual void unmount(const MountRecord& record, bool force, std::stop_token stop) = 0;

    // Never throws: a failure is an outcome of the result.
    virtual ConnectionTestResult testConnection(const Share& share,
                                                const std::optional<SecretString>& passwordOverride,
                                                std::stop_token stop) = 0;
};

}  // namespace drivlet
