/*
 * Builds a child's environment from constants and, for some tools, a HOME taken from the password
 * database. childEnvironment appends HOME to the fixed list when the executable is identified as a
 * tool that needs one. realHomeDirectory passes the database's answer through usableHomeDirectory,
 * so the entry always holds an absolute path.
 */
#include "mount/process/child_environment.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>

#include "base/text.hpp"
#include "mount/process/tool_paths.hpp"

namespace drivlet {

std::vector<std::string> childEnvironmentWithoutHome() {
    return {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LC_ALL=C", "TERM=dumb"};
}

std::vector<std::string> childEnvironment(std::string_view executable) {
    std::vector<std::string> environment = childEnvironmentWithoutHome();
    const std::optional<Tool> tool = ToolPaths::current().identify(executable);
    if (tool && toolNeedsHome(*tool)) environment.push_back("HOME=" + realHomeDirectory());
    return environment;
}

std::string usableHomeDirectory(const std::optional<std::string>& recorded) {
    if (!recorded || recorded->empty() || recorded->front() != '/') return "/";
    if (recorded->find('\0') != std::string::npos) return "/";
    if (!text::isValidUtf8(*recorded)) return "/";
    return *recorded;
}

std::string realHomeDirectory() {
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::size_t size = suggested > 0 ? static_cast<std::size_t>(suggested) : 1024;
    // Entries larger than the suggestion exist (long GECOS fields); grow on ERANGE, within reason.
    while (size <= (1u << 20)) {
        std::vector<char> buffer(size);
        passwd entry{};
        passwd* found = nullptr;
        const int result = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
        if (result == ERANGE) {
            // Starting from 1024 the buffer doubles up to 1048576 bytes, 11 tries in all; one more
            // ERANGE ends the loop and the answer is "/".
            size *= 2;
            continue;
        }
        if (result != 0 || found == nullptr || entry.pw_dir == nullptr) return "/";
        // pw_dir points into buffer, so the text is copied before the buffer goes away.
        return usableHomeDirectory(std::string(entry.pw_dir));
    }
    return "/";
}

}  // namespace drivlet
