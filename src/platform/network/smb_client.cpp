#include "platform/network/smb_client.hpp"

#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/secret_string.hpp"
#include "base/serial_queue.hpp"
#include "base/smb_url.hpp"
#include "platform/mounts/smbfs_mount_arguments.hpp"
#include "platform/network/tcp_connection.hpp"

namespace drivlet::platform {

struct SMBServer {
    std::string host;  // as the URL gave it: an IPv6 literal keeps its brackets
    std::optional<int> port;
    std::string user;
    bool guest = false;
    std::int32_t session = 0;
};

namespace {

// Well inside the 40 seconds the application gives preflight and helper together.
constexpr double kGiveUpSeconds = 10;
constexpr std::uint32_t kMountTimeoutSeconds = 30;

// Atomic, so that servers opened at the same time on different threads draw different numbers.
std::atomic<std::int32_t> nextSession{1};

// Written as ASCII ranges, so the locale has no say and every byte of a UTF-8 sequence gets
// encoded.
bool isUnreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Percent-encodes all but unreserved bytes and those in `keep`.
std::string encoded(std::string_view text, std::string_view keep = "") {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // Grown once, so that no shorter copy of a password is left behind in freed memory.
    out.reserve(text.size() * 3);
    for (char c : text) {
        if (isUnreserved(c) || keep.find(c) != std::string_view::npos) {
            out += c;
        } else {
            // Without the cast a byte above 0x7F could be negative and index outside the table.
            // 0xC3 gives digits[12] and digits[3], so "%C3".
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 0x0F];
        }
    }
    return out;
}

bool isGuest(std::string_view user) {
    // The length is settled first, so the loop stays in range. Case is folded for ASCII only:
    // "Guest" and "GUEST" both match.
    if (user.size() != 5) return false;
    for (std::size_t i = 0; i < 5; ++i) {
        const char c = user[i] >= 'A' && user[i] <= 'Z' ? char(user[i] - 'A' + 'a') : user[i];
        if (c != "guest"[i]) return false;
    }
    return true;
}

std::uint32_t fail(std::uint32_t status, int error) {
    errno = error;
    return status;
}

enum class Reach { answered, refused, timedOut };

// Whether the host's port accepts a TCP connection within the give-up time.
Reach reach(const std::string& host, std::uint16_t port) {
    // Shared with the state handler, so a state that arrives after reach() has returned still
    // finds a live mutex.
    struct Waiter {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<Reach> outcome;
    };
    const auto waiter = std::make_shared<Waiter>();
    const auto queue = std::make_shared<SerialQueue>("Pondrix.SMBClient.open");
    LiveTcpConnecting connecting(kGiveUpSeconds, 1);
    std::unique_ptr<TcpConnection> connection = connecting.connection(host, port);
    connection->setStateUpdateHandler([waiter](TcpConnectionState state) {
        std::optional<Reach> outcome;
        if (state == TcpConnectionState::ready) outcome = Reach::answered;
        if (state == TcpConnectionState::failed) outcome = Reach::refused;
        // States other than ready and failed decide nothing, and the wait goes on.
        if (!outcome) return;
        {
            std::lock_guard lock(waiter->mutex);
            // The first outcome stands: a failure after ready does not turn an answer into a
            // refusal.
            if (!waiter->outcome) waiter->outcome = outcome;
        }
        waiter->changed.notify_all();
    });
    connection->start(queue);

    std::unique_lock lock(waiter->mutex);
    // The predicate also catches an outcome that came before the wait began.
    const bool decided =
        waiter->changed.wait_for(lock, std::chrono::duration<double>(kGiveUpSeconds),
                                 [&] { return waiter->outcome.has_value(); });
    const Reach outcome = decided ? *waiter->outcome : Reach::timedOut;
    // Released before cancel(), so a handler running on the queue at that moment can still take
    // the mutex.
    lock.unlock();
    connection->cancel();
    return outcome;
}

}  // namespace

char* SMBCreateURLString(const char* domain, const char* user, const char* password,
                         const char* host, const char* share, int port) {
    if (domain != nullptr || user == nullptr || password == nullptr || host == nullptr ||
        share == nullptr) {
        return nullptr;
    }
    if (*user == '\0' || *host == '\0' || *share == '\0') return nullptr;
    if (port != -1 && (port < 1 || port > 65535)) return nullptr;

    std::string url;
    url.reserve(32 + 3 * (std::strlen(user) + std::strlen(password) + std::strlen(share)) +
                std::strlen(host));
    url += "smb://" + encoded(user) + ":";
    // Kept in a named string, because a temporary could not be wiped.
    std::string secret = encoded(password);
    url += secret;
    wipeString(secret);
    url += "@";
    // Not encoded, so the brackets of an IPv6 literal survive.
    url += host;
    if (port != -1) url += ":" + std::to_string(port);
    url += "/" + encoded(share);

    char* copy = static_cast<char*>(std::malloc(url.size() + 1));
    if (copy != nullptr) std::memcpy(copy, url.c_str(), url.size() + 1);
    wipeString(url);
    return copy;
}

