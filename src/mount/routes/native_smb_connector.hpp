#pragma once
// The live NativeSMBMounting: one asynchronous layer request turned into one blocking call
// with a deadline, cancellation that reaches the layer, and a fixed mapping of the layer's
// status numbers to failures.

#include <cstdint>
#include <exception>
#include <memory>

#include "mount/routes/native_smb_mounting.hpp"
#include "platform/network/net_fs.hpp"

namespace drivlet {

class NativeSMBConnector final : public NativeSMBMounting {
  public:
    explicit NativeSMBConnector(
        std::shared_ptr<platform::NetFS> netFS = std::make_shared<platform::LiveNetFS>());

    std::vector<std::string> mount(const std::string& shareURL,
                                   const std::optional<NativeCredential>& credential,
                                   const std::optional<std::string>& path, bool test,
                                   double timeout, std::stop_token stop) override;

  private:
    std::shared_ptr<platform::NetFS> netFS_;
};

// The session options: no user interface, a new session, no stored sign-in, guest or not.
platform::NetFSOptions nativeOpenOptions(bool guest);

// The mount options: always a new session; at the given folder when there is one; read-only,
// no set-user-ID, no devices and hidden from the file browser for a test mount.
platform::NetFSOptions nativeMountOptions(bool hasPath, bool test);

// The flags of a test mount: read-only 0x1, no set-user-ID 0x8, no devices 0x10, hidden
// 0x100000.
inline constexpr std::int32_t nativeTestMountFlags = 1048601;

// The error for a non-zero layer status: a MountFailure, or PondrixError::cancelled.
std::exception_ptr nativeMountError(std::int32_t code);

}  // namespace drivlet
