/*
 * Lets tests of the mount service decide what its collaborators answer and see afterwards what
 * they were asked. The recording doubles share one path: the arguments are copied into a call
 * record, the record is stored under the mutex, the lock is released, and only then does the
 * handler run and supply the result or throw. Getters return copies taken under the same mutex, so
 * a test can inspect them while other threads go on calling. Handlers are read without the lock,
 * so a test sets them before the double is in use elsewhere. The folder probe differs: it adjusts
 * real answers instead of recording.
 */
#pragma once
// Test doubles for the SMB mount service's collaborators: a scripted mount table and recording
// stand-ins for the runner, the connectors, the folder preparer and the password store. Each
// records its calls and runs a handler the test sets; all are safe across threads.

#include <sys/stat.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "library/credential_store.hpp"
#include "library/file_system_probe.hpp"
#include "library/mount_identity.hpp"
#include "library/mount_table_reading.hpp"
#include "library/pondrix_error.hpp"
#include "mount/folders/mount_folder_preparing.hpp"
#include "mount/process/smb_process_running.hpp"
#include "mount/routes/finder_name_mounting.hpp"
#include "mount/routes/native_smb_mounting.hpp"
#include "mount/smb_mount_policy.hpp"

namespace drivlet::service_doubles {

// A mount table held in memory; `failing` makes every read throw the live reader's error.
class ScriptedMountTable : public MountTableReading {
  public:
    // The read is counted before the failure check, so a reader that retries on errors shows each
    // attempt in reads().
    std::vector<MountTableEntry> entries() override {
        const std::lock_guard lock(mutex_);
        ++reads_;
        if (failing_) throw PondrixError::message("Unable to read the system mount table.");
        return rows_;
    }
    // Goes through entries(), so it counts as a read and throws while the table is failing. It
    // must not take the lock itself, because entries() does and std::mutex cannot be locked twice
    // by one thread.
    std::vector<MountRecord> smbMounts() override { return MountIdentity::smbMounts(entries()); }
    // Independent of the rows and of the failing switch: a test can name dead folders that have no
    // row, and asking for them is not counted as a read.
    std::vector<std::string> deadVolumes() override {
        const std::lock_guard lock(mutex_);
        return dead_;
    }
    // Only notes the request. The row and the dead entry stay until the test changes them with
    // removePath() or setDead().
    void releaseVolume(const std::string& path) override {
        const std::lock_guard lock(mutex_);
        released_.push_back(path);
    }

    // The folders deadVolumes() names.
    void setDead(std::vector<std::string> paths) {
        const std::lock_guard lock(mutex_);
        dead_ = std::move(paths);
    }
    // The folders releaseVolume() was called for, in order.
    std::vector<std::string> released() const {
        const std::lock_guard lock(mutex_);
        return released_;
    }

    // An SMB row with the source "//[user@]server/share".
    void addSMB(const std::string& path, const std::string& source, const std::string& id) {
        // No lock here, since add() takes the same mutex.
        add({path, source, "smbfs", id});
    }
    void add(MountTableEntry entry) {
        const std::lock_guard lock(mutex_);
        rows_.push_back(std::move(entry));
    }
    // Drops each row whose path is exactly this one, so stacked mounts on one folder vanish
    // together; a path without a row changes nothing.
    void removePath(const std::string& path) {
        const std::lock_guard lock(mutex_);
        std::erase_if(rows_, [&](const MountTableEntry& e) { return e.path == path; });
    }
    void setFailing(bool failing) {
        const std::lock_guard lock(mutex_);
        failing_ = failing;
    }
    int reads() const {
        const std::lock_guard lock(mutex_);
        return reads_;
    }

  private:
    // Mutable so that the const getters can lock it.
    mutable std::mutex mutex_;
    std::vector<MountTableEntry> rows_;
    std::vector<std::string> dead_;
    std::vector<std::string> released_;
    bool failing_ = false;
    int reads_ = 0;
};

// Holds copies rather than references, so a record stays valid after the caller's arguments are
// gone.
struct RunnerCall {
    std::string executable;
    std::vector<std::string> arguments;
    std::optional<SecretString> secret;
    double timeout = 0;
};

// The using declaration keeps the base's run overloads callable on this type; the override below
// would otherwise hide them.
class RecordingRunner : public SMBProcessRunning {
  public:
    using SMBProcessRunning::run;
    std::function<SecureProcessResult(const RunnerCall&, std::stop_token)> handler =
        [](const RunnerCall&, std::stop_token) { return SecureProcessResult{}; };

