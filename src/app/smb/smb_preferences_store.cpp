/*
 * Reads the user's and the all-users SMB configuration, resolves the effective preferences and
 * changes the user's file under a fingerprint check. Public calls become jobs on the store's
 * queue, where the matching "Now" method does the work. A change first publishes a backup record
 * under the ".pending" name, then replaces the user's file, then renames the record to its final
 * name; this order lets a later call tell how far an interrupted change got. Undoing a change
 * reads that record and goes through the same commit step. Files are read through
 * readConfiguration, which applies the ownership, type and size rules.
 */
#include "app/smb/smb_preferences_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "app/smb/smb_preferences_error.hpp"
#include "base/atomic_write.hpp"
#include "base/base64.hpp"
#include "base/file_handle.hpp"
#include "base/file_syscalls.hpp"
#include "base/json.hpp"
#include "base/lstat_path.hpp"
#include "base/posix_error.hpp"
#include "base/sha256.hpp"
#include "base/uuid.hpp"
#include "platform/places/app_paths.hpp"

namespace drivlet {

namespace {

using Case = SMBPreferencesError::Case;
using Bytes = SMBPreferencesStore::Bytes;

// A file of exactly 2,000,000 bytes still passes. Backup records fall under the same limit, as
// they are read by readConfiguration too.
constexpr std::size_t kMaximumFileSize = 2'000'000;
constexpr std::size_t kReadChunk = 8'192;

// On the other platform this is the folder that /etc links to; here /etc is the folder itself.
constexpr const char* kGlobalConfiguration = "/etc/nsmb.conf";

// The noreturn mark lets applyNow end in fail() without a return value.
[[noreturn]] void fail(Case errorCase) {
    throw SMBPreferencesError(errorCase);
}

// A missing file is parsed like an empty one. The difference survives only in Bytes and in the
// fingerprint, so code that cares must look there.
SMBConfigurationDocument documentOf(const Bytes& bytes) {
    return SMBConfigurationDocument(bytes.value_or(std::string()));
}

// Runs `step`; a conflict stays a conflict, every other failure becomes backupFailed.
template <class F>
auto conflictOrBackupFailed(F step) -> decltype(step()) {
    try {
        return step();
    } catch (const SMBPreferencesError& e) {
        // The bare throw passes the original exception on. An exception thrown inside one handler
        // is not caught by the handler next to it, so the fail() below leaves the function as
        // well.
        if (e.errorCase() == Case::conflict) throw;
        fail(Case::backupFailed);
    } catch (const std::exception&) {
        fail(Case::backupFailed);
    }
}

// Creates the folder and any missing folders above it, each created one with mode 0700.
void createFolders(const std::string& folder) {
    // For "/a/b" the path grows as "/", "/a", "/a/b", and mkdir runs for the last two. EEXIST also
    // accepts a name that is not a folder, which is why writeBackup calls verifyParentFolder
    // afterwards.
    std::filesystem::path partial;
    for (const auto& component : std::filesystem::path(folder)) {
        partial /= component;
        if (component == "/" || component.empty()) continue;
        if (fileSyscalls().mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
        throwPosixErrorFromErrno();
    }
}

}  // namespace

SMBPreferencesStore::SMBPreferencesStore()
    : SMBPreferencesStore(app_paths::configFile(app_paths::smbConfigurationFileName),
                          kGlobalConfiguration, app_paths::dataFile("nsmb.conf.previous")) {}

SMBPreferencesStore::SMBPreferencesStore(std::string userURL, std::string globalURL,
                                         std::string backupURL)
    : userURL_(std::move(userURL)),
      globalURL_(std::move(globalURL)),
      backupURL_(std::move(backupURL)),
      queue_("smb-preferences") {}

Task<SMBPreferencesSnapshot> SMBPreferencesStore::load(std::optional<std::string> server) {
    return onQueue(shared_from_this(),
                   [server](SMBPreferencesStore& store) { return store.loadNow(server); });
}

Task<SMBPreferencesSnapshot> SMBPreferencesStore::apply(SMBPreferences preferences,
                                                        SMBPreferencesSnapshot expected) {
    // The job runs after this call has returned, so its arguments are captured by value.
    return onQueue(shared_from_this(),
                   [preferences, expected = std::move(expected)](SMBPreferencesStore& store) {
                       return store.applyNow(preferences, expected);
                   });
}

Task<SMBPreferencesSnapshot> SMBPreferencesStore::restorePrevious(SMBPreferencesSnapshot expected) {
    return onQueue(shared_from_this(),
                   [expected = std::move(expected)](SMBPreferencesStore& store) {
                       return store.restorePreviousNow(expected);
                   });
}

// The by-value parameters live in the coroutine frame, and the job's lambda copies them again. The
// queue reference therefore stays valid until the job is done.
Task<SMBPreferencesSnapshot> SMBPreferencesStore::onQueue(
    std::shared_ptr<SMBPreferencesStore> self,
    std::function<SMBPreferencesSnapshot(SMBPreferencesStore&)> operation) {
    SerialQueue& queue = self->queue_;
    // A named awaiter: g++ 12 destroys a temporary with non-trivial captures inside a co_await
    // expression twice.
    auto awaiter = on(queue, [self, operation] { return operation(*self); });
    SMBPreferencesSnapshot snapshot = co_await awaiter;
    co_return snapshot;
}

// ---- reading -------------------------------------------------------------------------------

void SMBPreferencesStore::verifyParentFolder(const std::string& path) {
    struct stat status {};
    // Root is accepted as owner because the all-users file lies in /etc. A missing folder fails
    // here too, whereas a missing file inside an existing folder reads as nothing.
    if (lstatPath(AtomicWrite::folderOf(path), &status) != 0 || !S_ISDIR(status.st_mode) ||
        (status.st_uid != ::geteuid() && status.st_uid != 0)) {
        fail(Case::unsafeFile);
    }
}

Bytes SMBPreferencesStore::readConfiguration(const std::string& path, bool allUsers) {
    verifyParentFolder(path);
    // Open and read errors are reported according to the file, but a wrong type, size or owner is
    // unsafeFile for both.
    const Case readFailure = allUsers ? Case::unreadableGlobal : Case::unsafeFile;
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO. O_NOFOLLOW makes
    // the open fail with ELOOP when the last component is a symbolic link.
    const int descriptor =
        fileSyscalls().open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0);
    if (descriptor < 0) {
        if (errno == ENOENT) return std::nullopt;
        // Checked apart from the other errors so that a link at the all-users path reports
        // unsafeFile and not unreadableGlobal.
        if (errno == ELOOP) fail(Case::unsafeFile);
        fail(readFailure);
    }
    FileHandle file(descriptor);

