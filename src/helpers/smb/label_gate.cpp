/*
 * Judges mount calls against one expected SMB mount held in a LabelGateState. Arming stores the
 * expectation there, and guarded_mount then compares a call's target, type, flags and argument
 * block with it through judgedMount. A call that passes gets the requested label written into its
 * block and goes on to the system's mount; a refused one returns -1 and leaves its verdict in the
 * state. Just the first call after a reset can pass, so arming must come first and the count must
 * be reset after a probe call.
 */
#include "helpers/smb/label_gate.hpp"

#include <sys/mount.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>

#include "base/ascii.hpp"
#include "base/smb_url.hpp"
#include "base/text.hpp"
#include "platform/mounts/smbfs_mount_arguments.hpp"

namespace drivlet {

namespace {

namespace smbfs = platform::smbfs;

// Flags that make mount(2) here act on an existing mount or change propagation: the call would
// not create the expected SMB mount, and the type and argument block would be ignored.
constexpr unsigned long kForbiddenFlags =
    MS_REMOUNT | MS_BIND | MS_MOVE | MS_SHARED | MS_PRIVATE | MS_SLAVE | MS_UNBINDABLE;

// Counted with the "smb:" prefix that label_gate_source_matches adds, so a source itself may have
// up to 1024 bytes.
constexpr std::size_t kLongestSourceUrl = 1028;

// Copies a text with its NUL into a field; false when it does not fit.
template <std::size_t N>
bool copyField(char (&field)[N], const char* text) {
    // strnlen reads at most N bytes, so a length of N means that no NUL was found in time. For a
    // 256-byte field, 255 bytes still fit and 256 are refused; nothing is truncated, and a refused
    // text leaves the field as it was.
    const std::size_t length = ::strnlen(text, N);
    if (length >= N) return false;
    std::memcpy(field, text, length + 1);
    return true;
}

// Both texts are UTF-8 and equal ignoring case; anything else never matches.
bool sameText(std::string_view a, std::string_view b) {
    return text::isValidUtf8(a) && text::isValidUtf8(b) && text::equalsIgnoringCase(a, b);
}

// Records the verdict in the state and returns -1, so that a check can return its result directly.
// It leaves `seen` and `accepted` alone: a refused call still counts as seen.
int refuse(LabelGateState& state, GateVerdict verdict, int error) {
    state.reason = static_cast<std::int32_t>(verdict);
    state.gate_errno = error;
    errno = error;
    return -1;
}

// Runs once the version is known to match, and before judgedMount reads the volume name and the
// source as text, because it first requires their terminators. A timeout of 0 is refused, while
// kLongestTimeout itself still passes.
bool layoutIsExpected(const void* block) {
    return smbfs::readInt32(block, smbfs::kSessionOffset) >= 0 &&
           smbfs::readUint32(block, smbfs::kReservedOffset) == 0 &&
           smbfs::readUint32(block, smbfs::kTimeoutOffset) >= 1 &&
           smbfs::readUint32(block, smbfs::kTimeoutOffset) <= smbfs::kLongestTimeout &&
           (smbfs::readByte(block, smbfs::kOptionsOffset) & smbfs::kForbiddenOptionBit) == 0 &&
           smbfs::textFieldTerminated(block, smbfs::kServerOffset) &&
           smbfs::textFieldTerminated(block, smbfs::kSourceOffset) &&
           smbfs::textFieldTerminated(block, smbfs::kVolumeNameOffset);
}

}  // namespace

// Clears the earlier verdict, counts and texts before looking at the arguments, so none of an
// earlier arming's texts outlast a refused one. All five texts must be present, fit their fields
// and be non-empty for a result of 1.
int label_gate_configure(LabelGateState& state, const char* target, const char* host,
                         const char* share, const char* user, const char* label, std::int32_t port,
                         std::int32_t fixture, std::int32_t guest) {
    state.accepted = 0;
    state.seen = 0;
    state.reason = 0;
    state.gate_errno = 0;
    state.guest_login = 0;
    state.desired_label[0] = '\0';
    state.expected_user[0] = '\0';
    state.expected_share[0] = '\0';
    state.expected_host[0] = '\0';
    // An empty target is what judgedMount takes as not armed.
    state.target_path[0] = '\0';

    if (target == nullptr || host == nullptr || share == nullptr || user == nullptr ||
        label == nullptr) {
        return 0;
    }
    // Port 0 stands for a source that names no port; an explicit 445 is refused like other values
    // outside this pair.
    if (port != 0 && port != 1445) return 0;
    // A guest login must use the guest account, in any letter case, because the exception for an
    // empty password in label_gate_source_matches also asks for that name.
    if (guest != 0 && !ascii::equalsIgnoringCase(user, "guest")) return 0;

    if (!copyField(state.target_path, target)) return 0;
    if (!copyField(state.expected_host, host)) return 0;
    if (!copyField(state.expected_share, share)) return 0;
    if (!copyField(state.expected_user, user)) return 0;
    if (!copyField(state.desired_label, label)) return 0;

    state.expected_port = port;
    state.fixture_path = fixture != 0 ? 1 : 0;
    state.guest_login = guest != 0 ? 1 : 0;

    // copyField succeeds for an empty text, so emptiness has to be caught here.
    const bool complete = state.target_path[0] != '\0' && state.expected_host[0] != '\0' &&
                          state.expected_share[0] != '\0' && state.expected_user[0] != '\0' &&
                          state.desired_label[0] != '\0';
    return complete ? 1 : 0;
}

void label_gate_reset_count(LabelGateState& state) {
    state.accepted = 0;
    // judgedMount passes a call only when it finds `seen` at 0, so this line lets one more call be
    // considered.
    state.seen = 0;
    state.reason = 0;
    state.gate_errno = 0;
}

bool label_gate_source_matches(const LabelGateState& state, std::string_view source) {
    if (source.substr(0, 2) != "//") return false;
    const std::string text = "smb:" + std::string(source);
    if (text.size() > kLongestSourceUrl) return false;
    const std::optional<SmbUrl> url = SmbUrl::parse(text);
    if (!url) return false;

    const std::string sharePath = "/" + std::string(state.expected_share);
    if (sharePath.size() >= smbfs::kTextFieldSize) return false;

    // "guest:@nas" has an empty password and "guest@nas" has none. The first passes only when the
    // gate was armed for a guest login and the account is guest; a non-empty password is refused
    // even then.
    if (url->password) {
        const bool emptyGuestPassword = state.guest_login != 0 && url->password->empty() &&
                                        url->user && ascii::equalsIgnoringCase(*url->user, "guest");
        if (!emptyGuestPassword) return false;
    }

    std::string_view host = url->host;
    // A URL puts an IPv6 literal in brackets, while the expected host is held without them. The
    // size test keeps front() and back() valid and stops a lone bracket from counting as a pair.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (!sameText(host, state.expected_host)) return false;

    if (!url->user) return false;
    // A domain account may appear in the URL with a semicolon in place of the backslash: an
    // expected "WORK\me" also matches "WORK;me".
    std::string folded = state.expected_user;
    for (char& c : folded) {
        if (c == '\\') c = ';';
    }
    if (!sameText(*url->user, state.expected_user) && !sameText(*url->user, folded)) return false;

    if (!sameText(url->path, sharePath)) return false;

    // Port presence must agree on both sides: a source that names a port never matches an expected
    // 0, whichever port it names.
    if (!url->port) return state.expected_port == 0;
    if (state.expected_port == 0) return false;
    int port = 0;
    const std::string& digits = *url->port;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // from_chars stops at the first non-digit without an error, so "1445x" would yield 1445;
    // comparing `end` with the end of the text refuses it. An empty or out-of-range number is
    // caught by `error`.
    return error == std::errc() && end == digits.data() + digits.size() &&
           port == state.expected_port;
}

namespace {

// The order of the checks matters: the version decides whether the offsets apply, the layout
// whether the fields can be read as text, and the block is changed only after the last check.
int judgedMount(LabelGateState& state, const char* source, const char* target, const char* type,
                unsigned long flags, const void* data, SystemMount systemMount,
                const MountTargetProbes& probes) {
    // Taken before the count rises, and refused calls count too. A second call is therefore
    // refused until label_gate_reset_count or a new arming sets `seen` back to 0.
    const bool first = state.seen == 0;
    // Stops at the largest value, since signed overflow is undefined and a count that came round
    // to 0 would make a later call look like the first.
    if (state.seen < std::numeric_limits<std::int32_t>::max()) ++state.seen;

    // Each null test stands before the strcmp that needs it, and && stops at the first failure.
    // The target must equal the armed path byte for byte; another spelling of the same folder is
    // refused.
    const bool expectedCall = type != nullptr && first && state.target_path[0] != '\0' &&
                              std::strcmp(type, "smbfs") == 0 && target != nullptr &&
                              std::strcmp(target, state.target_path) == 0 && data != nullptr &&
                              (flags & kForbiddenFlags) == 0;
    if (!expectedCall) return refuse(state, GateVerdict::refused, EPERM);

    // The other offsets hold for this version of the block, so nothing else is read before it
    // matches.
    if (smbfs::readUint32(data, smbfs::kVersionOffset) != smbfs::kArgumentsVersion) {
        return refuse(state, GateVerdict::unknownArguments, ENOTSUP);
    }

    if (!layoutIsExpected(data)) return refuse(state, GateVerdict::mismatch, EPERM);
    // The block must still carry the share's name as its volume name; this is the text that the
    // label replaces below.
    if (!sameText(smbfs::readText(data, smbfs::kVolumeNameOffset), state.expected_share)) {
        return refuse(state, GateVerdict::mismatch, EPERM);
    }
    const std::string_view blockSource = smbfs::readText(data, smbfs::kSourceOffset);
    if (!label_gate_source_matches(state, blockSource)) {
        return refuse(state, GateVerdict::mismatch, EPERM);
    }
    // The system here mounts what the call's own source names, not the block's: the two must be
    // the same bytes.
    if (source == nullptr || std::string_view(source) != blockSource) {
        return refuse(state, GateVerdict::mismatch, EPERM);
    }

    if (label_gate_target_is_safe(state.target_path, state.fixture_path, probes) == 0) {
        return refuse(state, GateVerdict::refused, EPERM);
    }

    // The caller's block is writable (it is the framework's own); the const in mount(2)'s
    // signature only says that the system does not change it.
    void* block = const_cast<void*>(data);
    // `block` and `data` are the same memory, so the system mount called below sees the new label.
    // Writing after the last check leaves the block of a refused call unchanged.
    smbfs::writeText(block, smbfs::kVolumeNameOffset, state.desired_label);
    // Means that the checks were passed, not that the mount worked: it stays 1 when the system
    // mount fails or could not be found, and `reason` tells these cases apart.
    state.accepted = 1;

    if (systemMount == nullptr) {
        state.reason = static_cast<std::int32_t>(GateVerdict::mountFailed);
        state.gate_errno = ENOSYS;
        errno = ENOSYS;
        return -1;
    }
    const int result = systemMount(source, target, type, flags, data);
    if (result != 0) {
        const int error = errno;
        state.reason = static_cast<std::int32_t>(GateVerdict::mountFailed);
        state.gate_errno = error;
        errno = error;
    } else {
        state.reason = static_cast<std::int32_t>(GateVerdict::mounted);
        state.gate_errno = 0;
    }
    return result;
}

}  // namespace

// Turns an exception into an ordinary failure, since a caller of mount(2) expects a return value
// and errno. `seen` has already risen by then, so the failed call still uses up the one chance.
int guarded_mount(LabelGateState& state, const char* source, const char* target, const char* type,
                  unsigned long flags, const void* data, SystemMount systemMount,
                  const MountTargetProbes& probes) {
    try {
        return judgedMount(state, source, target, type, flags, data, systemMount, probes);
    } catch (...) {
        // Out of memory while checking: the call never reached the system.
        return refuse(state, GateVerdict::refused, EPERM);
    }
}

}  // namespace drivlet
