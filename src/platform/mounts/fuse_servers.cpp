/*
 * Finds the processes that hold the FUSE device open for given volumes by walking the process
 * table, and later checks whether such a process still holds it. A candidate is matched by the
 * connection number in a descriptor's fdinfo or, where that names none, by its command-line
 * arguments. A match records the process ID with its start time, the descriptor, and whether the
 * connection was named; that last flag selects the check isServing makes. What cannot be read
 * counts as no match or as absent.
 */
#include "platform/mounts/fuse_servers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/system/unique_fd.hpp"

namespace drivlet::platform {

namespace {

constexpr std::string_view fuseDevice = "/dev/fuse";
constexpr std::string_view connectionLabel = "fuse_connection:";
// More than any fdinfo or stat line holds; a command line is read up to this much.
constexpr std::size_t smallFileLimit = 4096;
constexpr std::size_t commandLineLimit = 128 * 1024;

// The file below the folder, read whole up to `limit` bytes; empty when it cannot be read.
std::string readBelow(int folder, const char* name, std::size_t limit) {
    const UniqueFd file(::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file.valid()) return {};
    std::string text;
    char buffer[4096];
    while (text.size() < limit) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        // A signal that interrupts the read is retried; on any other error the text read so far is
        // returned, so callers must cope with a partial or empty file.
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
}

template <class Number>
std::optional<Number> number(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Characters after the digits are accepted, so "12 x" gives 12; a caller that needs the whole
    // text to be a number must check that itself. Empty text, a leading space and an overflowing
    // value give absent.
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

// The process's state letter and start time from its stat line; absent when the line cannot be
// read. The command name in parentheses may hold anything, so the fields are counted after its
// last ")".
struct ProcessState {
    char state = '?';
    // Process IDs are reused, so the ID and this time together tell a process from a later one
    // with the same ID.
    unsigned long long startTime = 0;
    bool ended() const { return state == 'Z' || state == 'X' || state == 'x'; }
};

std::optional<ProcessState> stateOf(int processFolder) {
    const std::string line = readBelow(processFolder, "stat", smallFileLimit);
    // For "7 (a) b) S 1 ..." the search from the end finds the parenthesis after b, so field 3
    // reads as S; the first parenthesis would have given "b)".
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // After ") ": the state (field 3) first; the start time is field 22.
    std::string_view rest = std::string_view(line).substr(close + 1);
    ProcessState found;
    for (int field = 3; field <= 22; ++field) {
        const auto start = rest.find_first_not_of(' ');
        // A line cut short before field 22 gives absent rather than a state without its start
        // time.
        if (start == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(start);
        const auto end = std::min(rest.find(' '), rest.size());
        const std::string_view value = rest.substr(0, end);
        if (field == 3) found.state = value.empty() ? '?' : value.front();
        if (field == 22) {
            const auto time = number<unsigned long long>(value);
            if (!time) return std::nullopt;
            found.startTime = *time;
        }
        rest.remove_prefix(end);
    }
    return found;
}

// The connection a FUSE device's fdinfo names; absent when it names none.
std::optional<std::uint32_t> namedConnection(const std::string& info) {
    const auto label = info.find(connectionLabel);
    if (label == std::string::npos) return std::nullopt;
    std::string_view value = std::string_view(info).substr(label + connectionLabel.size());
    // When only blanks follow the label, the search finds nothing and the minimum strips the whole
    // value, which then parses as absent.
    value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
    return number<std::uint32_t>(value);
}

bool isFuseDevice(int descriptors, const char* name) {
    char target[64];
    // readlinkat adds no terminating NUL, so the length is compared first. A failure (-1) or a
    // longer target, even one cut at 64 bytes, never equals the 9 bytes of the device's path.
    const ssize_t length = ::readlinkat(descriptors, name, target, sizeof target);
    return length == static_cast<ssize_t>(fuseDevice.size()) &&
           std::string_view(target, static_cast<std::size_t>(length)) == fuseDevice;
}

std::string fdinfoName(int descriptor) {
    return "fdinfo/" + std::to_string(descriptor);
}

// The FUSE devices a process holds open, each with the connection the kernel names for it.
struct HeldDevice {
    int descriptor = -1;
    std::optional<std::uint32_t> connection;
};

std::vector<HeldDevice> devicesHeldBy(int processFolder) {
    std::vector<HeldDevice> held;
    const int descriptors = ::openat(processFolder, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Another account's process keeps its descriptors to itself; a process that ended has none.
    if (descriptors < 0) return held;
    // From here the listing owns the descriptor and closedir closes it; it stays usable for
    // readlinkat while the loop runs.
    DIR* listing = ::fdopendir(descriptors);
    if (listing == nullptr) {
        ::close(descriptors);
        return held;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const auto descriptor = number<int>(entry->d_name);
        // The entries "." and ".." do not parse as numbers and are dropped here.
        if (!descriptor || !isFuseDevice(descriptors, entry->d_name)) continue;
        held.push_back(
            {*descriptor, namedConnection(readBelow(processFolder, fdinfoName(*descriptor).c_str(),
                                                    smallFileLimit))});
    }
    ::closedir(listing);
    return held;
}

// Whether one of the process's arguments is exactly `path`.
bool namesInArguments(const std::string& commandLine, const std::string& path) {
    std::size_t start = 0;
    while (start < commandLine.size()) {
        // Arguments end with a NUL. In "fs", NUL, "/mnt/a", NUL, the first ends at 2, the next
        // starts at 3 and equals "/mnt/a"; "/mnt/ab" would not match. The minimum covers a last
        // argument without its NUL.
        const auto end = std::min(commandLine.find('\0', start), commandLine.size());
        if (std::string_view(commandLine).substr(start, end - start) == path) return true;
        start = end + 1;
    }
    return false;
}

void addOnce(std::vector<FuseServer>& servers, const FuseServer& server) {
    if (std::find(servers.begin(), servers.end(), server) == servers.end())
        servers.push_back(server);
}

}  // namespace

ProcFuseServers::ProcFuseServers(std::string procRoot, uid_t account, std::string connectionsRoot,
                                 PassedOver passedOver)
    : procRoot_(std::move(procRoot)),
      account_(account),
      connectionsRoot_(std::move(connectionsRoot)),
      passedOver_(std::move(passedOver)) {}

std::vector<std::vector<FuseServer>> ProcFuseServers::serversOf(
    const std::vector<FuseVolume>& volumes) {
    // One list per volume at the same index, so a volume without a server, or a process table that
    // cannot be opened, still yields an empty list.
    std::vector<std::vector<FuseServer>> servers(volumes.size());
    if (volumes.empty()) return servers;
    std::vector<pid_t> passedOver = passedOver_ ? passedOver_() : std::vector<pid_t>();
    // The binary search below needs this order.
    std::sort(passedOver.begin(), passedOver.end());
    DIR* processes = ::opendir(procRoot_.c_str());
    if (processes == nullptr) return servers;
    while (const dirent* entry = ::readdir(processes)) {
        const auto pid = number<pid_t>(entry->d_name);
        // number() would take the leading digits of a mixed name, so the name must consist of
        // digits alone.
        if (!pid || std::strspn(entry->d_name, "0123456789") != std::strlen(entry->d_name))
            continue;
        if (std::binary_search(passedOver.begin(), passedOver.end(), *pid)) continue;
        // Later reads go through this open folder: if the process ends they fail, rather than
        // reach a new process with the same ID.
        const UniqueFd folder(
            ::openat(::dirfd(processes), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder.valid()) continue;
        const std::vector<HeldDevice> held = devicesHeldBy(folder.get());
        if (held.empty()) continue;
        const std::optional<ProcessState> state = stateOf(folder.get());
        if (!state || state->ended()) continue;
        const ProcessIdentity process{*pid, state->startTime};
        std::optional<std::string> commandLine;
        for (const HeldDevice& device : held) {
            // The command line is read once per process at most, and only if a device names no
            // connection. For another account's process it becomes empty text, which matches no
            // path.
            if (!device.connection && !commandLine) {
                struct stat owner {};
                const bool own = ::fstat(folder.get(), &owner) == 0 && owner.st_uid == account_;
                commandLine = own ? readBelow(folder.get(), "cmdline", commandLineLimit) : "";
            }
            for (std::size_t index = 0; index < volumes.size(); ++index) {
                const FuseVolume& volume = volumes[index];
                // A named connection decides alone; the arguments are not consulted even when they
                // contain the volume's path. The loop goes on after a match, since one process may
                // serve several volumes.
                if (device.connection ? *device.connection == volume.connection
                                      : namesInArguments(*commandLine, volume.path))
                    addOnce(servers[index],
                            {process, device.descriptor, device.connection.has_value()});
            }
        }
    }
    ::closedir(processes);
    return servers;
}

bool ProcFuseServers::isServing(const FuseServer& server, const FuseVolume& volume) {
    const std::string process = procRoot_ + "/" + std::to_string(server.process.pid);
    // The fdinfo of an open descriptor names its connection; a closed one has none, and a
    // process that ended has no descriptors: one read tells.
    if (server.named)
        return namedConnection(readBelow(AT_FDCWD,
                                         (process + "/" + fdinfoName(server.descriptor)).c_str(),
                                         smallFileLimit)) == volume.connection;
    const UniqueFd folder(::open(process.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return false;
    const std::optional<ProcessState> state = stateOf(folder.get());
    // Without a named connection, the start time rules out a later process that was given the same
    // ID.
    if (!state || state->ended() || state->startTime != server.process.startTime) return false;
    const UniqueFd descriptors(::openat(folder.get(), "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return descriptors.valid() &&
           isFuseDevice(descriptors.get(), std::to_string(server.descriptor).c_str());
}

std::optional<unsigned long> ProcFuseServers::requestsWaiting(const FuseVolume& volume) {
    const std::string text = readBelow(
        AT_FDCWD, (connectionsRoot_ + "/" + std::to_string(volume.connection) + "/waiting").c_str(),
        smallFileLimit);
    const auto end = text.find('\n');
    // Without a complete line the count is unknown, which is absent and not 0: "3" with its
    // newline gives 3, an unreadable file gives absent.
    if (end == std::string::npos) return std::nullopt;
    return number<unsigned long>(std::string_view(text).substr(0, end));
}

std::uint32_t fuseConnectionOf(unsigned long major, unsigned long minor) {
    // The kernel's own device number: twelve bits of major above twenty of minor.
    return static_cast<std::uint32_t>((major << 20) | (minor & 0xFFFFF));
}

}  // namespace drivlet::platform