    struct stat status {};
    // The checks use the open descriptor, not the path, so they describe the very file that is
    // read below even if the name is replaced meanwhile.
    if (fileSyscalls().fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > static_cast<off_t>(kMaximumFileSize)) {
        fail(Case::unsafeFile);
    }
    const bool ownerAllowed = status.st_uid == ::geteuid() || (allUsers && status.st_uid == 0);
    if (!ownerAllowed) fail(Case::unsafeFile);

    std::string bytes;
    char chunk[kReadChunk];
    for (;;) {
        const ssize_t count = fileSyscalls().read(descriptor, chunk, sizeof chunk);
        if (count == 0) break;
        if (count < 0) {
            if (errno == EINTR) continue;
            fail(readFailure);
        }
        bytes.append(chunk, static_cast<std::size_t>(count));
        // The file grew while it was read.
        if (bytes.size() > kMaximumFileSize) fail(Case::unsafeFile);
    }
    return bytes;
}

// "absent" cannot equal a hexadecimal digest. An empty file gets the digest of no bytes, so
// creating an empty file already changes the fingerprint.
std::string SMBPreferencesStore::fingerprint(const Bytes& bytes) {
    return bytes ? sha256HexText(*bytes) : std::string("absent");
}

// Hands back the bytes it hashed, so that the caller goes on with the same reading it compared.
// The layout must equal the one in loadNow, or every comparison would end in a conflict; two
// missing files give "absent:absent".
std::string SMBPreferencesStore::currentFingerprint(Bytes& user, Bytes& global) {
    user = readConfiguration(userURL_, false);
    global = readConfiguration(globalURL_, true);
    return fingerprint(user) + ":" + fingerprint(global);
}

SMBResolvedPreference SMBPreferencesStore::resolve(std::string_view key,
                                                   const SMBConfigurationDocument& global,
                                                   const std::optional<std::string>& server,
                                                   const SMBConfigurationDocument& user) {
    struct Candidate {
        const SMBConfigurationDocument* document;
        std::string section;
        SMBPreferenceSource source;
    };
    std::vector<Candidate> candidates;
    // The order is the precedence: a server section beats "default", and within a level the
    // all-users file beats the user's. For server "nas" with disabled in the user's "nas" section
    // and enabled in the all-users "default", the result is disabled from accountServer, provided
    // the all-users "nas" section sets nothing.
    if (server && !server->empty()) {
        candidates.push_back({&global, *server, SMBPreferenceSource::globalServer});
        candidates.push_back({&user, *server, SMBPreferenceSource::accountServer});
    }
    candidates.push_back({&global, "default", SMBPreferenceSource::globalDefault});
    candidates.push_back({&user, "default", SMBPreferenceSource::accountDefault});
    for (const Candidate& candidate : candidates) {
        const SMBPreferenceChoice choice = candidate.document->value(key, candidate.section);
        // Here system means that this section gives no value, so the search goes on to the next
        // candidate.
        if (choice != SMBPreferenceChoice::system) return {choice, candidate.source};
    }
    return {SMBPreferenceChoice::system, SMBPreferenceSource::systemDefault};
}

SMBPreferencesSnapshot SMBPreferencesStore::loadNow(const std::optional<std::string>& server) {
    Bytes user = readConfiguration(userURL_, false);
    Bytes global = readConfiguration(globalURL_, true);
    const SMBConfigurationDocument userDocument = documentOf(user);
    const SMBConfigurationDocument globalDocument = documentOf(global);

    SMBPreferencesSnapshot snapshot;
    snapshot.account.multichannel = userDocument.value(kMultichannelKey, "default");
    snapshot.account.preferWired = userDocument.value(kPreferWiredKey, "default");
    // Has to come before the user's bytes are moved into the snapshot below, since it hashes them.
    snapshot.fingerprint = fingerprint(user) + ":" + fingerprint(global);
    snapshot.multichannel = resolve(kMultichannelKey, globalDocument, server, userDocument);
    snapshot.preferWired = resolve(kPreferWiredKey, globalDocument, server, userDocument);
    snapshot.originalBytes = std::move(user);
    snapshot.server = server;
    return snapshot;
}

// ---- writing -------------------------------------------------------------------------------

bool SMBPreferencesStore::writeAllBytes(int file, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count =
            fileSyscalls().write(file, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) continue;
        // A count of zero is a failure as well; retrying it could loop forever without progress.
        if (count <= 0) return false;
        written += static_cast<std::size_t>(count);
    }
    return true;
}