// On success the caller owns the handle; on failure it is null wherever there was a place to write
// it. Only the port is tried: the account is not checked with the server here.
std::uint32_t SMBOpenServerEx(const char* url, SMBHANDLE* server, std::uint64_t) {
    if (server == nullptr) return fail(kSMBStatusInvalidParameter, EINVAL);
    *server = nullptr;
    if (url == nullptr) return fail(kSMBStatusInvalidParameter, EINVAL);

    std::optional<SmbUrl> parsed = SmbUrl::parse(url);
    if (parsed && parsed->password) wipeString(*parsed->password);
    if (!parsed || parsed->scheme != "smb" || parsed->host.empty() || !parsed->user ||
        parsed->user->empty()) {
        return fail(kSMBStatusInvalidParameter, EINVAL);
    }
    std::optional<int> port;
    if (parsed->port) {
        const std::string& digits = *parsed->port;
        // Five characters at most keep the number within an int for atoi; the range check below
        // then turns down 0 and, say, 70000.
        if (digits.empty() || digits.size() > 5) return fail(kSMBStatusInvalidParameter, EINVAL);
        port = std::atoi(digits.c_str());
        if (*port < 1 || *port > 65535) return fail(kSMBStatusInvalidParameter, EINVAL);
    }

    std::string address = parsed->host;
    // The connection wants the bare address, "::1" for "[::1]", while the handle keeps the
    // bracketed form for the mount source.
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
    }
    // 445 is the standard SMB port. It serves this check only: the handle's port stays empty, and
    // the mount source then names none.
    switch (reach(address, static_cast<std::uint16_t>(port.value_or(445)))) {
        case Reach::refused:
            return fail(kSMBStatusConnectionRefused, ECONNREFUSED);
        case Reach::timedOut:
            return fail(kSMBStatusIoTimeout, ETIMEDOUT);
        case Reach::answered:
            break;
    }

    auto session = std::make_unique<SMBServer>();
    session->host = parsed->host;
    session->port = port;
    session->user = *parsed->user;
    session->guest = isGuest(*parsed->user) && parsed->password && parsed->password->empty();
    session->session = nextSession.fetch_add(1);
    *server = session.release();
    return kSMBStatusSuccess;
}

std::uint32_t SMBMountShareExDict(SMBHANDLE server, const char* share, const char* mountPath,
                                  const std::map<std::string, bool>& options, int reserved1,
                                  int reserved2, int reserved3) {
    if (server == nullptr || share == nullptr || mountPath == nullptr || *share == '\0' ||
        reserved1 != 0 || reserved2 != 0 || reserved3 != 0) {
        return fail(kSMBStatusInvalidParameter, EINVAL);
    }
    const auto at = options.find(kSMBMountAtMountDir);
    // The share is mounted at mountPath itself or not at all, so a caller that leaves this option
    // out or false is declined.
    if (at == options.end() || !at->second) return fail(kSMBStatusNotSupported, ENOTSUP);

    std::string source = "//";
    if (server->guest) {
        source += "guest:";
    } else {
        std::string account = server->user;
        // A domain account is written with a semicolon in the source: "WORK\ann" becomes
        // "WORK;ann", and encoded() is told to keep that character.
        for (char& c : account) {
            if (c == '\\') c = ';';
        }
        source += encoded(account, ";");
    }
    source += "@" + server->host;
    if (server->port) source += ":" + std::to_string(*server->port);
    // With port 4450 and share "My Docs" the source ends up as "//WORK;ann@nas:4450/My%20Docs".
    source += "/" + encoded(share);

    namespace smbfs = platform::smbfs;
    // Zero-filled, so whatever the writes below do not set reaches the kernel as zero.
    std::vector<unsigned char> block(smbfs::kArgumentsSize, 0);
    smbfs::writeUint32(block.data(), smbfs::kVersionOffset, smbfs::kArgumentsVersion);
    smbfs::writeInt32(block.data(), smbfs::kSessionOffset, server->session);
    smbfs::writeUint32(block.data(), smbfs::kTimeoutOffset, kMountTimeoutSeconds);
    // A text that is turned down ends the call before mount() is tried. The volume name is the
    // share as given, not its encoded form.
    if (!smbfs::writeText(block.data(), smbfs::kServerOffset, server->host) ||
        !smbfs::writeText(block.data(), smbfs::kSourceOffset, source) ||
        !smbfs::writeText(block.data(), smbfs::kVolumeNameOffset, share)) {
        return fail(kSMBStatusInvalidParameter, ENAMETOOLONG);
    }

    // Set-user-ID bits and device files on the share get no effect on this machine.
    if (::mount(source.c_str(), mountPath, "smbfs", MS_NOSUID | MS_NODEV, block.data()) == 0) {
        return kSMBStatusSuccess;
    }
    // Saved at once, before another call can change it; fail() puts it back for the caller.
    const int error = errno;
    switch (error) {
        case EPERM:
        case EACCES:
            return fail(kSMBStatusAccessDenied, error);
        case ENODEV:
        case ENOTSUP:
            return fail(kSMBStatusNotSupported, error);
        default:
            return fail(kSMBStatusUnsuccessful, error);
    }
}

// Null is allowed and does nothing. Any other handle must come from SMBOpenServerEx and is dead
// afterwards.
void SMBReleaseServer(SMBHANDLE server) {
    delete server;
}

}  // namespace drivlet::platform
