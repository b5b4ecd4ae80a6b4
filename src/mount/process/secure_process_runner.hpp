#pragma once
// Runs an SMB tool on a pseudo-terminal of its own, in its own session, and types the password
// only after a password prompt has appeared while the terminal's echo is off. The password never
// travels in the arguments or the environment, and the typed copy is zeroed before returning.

#include "mount/process/smb_process_running.hpp"

namespace drivlet {

class SecureProcessRunner final : public SMBProcessRunning {
  public:
    using SMBProcessRunning::run;

    SecureProcessResult run(const std::string& executable,
                            const std::vector<std::string>& arguments,
                            const std::optional<SecretString>& secret, double timeout,
                            std::int64_t outputLimit, std::stop_token stop) override;
};

}  // namespace drivlet
