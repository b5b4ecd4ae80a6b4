#pragma once
// What the helper's run uses beyond the request: the label gate it loads, the SMB client it
// mounts through, and its standard output, which is sent to the null device while the client
// works. Live implementations call the real ones; tests script them.

#include <cstdint>
#include <string>

#include "platform/network/smb_client.hpp"

namespace drivlet {

class LabelGateCalls {
  public:
    virtual ~LabelGateCalls() = default;
    virtual int platformSupported() = 0;
    virtual int targetIsSafe(const std::string& path, bool fixture) = 0;
    virtual int configure(const std::string& target, const std::string& host,
                          const std::string& share, const std::string& user,
                          const std::string& label, std::int32_t port, bool fixture,
                          bool guest) = 0;
    // The process's mount call with the probe's arguments, which only the gate may see.
    virtual void probeMount() = 0;
    virtual void resetCount() = 0;
    virtual std::int32_t seen() = 0;
    virtual std::int32_t accepted() = 0;
    virtual std::uint32_t reason() = 0;
    virtual std::int32_t gateErrno() = 0;
};

class SmbClientCalls {
  public:
    virtual ~SmbClientCalls() = default;
    // A malloc'd URL text or null.
    virtual char* createUrl(const std::string& user, const std::string& password,
                            const std::string& host, const std::string& share, int port) = 0;
    virtual std::uint32_t openServer(const char* url, platform::SMBHANDLE* server) = 0;
    virtual std::uint32_t mountShare(platform::SMBHANDLE server, const std::string& share,
                                     const std::string& path) = 0;
    virtual void releaseServer(platform::SMBHANDLE server) = 0;
};

class HelperStdio {
  public:
    virtual ~HelperStdio() = default;
    // Keeps standard output for the reply and sends standard output and error to the null
    // device; false (nothing left open) when that fails.
    virtual bool divert() = 0;
    // Gives standard output back; standard error stays on the null device.
    virtual void restore() = 0;
};

// The gate of libDrivletSMBLabel, linked into the helper.
class LinkedLabelGate final : public LabelGateCalls {
  public:
    int platformSupported() override;
    int targetIsSafe(const std::string& path, bool fixture) override;
    int configure(const std::string& target, const std::string& host, const std::string& share,
                  const std::string& user, const std::string& label, std::int32_t port,
                  bool fixture, bool guest) override;
    void probeMount() override;
    void resetCount() override;
    std::int32_t seen() override;
    std::int32_t accepted() override;
    std::uint32_t reason() override;
    std::int32_t gateErrno() override;
};

class LiveSmbClient final : public SmbClientCalls {
  public:
    char* createUrl(const std::string& user, const std::string& password, const std::string& host,
                    const std::string& share, int port) override;
    std::uint32_t openServer(const char* url, platform::SMBHANDLE* server) override;
    std::uint32_t mountShare(platform::SMBHANDLE server, const std::string& share,
                             const std::string& path) override;
    void releaseServer(platform::SMBHANDLE server) override;
};

class LiveHelperStdio final : public HelperStdio {
  public:
    bool divert() override;
    void restore() override;

  private:
    int savedOutput_ = -1;
};

}  // namespace drivlet
