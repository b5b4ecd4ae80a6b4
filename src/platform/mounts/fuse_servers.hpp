#pragma once
// Which processes serve a user-space (FUSE) volume, told without touching the volume: a
// volume's server holds the FUSE device open for its connection, and the connection lives as
// long as some process does. The kernel names the connection of each open FUSE device
// ("fuse_connection:" in its fdinfo), which is the volume's device number; a kernel that does
// not name it leaves the process's arguments, where a server names its mount point; such a match
// is only a guess (the process may hold a device that serves nothing), which the volume watch has
// the volume confirm.
//
// A server is remembered by its process and the descriptor it holds the connection by: whether
// it still serves the volume is one small read of /proc at any later time (the descriptor's
// fdinfo, which names the connection for as long as it is open), and nothing stays open in
// between.

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace drivlet::platform {

// One process for as long as it lives: a process ID is used again only after its process ended,
// and never with the same start time (clock ticks after boot).
struct ProcessIdentity {
    pid_t pid = 0;
    unsigned long long startTime = 0;

    friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

// A process that holds a volume's FUSE connection open, and how.
struct FuseServer {
    ProcessIdentity process;
    int descriptor = -1;
    // The kernel named the connection in the descriptor's fdinfo (else the process named the
    // volume's folder among its arguments).
    bool named = false;

    friend bool operator==(const FuseServer&, const FuseServer&) = default;
};

// One user-space volume to be matched to its servers.
struct FuseVolume {
    std::string path;              // the mount point, raw bytes as the kernel wrote it
    std::uint32_t connection = 0;  // the kernel's number for the volume's FUSE connection
};

class FuseServerLookup {
  public:
    virtual ~FuseServerLookup() = default;
    // For each volume, in order, the running processes that hold its connection open; empty
    // where none can be seen (its server ended, or runs where this process cannot look). One
    // look at every process, whatever the number of volumes.
    virtual std::vector<std::vector<FuseServer>> serversOf(
        const std::vector<FuseVolume>& volumes) = 0;
    // Whether the server still holds the volume's connection open (a process that ended, a
    // zombie included, holds nothing).
    virtual bool isServing(const FuseServer& server, const FuseVolume& volume) = 0;
    // The kernel's count of the requests that wait for the volume's connection to answer, from
    // its FUSE control folder; absent where that folder tells nothing (not mounted, another
    // account's connection). A connection that is aborted counts none.
    virtual std::optional<unsigned long> requestsWaiting(const FuseVolume& volume) {
        (void)volume;
        return std::nullopt;
    }
};

// The live lookup, over the processes in /proc and the kernel's FUSE control folder (other
// folders of their layouts in tests). A server found by its arguments counts only when it runs as
// `account` (anyone may name a folder); one found by its connection needs no such check. The
// processes `passedOver` names at a look are not looked at: this process's own children that
// serve no volume (a question's child, held in a volume that does not answer, stays for as long
// as the volume's server keeps it), whose number would otherwise add to every look.
class ProcFuseServers final : public FuseServerLookup {
  public:
    static constexpr const char* defaultConnectionsRoot = "/sys/fs/fuse/connections";
    using PassedOver = std::function<std::vector<pid_t>()>;

    explicit ProcFuseServers(std::string procRoot = "/proc", uid_t account = ::getuid(),
                             std::string connectionsRoot = defaultConnectionsRoot,
                             PassedOver passedOver = {});

    std::vector<std::vector<FuseServer>> serversOf(const std::vector<FuseVolume>& volumes) override;
    bool isServing(const FuseServer& server, const FuseVolume& volume) override;
    std::optional<unsigned long> requestsWaiting(const FuseVolume& volume) override;

  private:
    std::string procRoot_;
    uid_t account_;
    std::string connectionsRoot_;
    PassedOver passedOver_;
};

// The inert lookup: sees no server, so that every volume is asked instead.
class NoFuseServers final : public FuseServerLookup {
  public:
    std::vector<std::vector<FuseServer>> serversOf(
        const std::vector<FuseVolume>& volumes) override {
        return std::vector<std::vector<FuseServer>>(volumes.size());
    }
    bool isServing(const FuseServer&, const FuseVolume&) override { return false; }
};

// The kernel's connection number of the volume with the mount table's device "major:minor":
// a user-space volume's device is anonymous (major 0), and the connection is the device number.
std::uint32_t fuseConnectionOf(unsigned long major, unsigned long minor);

}  // namespace drivlet::platform
