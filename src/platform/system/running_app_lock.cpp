/*
 * Holds a socket bound to an abstract name as the sign that the application runs. acquire and
 * isHeld both go through bindName, where the kernel lets just one socket have the name; acquire
 * keeps the socket and listens on it, while isHeld closes it at once.
 */
#include "platform/system/running_app_lock.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/posix_error.hpp"
#include "base/sha256.hpp"

namespace drivlet::platform {

namespace {

// A socket bound to the name, or none when the name is taken.
std::optional<UniqueFd> bindName(std::string_view dataFolder) {
    const std::string name = RunningAppLock::address(dataFolder);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) throwPosixErrorFromErrno();
    // Each byte counted here is part of an abstract name, trailing zeros too, so the length must
    // end with the name. For user id 1000 the name takes 1 + 22 + 4 + 1 + 32 = 60 bytes.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        if (errno == EADDRINUSE) return std::nullopt;
        throwPosixErrorFromErrno();
    }
    return fd;
}

}  // namespace

std::string RunningAppLock::address(std::string_view dataFolder) {
    std::string name(1, '\0');
    name += "local.pondrix.Pondrix/";
    name += std::to_string(::geteuid());
    name += '/';
    // A digest cut to fixed length lets a folder path of any length fit in sun_path.
    name += sha256HexText(dataFolder).substr(0, 32);
    return name;
}

std::optional<RunningAppLock> RunningAppLock::acquire(std::string_view dataFolder) {
    std::optional<UniqueFd> fd = bindName(dataFolder);
    if (!fd) return std::nullopt;
    if (::listen(fd->get(), SOMAXCONN) != 0) throwPosixErrorFromErrno();
    return RunningAppLock(std::move(*fd));
}

bool RunningAppLock::isHeld(std::string_view dataFolder) {
    try {
        return !bindName(dataFolder).has_value();
    } catch (const PosixError&) {
        return false;
    }
}

}  // namespace drivlet::platform