// The temporary file lies in the folder of its target, so the later rename or link stays within
// one file system. On success the caller owns the returned path and has to remove or rename it.
std::string SMBPreferencesStore::writeTemporaryFile(const std::string& bytes,
                                                    const std::string& path) {
    const std::string temporary =
        (std::filesystem::path(AtomicWrite::folderOf(path)) / (".nsmb-" + Uuid::random().text()))
            .string();
    // O_EXCL refuses a name that already exists. Mode 0600 goes along with the rename, so a
    // replaced configuration is readable by its owner only.
    const int descriptor = fileSyscalls().open(
        temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) fail(Case::writeFailed);
    FileHandle file(descriptor);
    // The fsync puts the contents on disk before any caller gives the file its final name;
    // otherwise a crash could leave that name on incomplete data.
    if (!writeAllBytes(descriptor, bytes) || fileSyscalls().fsync(descriptor) != 0) {
        fileSyscalls().unlink(temporary.c_str());
        fail(Case::writeFailed);
    }
    return temporary;
}

void SMBPreferencesStore::commitConfiguration(const std::string& bytes,
                                              const SMBPreferencesSnapshot& expected) {
    const std::string temporary = writeTemporaryFile(bytes, userURL_);
    // Removes the temporary file on every way out. After a successful rename the name is gone and
    // the unlink simply fails. It holds a reference, so the string must be declared before it.
    struct Unlink {
        const std::string& path;
        ~Unlink() { fileSyscalls().unlink(path.c_str()); }
    } unlinkTemporary{temporary};

    Bytes user, global;
    // Compared after the slow write and sync, which leaves little time between the check and the
    // rename.
    if (currentFingerprint(user, global) != expected.fingerprint) fail(Case::conflict);
    if (fileSyscalls().rename(temporary.c_str(), userURL_.c_str()) != 0) fail(Case::writeFailed);
}

// Compares whole contents, with a missing file equal only to a missing file.
bool SMBPreferencesStore::filesStillMatch(const Bytes& expectedUser, const Bytes& expectedGlobal) {
    if (readConfiguration(userURL_, false) != expectedUser) return false;
    return readConfiguration(globalURL_, true) == expectedGlobal;
}

