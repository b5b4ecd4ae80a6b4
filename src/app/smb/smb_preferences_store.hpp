#pragma once
// The only component that touches the SMB client configuration files. It reads the user's
// file and the all-users file, and writes the user's file so that no change made by anyone
// else is overwritten: each write goes through a private temporary file and an atomic rename,
// checked against the caller's fingerprint directly before the rename. The previous state of
// each change is kept in a backup record so that the last change can be undone. It never
// follows a symbolic link, never reads a file of another owner (root may own the all-users
// file) and never writes the all-users file.
//
// Operations run one at a time on the store's own queue; callers await them from main-thread
// tasks. Errors are SMBPreferencesError, except that a backup record that is not valid JSON
// fails with the JSON reader's error.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/smb/smb_configuration_document.hpp"
#include "app/smb/smb_preferences.hpp"
#include "app/smb/smb_preferences_snapshot.hpp"
#include "base/serial_queue.hpp"
#include "base/task.hpp"

namespace drivlet {

class SMBPreferencesStore : public std::enable_shared_from_this<SMBPreferencesStore> {
  public:
    using Bytes = std::optional<std::string>;  // nothing: the file does not exist

    // What a change recorded: the user's file before it and the values it changed.
    struct BackupRecord {
        Bytes original;
        SMBPreferences before;
        SMBPreferences applied;
        std::optional<std::string> resultFingerprint;

        friend bool operator==(const BackupRecord&, const BackupRecord&) = default;
    };

    // The user's file in the settings folder, its backup in the data folder (app_paths.hpp),
    // and the all-users file.
    SMBPreferencesStore();
    // Files at other places (tests).
    SMBPreferencesStore(std::string userURL, std::string globalURL, std::string backupURL);
    virtual ~SMBPreferencesStore() = default;
    SMBPreferencesStore(const SMBPreferencesStore&) = delete;
    SMBPreferencesStore& operator=(const SMBPreferencesStore&) = delete;

    const std::string& userURL() const { return userURL_; }
    const std::string& globalURL() const { return globalURL_; }
    const std::string& backupURL() const { return backupURL_; }
    std::string pendingURL() const { return backupURL_ + ".pending"; }

    // The store must be owned by a shared_ptr; it stays alive while an operation runs.
    Task<SMBPreferencesSnapshot> load(std::optional<std::string> server = std::nullopt);
    // Writes `preferences` into the user's "[default]" if both files still match `expected`.
    Task<SMBPreferencesSnapshot> apply(SMBPreferences preferences, SMBPreferencesSnapshot expected);
    // Sets back the values the last change altered, provided they still hold what it wrote.
    Task<SMBPreferencesSnapshot> restorePrevious(SMBPreferencesSnapshot expected);

    static std::string fingerprint(const Bytes& bytes);
    static std::string encodeBackupRecord(const BackupRecord& record);
    // Keys in any order, other keys ignored; fails with json::JsonError.
    static BackupRecord decodeBackupRecord(std::string_view bytes);

  protected:
    // The operations themselves, on the store's queue.
    virtual SMBPreferencesSnapshot loadNow(const std::optional<std::string>& server);
    virtual SMBPreferencesSnapshot applyNow(const SMBPreferences& preferences,
                                            const SMBPreferencesSnapshot& expected);
    virtual SMBPreferencesSnapshot restorePreviousNow(const SMBPreferencesSnapshot& expected);
    // Replaces the user's file with `bytes` if both files still match expected.fingerprint.
    virtual void commitConfiguration(const std::string& bytes,
                                     const SMBPreferencesSnapshot& expected);
    // Puts the user's file back to `original` (removes it for nothing) if both files still
    // hold exactly the expected bytes.
    virtual void restoreConfiguration(const Bytes& original, const Bytes& expectedUser,
                                      const Bytes& expectedGlobal);

  private:
    // Runs `operation` as one job of the store's queue; `self` keeps the store alive meanwhile.
    static Task<SMBPreferencesSnapshot> onQueue(
        std::shared_ptr<SMBPreferencesStore> self,
        std::function<SMBPreferencesSnapshot(SMBPreferencesStore&)> operation);

    static void verifyParentFolder(const std::string& path);
    static Bytes readConfiguration(const std::string& path, bool allUsers);
    static SMBResolvedPreference resolve(std::string_view key,
                                         const SMBConfigurationDocument& global,
                                         const std::optional<std::string>& server,
                                         const SMBConfigurationDocument& user);
    static std::string writeTemporaryFile(const std::string& bytes, const std::string& path);
    static bool writeAllBytes(int file, const std::string& bytes);
    std::string writeBackup(const BackupRecord& record, const std::string& backupPath);
    static std::optional<BackupRecord> readBackupRecord(const std::string& path);
    void discardStalePendingBackup(const std::string& backupPath, const Bytes& currentUser);
    bool filesStillMatch(const Bytes& expectedUser, const Bytes& expectedGlobal);
    std::string currentFingerprint(Bytes& user, Bytes& global);

    const std::string userURL_;
    const std::string globalURL_;
    const std::string backupURL_;
    SerialQueue queue_;
};

}  // namespace drivlet
