#pragma once
// The mount service's stateless rules around every mount: what occupies a mount path and
// whether it is the share's own mount, whether the share is mounted already (here or
// elsewhere), whether a volume carries the share's Finder name, whether a destination is
// ready, which error a failed route gives, how a failed mount tool's output is classified and
// redacted, and how errors become MountFailures. Each rule reads the mount table it is given
// at the moment it runs and keeps nothing.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret_string.hpp"
#include "library/mount_destinations.hpp"
#include "library/mount_failure.hpp"
#include "library/mount_interaction.hpp"
#include "library/mount_record.hpp"
#include "library/mount_table_reading.hpp"
#include "library/share.hpp"
#include "mount/routes/finder_volume_name_reading.hpp"

namespace drivlet {

class SMBMountPolicy {
  public:
    SMBMountPolicy() = delete;

    // The share's own record at `path`, or none when nothing is mounted there. Throws
    // MountFailure (ambiguousMount) when several volumes, another volume or an unverified one
    // occupy the path.
    static std::optional<MountRecord> occupant(const Share& share, const std::string& path,
                                               const std::vector<MountRecord>& records,
                                               const std::vector<MountTableEntry>& entries);

    // For a share in its default folder only: throws MountFailure (configuration) when the
    // same server and share are mounted at another path.
    static void checkNotMountedElsewhere(const Share& share, const std::string& path,
                                         const std::vector<MountRecord>& records);

    // The share's own record at its expected path, or none. Table failures become
    // MountFailure (mountStatusUnavailable) with the automatic interaction and pass through
    // with the manual one.
    static std::optional<MountRecord> existingMount(const Share& share,
                                                    MountInteraction interaction,
                                                    MountTableReading& table);

    // Throws unless a share with a Finder name is mounted under exactly that name.
    static void verifyFinderName(const MountRecord& record, const Share& share,
                                 MountTableReading& table, FinderVolumeNameReading& volumeNames);

    // The share's own record when it is mounted already, else none once the folder at `path`
    // is ready for a mount. Throws the folder check's errors and PondrixError when the folder
    // is missing.
    static std::optional<MountRecord> readyDestination(const Share& share, const std::string& path,
                                                       MountInteraction interaction,
                                                       MountTableReading& table,
                                                       const MountDestinations& destinations);

    // The error for a route that left the share unmounted, built from the route's error
    // `cause`. Throws the table's failure when the table cannot be read.
    static std::exception_ptr notMountedError(const Share& share, std::exception_ptr cause,
                                              MountTableReading& table);

    // A failed mount tool run as a MountFailure with the reason its output suggests.
    static MountFailure classifyCommandFailure(std::int32_t status, std::string_view output);

    // The tool's output with the password, account names, server and share names replaced,
    // on one line of at most 200 characters; none when nothing is left.
    static std::optional<std::string> redactedCommandOutput(
        std::string_view output, const Share& share, const std::optional<SecretString>& password);

    // For a guest share, an authentication failure becomes the guest-access message.
    static std::exception_ptr guestAccessError(std::exception_ptr error, const Share& share);

    // Every error other than a cancellation or a MountFailure becomes MountFailure (unknown).
    static std::exception_ptr automaticFailure(std::exception_ptr error);
};

// The sentence a user is shown for any error.
std::string userFacingDescription(std::exception_ptr error);

}  // namespace drivlet
