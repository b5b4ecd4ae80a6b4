#pragma once
// The pseudo-terminal runner's interface and result: an SMB tool run on a terminal of its own,
// with a password typed only at a real no-echo prompt.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/secret_string.hpp"

namespace drivlet {

struct SecureProcessResult {
    std::int32_t status = 0;  // exit code, or 128 + the signal that ended the tool
    std::string output;       // terminal output, redacted; empty when a password was given and
                              // the output was cut
    bool passwordSupplied = false;  // every byte of the password line reached the terminal
    bool outputTruncated = false;   // the tool wrote more than the output limit

    friend bool operator==(const SecureProcessResult&, const SecureProcessResult&) = default;
};

class SMBProcessRunning {
  public:
    static constexpr std::int64_t defaultOutputLimit = 4000;

    virtual ~SMBProcessRunning() = default;

    // Blocks until the tool has finished. Throws PondrixError (a message or cancelled),
    // MountFailure (timedOut) or, when the stop was requested before the run began,
    // CancellationError. Implementations add `using SMBProcessRunning::run;`.
    virtual SecureProcessResult run(const std::string& executable,
                                    const std::vector<std::string>& arguments,
                                    const std::optional<SecretString>& secret, double timeout,
                                    std::int64_t outputLimit, std::stop_token stop) = 0;

    // The same with the default output limit.
    SecureProcessResult run(const std::string& executable,
                            const std::vector<std::string>& arguments,
                            const std::optional<SecretString>& secret, double timeout,
                            std::stop_token stop) {
        return run(executable, arguments, secret, timeout, defaultOutputLimit, std::move(stop));
    }
};

}  // namespace drivlet