    // The unnamed integer is neither recorded nor passed to the handler, so a test cannot check it
    // through this double.
    SecureProcessResult run(const std::string& executable,
                            const std::vector<std::string>& arguments,
                            const std::optional<SecretString>& secret, double timeout, std::int64_t,
                            std::stop_token stop) override {
        RunnerCall call{executable, arguments, secret, timeout};
        {
            // Stored before the handler runs, so a call whose handler throws or blocks is already
            // visible in calls().
            const std::lock_guard lock(mutex_);
            calls_.push_back(call);
        }
        // Runs outside the lock, so a handler may wait for the stop token or call calls() itself
        // without a deadlock.
        return handler(call, stop);
    }
    std::vector<RunnerCall> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<RunnerCall> calls_;
};

struct NativeCall {
    std::string url;
    std::optional<NativeCredential> credential;
    std::optional<std::string> path;
    bool test = false;
    double timeout = 0;
};

class RecordingNative : public NativeSMBMounting {
  public:
    // By default a mount succeeds and reports an empty list of paths; a test that needs a mounted
    // folder returns it from its own handler.
    std::function<std::vector<std::string>(const NativeCall&, std::stop_token)> handler =
        [](const NativeCall&, std::stop_token) { return std::vector<std::string>{}; };

    std::vector<std::string> mount(const std::string& shareURL,
                                   const std::optional<NativeCredential>& credential,
                                   const std::optional<std::string>& path, bool test,
                                   double timeout, std::stop_token stop) override {
        NativeCall call{shareURL, credential, path, test, timeout};
        {
            const std::lock_guard lock(mutex_);
            calls_.push_back(call);
        }
        // The handler gets the stop token separately because the stored record does not keep it.
        return handler(call, stop);
    }
    std::vector<NativeCall> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<NativeCall> calls_;
};

struct FinderNameCall {
    std::optional<SecretString> password;
    std::string path;
    std::string finderName;
    double timeout = 0;
};

class RecordingFinderName : public FinderNameMounting {
  public:
    std::function<void(const FinderNameCall&)> handler = [](const FinderNameCall&) {};

    // The share and the stop token are left out of the record, so the handler can neither tell
    // shares apart nor notice a cancelled mount.
    void mount(const Share&, const std::optional<SecretString>& password,
               const std::string& mountPath, const std::string& finderName, double timeout,
               std::stop_token) override {
        FinderNameCall call{password, mountPath, finderName, timeout};
        {
            const std::lock_guard lock(mutex_);
            calls_.push_back(call);
        }
        handler(call);
    }
    std::vector<FinderNameCall> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<FinderNameCall> calls_;
};

class RecordingPreparer : public MountFolderPreparing {
  public:
    // Creates the folders, as the daemon would, unless the test says otherwise.
    std::function<void(const std::vector<std::string>&)> handler =
        [](const std::vector<std::string>& paths) {
            // The result of mkdir is ignored: a folder that already exists is left as it is, and a
            // missing parent means no folder and no error.
            for (const std::string& path : paths) ::mkdir(path.c_str(), 0700);
        };

