#pragma once
// The mount engine's one long-lived service: reads mount status, prepares mount folders, mounts
// a share by one of its three routes and checks the outcome against the mount table, unmounts,
// and tests connections. Safe to call from several worker threads at once.

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "base/secret_string.hpp"
#include "base/uuid.hpp"
#include "library/credential_store.hpp"
#include "library/mount_destinations.hpp"
#include "library/mount_serving.hpp"
#include "library/mount_table_reading.hpp"
#include "mount/folders/mount_folder_preparing.hpp"
#include "mount/inspect/share_listing_dialect.hpp"
#include "mount/process/smb_process_running.hpp"
#include "mount/routes/finder_name_mounting.hpp"
#include "mount/routes/finder_name_support.hpp"
#include "mount/routes/native_smb_mounting.hpp"
#include "mount/routes/smb_mount_command.hpp"
#include "mount/routes/unmount_dialect.hpp"
#include "mount/smb_mount_policy.hpp"

namespace drivlet {

class SMBMountService final : public MountServing {
  public:
    // Everything the service works with. The one-argument constructor fills every field but the
    // password store with the live collaborator of this system.
    struct Collaborators {
        std::shared_ptr<CredentialStore> credentials;
        std::shared_ptr<MountTableReading> table;
        std::shared_ptr<SMBProcessRunning> runner;
        std::shared_ptr<NativeSMBMounting> native;
        std::shared_ptr<FinderNameMounting> finderName;
        // Used instead of the running system's support in the Finder-name gate when present.
        std::optional<FinderNameSupport> finderNameSupportOverride;
        std::shared_ptr<FinderVolumeNameReading> volumeNames;
        std::shared_ptr<MountFolderPreparing> folderPreparer;
        // Where the default mount folders live and how folders are inspected.
        std::shared_ptr<const MountDestinations> destinations;
        // The connection test's scratch space; the user's temporary folder by default.
        std::string temporaryDirectory;
        // The tool route's mount step; when absent, the BSD mount tool on `runner`.
        std::shared_ptr<SMBMountCommand> mountCommand;
        // The connection test's listing tool; when absent, smbutil of the tool table in force.
        std::optional<ShareListingDialect> listing;
        // The unmount tool; when absent, diskutil of the tool table in force.
        std::optional<UnmountDialect> unmountTool;
    };

    explicit SMBMountService(std::shared_ptr<CredentialStore> credentials);
    explicit SMBMountService(Collaborators collaborators);

    // The given password store with this system's live collaborators.
    static Collaborators liveCollaborators(std::shared_ptr<CredentialStore> credentials);

    using MountServing::mount;
    using MountServing::prepareDirectories;

    std::vector<MountRecord> currentMounts(std::stop_token stop) override;

    void prepareDirectories(const std::vector<Share>& shares, std::stop_token stop) override;
    void prepareDirectories(const std::vector<Share>& shares, MountInteraction interaction,
                            std::stop_token stop) override;

    // A stop request ends the mount with CancellationError or PondrixError::cancelled.
    MountRecord mount(const Share& share, std::stop_token stop) override;
    MountRecord mount(const Share& share, MountInteraction interaction,
                      std::stop_token stop) override;

    void unmount(const MountRecord& record, bool force, std::stop_token stop) override;

    ConnectionTestResult testConnection(const Share& share,
                                        const std::optional<SecretString>& passwordOverride,
                                        std::stop_token stop) override;

    // The tool timeouts, in seconds.
    static constexpr double mountToolTimeout = 35;
    static constexpr double connectorTimeout = 40;
    static constexpr double listingTimeout = 35;
    static constexpr double unmountTimeout = 75;

  private:
    // A share entered in activeShares_ for the claim's lifetime; not taken when it was there.
    class ShareClaim {
      public:
        ShareClaim(SMBMountService& service, const Uuid& share);
        ~ShareClaim();
        ShareClaim(const ShareClaim&) = delete;
        ShareClaim& operator=(const ShareClaim&) = delete;
        bool taken() const { return taken_; }

      private:
        SMBMountService& service_;
        Uuid share_;
        bool taken_;
    };

    // One folder preparation, from its start to its end. Its quick checks run one preparation
    // at a time (a caller arriving meanwhile waits for them); while it waits for the daemon, a
    // preparation that arrives is refused instead. Not taken when refused.
    class PreparingClaim {
      public:
        explicit PreparingClaim(SMBMountService& service);
        ~PreparingClaim();
        PreparingClaim(const PreparingClaim&) = delete;
        PreparingClaim& operator=(const PreparingClaim&) = delete;
        bool taken() const { return taken_; }

        // Around the daemon request.
        void beginWaiting();
        void endWaiting();

      private:
        SMBMountService& service_;
        bool taken_ = false;
    };

    // A folder where the tool route is mounting and has not yet verified what it mounted:
    // currentMounts leaves out what the table shows there until the claim goes, so that no
    // caller sees (or acts on) a volume that may still be taken away again, such as one whose
    // account the server refused.
    class UnverifiedMountClaim {
      public:
        UnverifiedMountClaim(SMBMountService& service, std::string path);
        ~UnverifiedMountClaim();
        UnverifiedMountClaim(const UnverifiedMountClaim&) = delete;
        UnverifiedMountClaim& operator=(const UnverifiedMountClaim&) = delete;

      private:
        SMBMountService& service_;
        std::string path_;
    };

    enum class Preparation { idle, checking, waitingForDaemon };

    std::optional<SecretString> savedPassword(const Share& share, MountInteraction interaction);
    MountRecord performMount(const Share& share, MountInteraction interaction,
                             std::stop_token stop);
    MountRecord mountWithFinderName(const Share& share, const std::optional<SecretString>& password,
                                    const std::string& destination, MountInteraction interaction,
                                    std::stop_token stop);
    void mountNatively(const Share& share, const std::optional<SecretString>& password,
                       const std::optional<std::string>& path, MountInteraction interaction,
                       std::stop_token stop);
    MountRecord mountWithTool(const Share& share, const std::optional<SecretString>& password,
                              MountInteraction interaction, std::stop_token stop);
    MountRecord verifiedMount(const Share& share, MountInteraction interaction);

    SMBMountCommand& mountCommand();
    ShareListingDialect listingDialect() const;
    UnmountDialect unmountDialect() const;

    ConnectionTestResult runConnectionTest(const Share& share,
                                           const std::optional<SecretString>& passwordOverride,
                                           std::optional<SecretString>& password,
                                           std::stop_token stop);
    void testWithNativeConnector(const Share& share, const std::optional<SecretString>& password,
                                 std::stop_token stop);

    Collaborators c_;

    // Shares with a mount or a connection test in progress, and the folder preparation's state.
    // The mutex is never held across a wait for a child, a connector or the daemon.
    std::mutex mutex_;
    std::condition_variable preparationChanged_;
    std::set<Uuid> activeShares_;
    std::multiset<std::string> unverifiedPaths_;
    Preparation preparation_ = Preparation::idle;
};

}  // namespace drivlet
