// Mount failure construction, its detail suffix and equality.

#include "library/mount_failure.hpp"

#include <cstdio>

#include "base/text.hpp"
#include "library/value_equality.hpp"

namespace drivlet {

MountFailure::MountFailure(ConnectionEventReason reason, std::string message,
                           std::optional<std::uint32_t> smbStatus,
                           std::optional<std::int32_t> posixErrno,
                           std::optional<std::string> commandOutput)
    : Error(std::move(message)),
      reason_(reason),
      smbStatus_(smbStatus),
      posixErrno_(posixErrno),
      commandOutput_(std::move(commandOutput)) {}

std::string MountFailure::detailSuffix() const {
    std::string parts;
    if (smbStatus_) {
        char status[16];
        // "0x" and eight digits take ten characters plus the terminator, so 16 bytes suffice; a
        // status of 5 prints as "0x00000005".
        std::snprintf(status, sizeof status, "0x%08X", static_cast<unsigned>(*smbStatus_));
        parts += "SMB status ";
        parts += status;
    }
    if (posixErrno_) {
        // The comma goes in only after an SMB status, so errno 2 alone gives " (errno 2)".
        if (!parts.empty()) parts += ", ";
        parts += "errno " + std::to_string(*posixErrno_);
    }
    if (parts.empty()) return {};
    // The leading space lets a caller append the suffix straight to a message.
    return " (" + parts + ")";
}

bool operator==(const MountFailure& a, const MountFailure& b) {
    // Text compares by canonical equivalence, so a composed and a decomposed "é" in two messages
    // count as equal, while reason and codes must match exactly.
    return a.reason_ == b.reason_ && text::canonicallyEqual(a.message(), b.message()) &&
           a.smbStatus_ == b.smbStatus_ && a.posixErrno_ == b.posixErrno_ &&
           canonicallyEqualOptional(a.commandOutput_, b.commandOutput_);
}

}  // namespace drivlet
