#pragma once
// The inert services of the test-host graph: nothing here touches the user's files, passwords,
// network, mounts or privileged helper. Each answers as a real service would refuse, with its
// own sentence, so that a test host shows plainly that it is one. The model also falls back to
// EmptyEventRecorder and MemoryReconnectIntents when it is given no recorder or pause store.

#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "library/credential_store.hpp"
#include "library/mount_serving.hpp"
#include "mount/inspect/server_pinging.hpp"
#include "mount/inspect/smb_share_discovering.hpp"
#include "reconnect/connection_event_recording.hpp"
#include "reconnect/reconnect_intent_storing.hpp"

namespace drivlet {

// No password is ever saved; unattended reads are refused by the store's default.
class TestHostCredentials final : public CredentialStore {
  public:
    using CredentialStore::password;
    bool hasPassword(const Uuid&) override { return false; }
    std::optional<SecretString> password(const Uuid&) override { return std::nullopt; }
    void save(const SecretString&, const Uuid&) override {}
    void remove(const Uuid&) override {}
};

// An always empty mount table; mounting fails, unmounting and preparing succeed doing nothing.
// Automatic mounts and preparations are refused by the interface's defaults.
class TestHostMounts final : public MountServing {
  public:
    using MountServing::mount;
    using MountServing::prepareDirectories;

    std::vector<MountRecord> currentMounts(std::stop_token stop) override;
    void prepareDirectories(const std::vector<Share>& shares, std::stop_token stop) override;
    MountRecord mount(const Share& share, std::stop_token stop) override;
    void unmount(const MountRecord& record, bool force, std::stop_token stop) override;
    ConnectionTestResult testConnection(const Share& share,
                                        const std::optional<SecretString>& passwordOverride,
                                        std::stop_token stop) override;

  private:
    std::mutex serial_;  // one operation at a time, as the live service's callers expect
};

class DisabledShareDiscovery final : public SMBShareDiscovering {
  public:
    using SMBShareDiscovering::listDiskShares;
    ShareListingResult listDiskShares(const std::string& server, const std::string& username,
                                      const std::optional<SecretString>& passwordOverride,
                                      const std::optional<Share>& savedShare,
                                      ShareConnectAs connectAs, std::stop_token stop) override;
};

class DisabledServerPinger final : public ServerPinging {
  public:
    ServerPingResult ping(const std::string& entry, std::stop_token stop) override;
};

class EmptyEventRecorder final : public ConnectionEventRecording {
  public:
    void record(ConnectionEvent) override {}
};

// The paused shares of this process only.
class MemoryReconnectIntents final : public ReconnectIntentStoring {
  public:
    std::set<Uuid> load() override;
    void save(const std::set<Uuid>& pausedShareIDs) override;

  private:
    std::mutex mutex_;
    std::set<Uuid> ids_;
};

}  // namespace drivlet
