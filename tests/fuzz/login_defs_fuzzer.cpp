// /etc/login.defs: whatever it holds, the first regular account is never root.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.hpp"
#include "platform/facts/login_defs.hpp"

using namespace drivlet;

namespace {

// One scratch file for the whole run, rewritten for every input.
const std::string& scratchPath() {
    static const std::string path = [] {
        std::string pattern = "/tmp/drivlet-login-defs-XXXXXX";
        const int fd = mkstemp(pattern.data());
        fuzz::require(fd >= 0, "a scratch file can be made");
        close(fd);
        std::atexit([] { unlink(scratchPath().c_str()); });
        return pattern;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = scratchPath();
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    fuzz::require(fd >= 0, "the scratch file opens");
    fuzz::require(write(fd, data, size) == static_cast<ssize_t>(size), "the input is written");
    close(fd);
    fuzz::require(platform::firstRegularUserId(path) != 0, "the first regular account is not root");
    return 0;
}