void SMBPreferencesStore::restoreConfiguration(const Bytes& original, const Bytes& expectedUser,
                                               const Bytes& expectedGlobal) {
    // This first check guards the removal below, which needs no temporary file. The second one
    // repeats it because writing that file took time.
    if (!filesStillMatch(expectedUser, expectedGlobal)) fail(Case::conflict);
    if (!original) {
        if (fileSyscalls().unlink(userURL_.c_str()) != 0) fail(Case::writeFailed);
        return;
    }
    const std::string temporary = writeTemporaryFile(*original, userURL_);
    struct Unlink {
        const std::string& path;
        ~Unlink() { fileSyscalls().unlink(path.c_str()); }
    } unlinkTemporary{temporary};
    if (!filesStillMatch(expectedUser, expectedGlobal)) fail(Case::conflict);
    if (fileSyscalls().rename(temporary.c_str(), userURL_.c_str()) != 0) fail(Case::writeFailed);
}

// ---- the backup record ---------------------------------------------------------------------

std::string SMBPreferencesStore::encodeBackupRecord(const BackupRecord& record) {
    // Written by hand: the key order is part of the format, and every value comes from an
    // alphabet that needs no escaping (Base64, choice texts, hexadecimal digits).
    std::string out = "{";
    // The key is left out when there was no file, while an empty file is written as "". Decoding
    // keeps the two apart, so a restore knows whether to remove the file or empty it.
    if (record.original) out += "\"original\":\"" + base64Encoded(*record.original) + "\",";
    out += "\"before\":" + encodeSMBPreferences(record.before);
    out += ",\"applied\":" + encodeSMBPreferences(record.applied);
    if (record.resultFingerprint) {
        out += ",\"resultFingerprint\":" + json::Json(*record.resultFingerprint).dump();
    }
    out += "}";
    return out;
}

SMBPreferencesStore::BackupRecord SMBPreferencesStore::decodeBackupRecord(std::string_view bytes) {
    const json::Json document = json::parse(bytes);
    const json::Json& object = json::requireObject(document);
    BackupRecord record;
    if (auto original = json::optionalString(object, "original")) {
        record.original = base64Decoded(*original);
        // A failed decode must not pass, because nothing in this field means that the user had no
        // file.
        if (!record.original) {
            throw json::JsonError(
                "The data couldn't be read because the value at original is not valid Base64.");
        }
    }
    record.before = decodeSMBPreferences(json::requireMember(object, "before"), "before");
    record.applied = decodeSMBPreferences(json::requireMember(object, "applied"), "applied");
    // Without this key a pending record is never taken for a finished change in
    // restorePreviousNow.
    record.resultFingerprint = json::optionalString(object, "resultFingerprint");
    return record;
}

std::optional<SMBPreferencesStore::BackupRecord> SMBPreferencesStore::readBackupRecord(
    const std::string& path) {
    Bytes bytes = readConfiguration(path, false);
    if (!bytes) return std::nullopt;
    return decodeBackupRecord(*bytes);
}

// Publishes the record under the ".pending" name and returns that path; applyNow later renames or
// removes it. The existing record at backupPath stays untouched until then.
std::string SMBPreferencesStore::writeBackup(const BackupRecord& record,
                                             const std::string& backupPath) {
    createFolders(AtomicWrite::folderOf(backupPath));
    verifyParentFolder(backupPath);
    readConfiguration(backupPath, false);  // an existing record must be a safe regular file

    const std::string temporary = writeTemporaryFile(encodeBackupRecord(record), backupPath);
    const std::string pending = backupPath + ".pending";
    try {
        // applyNow has just cleared a stale pending record, so one found here belongs to another
        // change.
        if (readConfiguration(pending, false)) fail(Case::conflict);
    } catch (...) {
        fileSyscalls().unlink(temporary.c_str());
        throw;
    }
    // link fails if the name exists, where rename would replace it, so two changes cannot both
    // publish a record.
    if (fileSyscalls().link(temporary.c_str(), pending.c_str()) != 0) {
        // Only an existing name means that another change published its record meanwhile;
        // a file system without hard links must not read as a change forever.
        const int error = errno;
        fileSyscalls().unlink(temporary.c_str());
        fail(error == EEXIST ? Case::conflict : Case::backupFailed);
    }
    // Both names refer to the same file, so removing the temporary one leaves the pending record
    // intact.
    fileSyscalls().unlink(temporary.c_str());
    return pending;
}

void SMBPreferencesStore::discardStalePendingBackup(const std::string& backupPath,
                                                    const Bytes& currentUser) {
    const std::string pending = backupPath + ".pending";
    struct stat status {};
    // A missing folder means there is no record yet. Without this return, reading the record would
    // fail on its parent folder.
    if (lstatPath(AtomicWrite::folderOf(pending), &status) != 0 && errno == ENOENT) return;
    const std::optional<BackupRecord> record = readBackupRecord(pending);
    if (!record) return;
    // If the user's file still equals the recorded original, the interrupted change left no trace
    // and its record can go. Otherwise the record may be needed for a restore, so it is kept and
    // the new change stops.
    if (record->original != currentUser) fail(Case::conflict);
    if (fileSyscalls().unlink(pending.c_str()) != 0) fail(Case::backupFailed);
}