    void prepare(const std::vector<std::string>& paths, std::stop_token) override {
        {
            const std::lock_guard lock(mutex_);
            // One entry for each call, holding its whole list of paths, so a test can tell one
            // request for two folders from two requests.
            calls_.push_back(paths);
        }
        handler(paths);
    }
    std::vector<std::vector<std::string>> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> calls_;
};

class MemoryCredentials : public CredentialStore {
  public:
    // Does not raise reads_, so a test can tell checking for a password from fetching it.
    bool hasPassword(const Uuid& id) override {
        const std::lock_guard lock(mutex_);
        return passwords_.contains(id);
    }
    // Counts the fetch even when nothing is stored for the id and the answer is nullopt.
    std::optional<SecretString> password(const Uuid& id) override {
        const std::lock_guard lock(mutex_);
        ++reads_;
        const auto found = passwords_.find(id);
        if (found == passwords_.end()) return std::nullopt;
        return found->second;
    }
    // The inner block frees the mutex before the other overload locks it again; holding it across
    // that call would deadlock. Such a fetch therefore appears in both accesses() and reads().
    std::optional<SecretString> password(const Uuid& id, CredentialAccessPolicy access) override {
        {
            const std::lock_guard lock(mutex_);
            accesses_.push_back(access);
        }
        return password(id);
    }
    // Replaces a password already stored for the id.
    void save(const SecretString& password, const Uuid& id) override {
        const std::lock_guard lock(mutex_);
        passwords_[id] = password;
    }
    void remove(const Uuid& id) override {
        const std::lock_guard lock(mutex_);
        passwords_.erase(id);
    }
    int reads() const {
        const std::lock_guard lock(mutex_);
        return reads_;
    }
    std::vector<CredentialAccessPolicy> accesses() const {
        const std::lock_guard lock(mutex_);
        return accesses_;
    }

  private:
    mutable std::mutex mutex_;
    std::map<Uuid, SecretString> passwords_;
    std::vector<CredentialAccessPolicy> accesses_;
    int reads_ = 0;
};

class FixedVolumeNames : public FinderVolumeNameReading {
  public:
    std::optional<std::string> name;
    // Answers the same for each path, and with no name until the test sets one.
    std::optional<std::string> volumeName(const std::string&) override { return name; }
};

// The live file system, except that the folders above a test's own folder report no group or
// other write permission (the checkout may lie below a shared temporary folder, which a Mount
// At path rightly refuses), and that one folder may report root as its owner, standing in for
// /Volumes whoever runs the tests. Asking through a group of volume questions, it reads the disk
// by child processes, as the share editor's looks do.
class TestFolderProbe : public LiveFileSystemProbe {
  public:
    // `reading`: the disk as read otherwise (a walk's answers); absent: the disk itself.
    explicit TestFolderProbe(std::string testFolder, std::string rootOwnedFolder = {},
                             std::shared_ptr<const FileSystemProbe> reading = nullptr)
        : testFolder_(std::move(testFolder)),
          rootOwnedFolder_(std::move(rootOwnedFolder)),
          reading_(std::move(reading)) {}
    // Wraps the walk's answers in a new probe with the same two folders, so the adjusted
    // permissions and owner also apply to what the walk has read.
    std::shared_ptr<const FileSystemProbe> walked(const std::string& path,
                                                  const FolderWalk& walk) const override {
        return std::make_shared<TestFolderProbe>(testFolder_, rootOwnedFolder_,
                                                 FileSystemProbe::walked(path, walk));
    }
    // Reads first and adjusts afterwards. An error is returned before the status is touched, so a
    // folder that cannot be read is not given made-up permissions.
    int linkStatus(const std::string& path, struct stat& status) const override {
        const int error = reading_ ? reading_->linkStatus(path, status)
                                   : LiveFileSystemProbe::linkStatus(path, status);
        if (error != 0) return error;
        // Clears just the two write bits, so a mode of 0777 reads as 0755. The test folder itself
        // and what lies below it keep their real mode.
        if (isAboveTestFolder(path)) status.st_mode &= ~(S_IWGRP | S_IWOTH);
        if (path == rootOwnedFolder_) status.st_uid = 0;
        return 0;
    }
    bool directoryHasEntries(const std::string& path) const override {
        return reading_ ? reading_->directoryHasEntries(path)
                        : LiveFileSystemProbe::directoryHasEntries(path);
    }

  private:
    // True for a proper ancestor only. With the test folder "/tmp/a/b", "/tmp/a" matches because
    // the next character is a slash, while "/tm" fails on the "p" that follows. The length check
    // comes first, so the folder itself is ruled out and the index stays within the string.
    bool isAboveTestFolder(const std::string& path) const {
        return path.size() < testFolder_.size() && testFolder_.compare(0, path.size(), path) == 0 &&
               testFolder_[path.size()] == '/';
    }

    std::string testFolder_;
    std::string rootOwnedFolder_;
    std::shared_ptr<const FileSystemProbe> reading_;
};

}  // namespace drivlet::service_doubles
