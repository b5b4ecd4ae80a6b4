/*
 * Connects the helper's three interfaces to the real gate, SMB client and process descriptors. The
 * gate and client classes hold no state and pass each call straight on, turning strings into C
 * strings and flags into 1 or 0. LiveHelperStdio alone keeps something between calls: the saved
 * standard output, which divert() sets and restore() gives back.
 */
#include "helpers/smb/helper_services.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include "helpers/smb/label_gate_library.hpp"

namespace drivlet {

int LinkedLabelGate::platformSupported() {
    return label_gate_platform_supported();
}

int LinkedLabelGate::targetIsSafe(const std::string& path, bool fixture) {
    return label_gate_target_is_safe(path.c_str(), fixture ? 1 : 0);
}

int LinkedLabelGate::configure(const std::string& target, const std::string& host,
                               const std::string& share, const std::string& user,
                               const std::string& label, std::int32_t port, bool fixture,
                               bool guest) {
    // c_str() hands over the whole text only if it holds no NUL; checkHelperRequest() refuses one
    // in each of these fields.
    return label_gate_configure(target.c_str(), host.c_str(), share.c_str(), user.c_str(),
                                label.c_str(), port, fixture ? 1 : 0, guest ? 1 : 0);
}

void LinkedLabelGate::probeMount() {
    // A folder that does not exist and a type no system knows: should the gate not stand in
    // front of the system's mount, the system refuses this call too.
    ::mount(nullptr, "/private/tmp/drivlet-probe-no-directory", "drivlet-probe-invalid", 0,
            nullptr);
}

void LinkedLabelGate::resetCount() {
    label_gate_reset_count();
}

std::int32_t LinkedLabelGate::seen() {
    return label_gate_seen();
}

std::int32_t LinkedLabelGate::accepted() {
    return label_gate_accepted();
}

std::uint32_t LinkedLabelGate::reason() {
    return label_gate_reason();
}

std::int32_t LinkedLabelGate::gateErrno() {
    return label_gate_errno();
}

// The URL is built from the password too, so the text must be handled as a secret. The caller owns
// it and releases it with free().
char* LiveSmbClient::createUrl(const std::string& user, const std::string& password,
                               const std::string& host, const std::string& share, int port) {
    return platform::SMBCreateURLString(nullptr, user.c_str(), password.c_str(), host.c_str(),
                                        share.c_str(), port);
}

// Fills in the handle through `server`; mountShare() and releaseServer() then take that handle.
std::uint32_t LiveSmbClient::openServer(const char* url, platform::SMBHANDLE* server) {
    return platform::SMBOpenServerEx(
        url, server, platform::kSMBOpenNoUserInteraction | platform::kSMBOpenSessionOnly);
}

std::uint32_t LiveSmbClient::mountShare(platform::SMBHANDLE server, const std::string& share,
                                        const std::string& path) {
    return platform::SMBMountShareExDict(server, share.c_str(), path.c_str(),
                                         {{platform::kSMBMountAtMountDir, true}}, 0, 0, 0);
}

void LiveSmbClient::releaseServer(platform::SMBHANDLE server) {
    platform::SMBReleaseServer(server);
}

// Works on descriptors, not on stdio buffers: text buffered before the call goes to the null
// device if it is flushed after it. Call restore() before diverting again, or savedOutput_ would
// be replaced by a copy of the null device.
bool LiveHelperStdio::divert() {
    // The 3 keeps the copy clear of descriptors 0 to 2, and close-on-exec keeps it out of programs
    // started meanwhile.
    const int saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved < 0) return false;
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) {
        ::close(saved);
        return false;
    }
    // The copies made by dup2() do not inherit close-on-exec, so a started program writes to the
    // null device as well.
    if (::dup2(null, STDOUT_FILENO) < 0 || ::dup2(null, STDERR_FILENO) < 0) {
        // Put back what was changed.
        ::dup2(saved, STDOUT_FILENO);
        ::close(null);
        ::close(saved);
        return false;
    }
    ::close(null);
    // Set only after full success, so restore() does nothing after a failed divert().
    savedOutput_ = saved;
    return true;
}

void LiveHelperStdio::restore() {
    if (savedOutput_ < 0) return;
    ::dup2(savedOutput_, STDOUT_FILENO);
    ::close(savedOutput_);
    // Marks the copy as closed, so a second restore() cannot close a descriptor that has since
    // been reused.
    savedOutput_ = -1;
}

}  // namespace drivlet