// ---- the operations ------------------------------------------------------------------------

SMBPreferencesSnapshot SMBPreferencesStore::applyNow(const SMBPreferences& preferences,
                                                     const SMBPreferencesSnapshot& expected) {
    Bytes user, global;
    if (currentFingerprint(user, global) != expected.fingerprint) fail(Case::conflict);
    conflictOrBackupFailed([&] { discardStalePendingBackup(backupURL_, user); });

    const SMBConfigurationDocument document = documentOf(user);
    const std::string newBytes = document.edited(preferences);
    // An edit that changes nothing returns before any record is written, so the last real change
    // can still be undone. A missing file goes on, because it still has to be created.
    if (user && newBytes == *user) return loadNow(expected.server);

    // The last field is the digest of the user's file alone, not the joined pair, and
    // restorePreviousNow compares it in that form.
    const BackupRecord record{user, expected.account, preferences, sha256HexText(newBytes)};
    const std::string pending =
        conflictOrBackupFailed([&] { return writeBackup(record, backupURL_); });

    try {
        commitConfiguration(newBytes, expected);
    } catch (...) {
        // The commit failed, so the record describes a change that did not happen; the earlier
        // backup is still in place.
        fileSyscalls().unlink(pending.c_str());
        throw;
    }

    // This replaces the previous record, so one step of undo is kept.
    if (fileSyscalls().rename(pending.c_str(), backupURL_.c_str()) == 0) {
        return loadNow(expected.server);
    }
    // The new configuration is in place without its record: put the old one back, unless
    // someone changed the files meanwhile; then the pending record stays for a restore.
    conflictOrBackupFailed([&] { restoreConfiguration(user, newBytes, global); });
    // Runs only after the old contents are back; a failed restore throws above and leaves the
    // pending record.
    fileSyscalls().unlink(pending.c_str());
    fail(Case::backupFailed);
}

SMBPreferencesSnapshot SMBPreferencesStore::restorePreviousNow(
    const SMBPreferencesSnapshot& expected) {
    Bytes user, global;
    if (currentFingerprint(user, global) != expected.fingerprint) fail(Case::conflict);

    // A pending record is looked at first, since it belongs to a newer change than the one at
    // backupURL_.
    const std::string pending = pendingURL();
    std::optional<BackupRecord> record = readBackupRecord(pending);
    bool fromPending = false;
    if (record) {
        if (record->resultFingerprint && *record->resultFingerprint == fingerprint(user)) {
            // The interrupted change reached the user's file: its record is the last change.
            fromPending = true;
        } else {
            // The file still holds the original, so the interrupted change never arrived and its
            // record is dropped. If the file matches neither state, the record stays on disk but
            // is not used.
            if (record->original == user) {
                // Read again right before the removal, in case the file changed since the
                // fingerprint check.
                if (readConfiguration(userURL_, false) != user) fail(Case::conflict);
                if (fileSyscalls().unlink(pending.c_str()) != 0) fail(Case::backupFailed);
            }
            record.reset();
        }
    }
    if (!record) {
        record = readBackupRecord(backupURL_);
        if (!record) fail(Case::noPreviousSettings);
    }

    const SMBConfigurationDocument document = documentOf(user);
    // Starts from the current values, so a preference the last change did not alter keeps its
    // setting.
    SMBPreferences target = expected.account;
    auto setBack = [&](std::string_view key, SMBPreferenceChoice SMBPreferences::*field) {
        // With before {system, enabled} and applied {enabled, enabled}, only multichannel is set
        // back, to system. A second restore then finds system where the record expects enabled and
        // ends in a conflict.
        if (record->before.*field == record->applied.*field) return;
        if (document.value(key, "default") != record->applied.*field) fail(Case::conflict);
        target.*field = record->before.*field;
    };
    setBack(kMultichannelKey, &SMBPreferences::multichannel);
    setBack(kPreferWiredKey, &SMBPreferences::preferWired);

    // Edits the current text instead of writing back the recorded original, so the restore starts
    // from what the file holds now.
    commitConfiguration(document.edited(target), expected);
    // Removed only after the commit, so a failed commit leaves the record for another attempt.
    if (fromPending) fileSyscalls().unlink(pending.c_str());
    return loadNow(expected.server);
}

}  // namespace drivlet
