// /etc/login.defs: whatever it holds, the first regular account is never root.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "fuzz/fuzz_input.hpp"
#include "platform/facts/login_defs.hpp"
#include "support/temporary_folder.hpp"

using namespace drivlet;

namespace {

// One scratch file for the whole run, rewritten for every input; its folder goes when the run
// ends.
const std::string& scratchPath() {
    static const drivlet::testing::TemporaryFolder folder("drivlet-login-defs");
    static const std::string path = folder / "login.defs";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = scratchPath();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    fuzz::require(fd >= 0, "the scratch file opens");
    fuzz::require(write(fd, data, size) == static_cast<ssize_t>(size), "the input is written");
    close(fd);
    fuzz::require(platform::firstRegularUserId(path) != 0, "the first regular account is not root");
    return 0;
}
