#pragma once
// A private folder of generated /bin/sh stand-ins for the Finder-name helper. Children get a
// fixed PATH, so every path a script needs is baked into its text.

#include <fstream>
#include <string>

#include "mount/process/child_process_checks.hpp"
#include "support/fake_tool.hpp"

namespace drivlet::testing {

class FakeHelperFolder : public FakeToolFolder {
  public:
    FakeHelperFolder() : FakeToolFolder("finder-helper") {}

    // A script that reads its input to the end, writes `reply` exactly and exits with `status`.
    std::string replying(const std::string& name, const std::string& reply, int status = 0) const {
        const std::string replyFile = file(name + ".reply");
        std::ofstream(replyFile, std::ios::binary) << reply;
        return script(name, "/bin/cat >/dev/null\n/bin/cat " + replyFile + "\nexit " +
                                std::to_string(status));
    }
};

}  // namespace drivlet::testing
