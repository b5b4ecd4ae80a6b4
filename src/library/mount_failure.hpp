#pragma once
// A failed mount, unmount, folder preparation or credential read, with the reason that lets
// reconnection tell transient failures from blocking ones.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "library/connection_event_reason.hpp"

namespace drivlet {

class MountFailure : public Error {
public:
    MountFailure(ConnectionEventReason reason, std::string message,
                 std::optional<std::uint32_t> smbStatus = std::nullopt,
                 std::optional<std::int32_t> posixErrno = std::nullopt,
                 std::optional<std::string> commandOutput = std::nullopt);

    ConnectionEventReason reason() const { return reason_; }
    const std::string& message() const { return description(); }
    std::optional<std::uint32_t> smbStatus() const { return smbStatus_; }
    std::optional<std::int32_t> posixErrno() const { return posixErrno_; }
    const std::optional<std::string>& commandOutput() const { return commandOutput_; }
    void setCommandOutput(std::optional<std::string> output) { commandOutput_ = std::move(output); }

    // " (SMB status 0x%08X, errno N)" with the present parts; empty when neither is present.
    std::string detailSuffix() const;

    friend bool operator==(const MountFailure& a, const MountFailure& b);

private:
    ConnectionEventReason reason_;
    std::optional<std::uint32_t> smbStatus_;
    std::optional<std::int32_t> posixErrno_;
    std::optional<std::string> commandOutput_;
};

}  // namespace drivlet
