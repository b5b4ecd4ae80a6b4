#pragma once
// Runs a tool with a fixed environment, standard input from the null device, two output pipes
// and a process group of its own, so that a deadline, a full buffer or a cancellation ends the
// tool and everything it started with one signal. The child is always reaped, late if need be.

#include "mount/process/command_data_running.hpp"

namespace drivlet {

class CommandDataRunner final : public CommandDataRunning {
  public:
    CommandDataResult run(const CommandDataRequest& request, std::stop_token stop) override;
};

}  // namespace drivlet
