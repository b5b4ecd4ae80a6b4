#pragma once
// The tool route's mount step: what runs to mount one share at one folder, and how its failure
// reads. The mount service keeps the route's algorithm (verification against the mount table,
// the existing-mount checks, the failure texts) and asks this step only for the tool's exit
// status and output.

#include <cstdint>
#include <exception>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/secret_string.hpp"
#include "library/mount_failure.hpp"
#include "library/share.hpp"
#include "mount/process/smb_process_running.hpp"

namespace drivlet {

class SMBMountCommand {
  public:
    virtual ~SMBMountCommand() = default;

    // Mounts the share at `destination`; a guest share has no password. Returns the tool's exit
    // status and its redacted output; throws the runners' errors (timeout, cancellation, start).
    virtual SecureProcessResult mount(const Share& share, const std::string& destination,
                                      const std::optional<SecretString>& password, double timeout,
                                      std::stop_token stop) = 0;

    // Clears a volume at `destination` whose server process is gone, so that the folder can be
    // inspected and mounted again. Nothing to do for kernel mounts.
    virtual void clearDeadMount(const std::string& destination, std::stop_token stop) {
        (void)destination;
        (void)stop;
    }

    // Whether a failure that looks like a refused account is tried once more through the native
    // connector.
    virtual bool retriesWithNativeConnector() const { return true; }

    // Whether the output reports a refused account.
    virtual bool looksLikeAuthenticationFailure(std::string_view output) const;

    // A failed run as a MountFailure with the reason its output suggests. A failure that shows
    // other words than the tool's carries the tool's output as its command output.
    virtual MountFailure classifyFailure(std::int32_t status, std::string_view output) const;

    // The cause of a failed run that a person started: the tool's output (or the exit status)
    // as a message. A tool whose failures read as words and reasons gives classifyFailure's.
    virtual std::exception_ptr manualFailure(std::int32_t status, std::string_view output) const;
};

}  // namespace drivlet
