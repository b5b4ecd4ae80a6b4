#pragma once
// The single owner of the saved library: the library file and the share passwords. Every
// operation starts from the file as it is now, applies one change, validates the whole library,
// changes passwords where needed (Keychain first, file second) and writes the file; when the
// write fails after a password change, the password change is undone first. Operations run one
// at a time on the repository's own queue, and one that has started always runs to its end.
//
// Operations of repositories in other processes over the same file take turns with these through
// the file store's update lock.
//
// The document last read or written is kept with the digest of its bytes: the file is read
// again only when its stamp shows a change (or cannot vouch for it), and decoded again only
// when the bytes read differ.

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/secret_string.hpp"
#include "base/serial_queue.hpp"
#include "base/sha256.hpp"
#include "base/uuid.hpp"
#include "library/credential_store.hpp"
#include "library/library_document.hpp"
#include "library/library_file_store.hpp"

namespace drivlet {

class LibraryRepository {
  public:
    // Uses a FileLibraryStore over `libraryURL` when no file store is given.
    LibraryRepository(const std::string& libraryURL, std::shared_ptr<CredentialStore> credentials,
                      std::shared_ptr<LibraryFileStore> storage = nullptr);

    // "library.json" in the data folder below the user's home folder.
    static std::string defaultLibraryURL();

    // Each operation blocks the caller until it has run. A stop request that arrives before
    // the operation starts cancels it (CancellationError); once started it runs to its end.
    LibraryDocument load(std::stop_token stop = {});
    LibraryDocument saveShare(const Share& share, const std::optional<SecretString>& password,
                              const std::optional<std::set<Uuid>>& groupIDs,
                              const std::optional<std::string>& newGroupName,
                              std::stop_token stop = {});
    LibraryDocument saveGroup(const ShareGroup& group, std::stop_token stop = {});
    LibraryDocument addShareToGroup(const Uuid& shareID, const Uuid& groupID,
                                    std::stop_token stop = {});
    LibraryDocument deleteShare(const Uuid& id, std::stop_token stop = {});
    LibraryDocument deleteGroup(const Uuid& id, std::stop_token stop = {});
    std::set<Uuid> passwordIDs(std::stop_token stop = {});

    // The credential store's look at every saved password (CredentialStore::savedAccounts),
    // taken ahead of the operation that matches it against the library, with the count of
    // operations that may change passwords begun and ended when it was taken.
    struct SavedPasswordListing {
        std::uint64_t changesBegun = 0;
        std::uint64_t changesEnded = 0;
        std::optional<std::set<std::string>> accounts;
        std::exception_ptr failure;
    };
    // Takes the listing at once on the caller's thread, beside any operation that runs now.
    SavedPasswordListing listSavedPasswords();
    // passwordIDs answered from the listing, unless an operation that may change passwords ran
    // while it was taken or has begun since: then the operation asks the store again.
    std::set<Uuid> passwordIDs(const SavedPasswordListing& listing, std::stop_token stop = {});

    // Runs `body` as one operation of the repository (as the export and the import apply do).
    // Inside it, currentDocument, currentPassword, hasSavedPassword, commitImport and persist
    // may be called; other operations may not. The file store's update lock is held
    // throughout, so that another process's repository on the same file waits for the
    // operation to end instead of writing over it. It counts as an operation that may change
    // passwords.
    template <class F>
    auto perform(F body, std::stop_token stop = {}) -> std::invoke_result_t<F&> {
        return run(body, stop, true);
    }

    // Inside an operation only: the library as on disk now (version 4; empty when no file).
    // A file that cannot be read is named by its path in the error, with the reason.
    LibraryDocument currentDocument();

    // The library file's stamp as its store sees it now, taken between operations (none when
    // the store cannot tell). Never throws.
    std::optional<LibraryFileStamp> fileStamp();

    // Inside an operation only: the saved password of a share, none when it has none.
    std::optional<SecretString> currentPassword(const Uuid& id);

    // Inside an operation only: whether a password is saved for the share, without reading
    // it. The credential store's errors are passed on.
    bool hasSavedPassword(const Uuid& id);

    // Inside an operation only: password writes and deletions plus the file write as one unit,
    // rolled back in reverse order when any step fails.
    void commitImport(int version, const std::vector<Share>& shares,
                      const std::vector<ShareGroup>& groups,
                      const std::vector<std::pair<Uuid, SecretString>>& passwordWrites,
                      const std::vector<Uuid>& passwordDeletions,
                      const std::set<Uuid>& existingShareIDs);

    // Inside an operation only: validates, encodes and writes the library file.
    void persist(int version, const std::vector<Share>& shares,
                 const std::vector<ShareGroup>& groups);

  private:
    // Counts a running operation that may change passwords from its start to its end.
    class PasswordChange {
      public:
        explicit PasswordChange(LibraryRepository& repository) : repository_(repository) {
            ++repository_.changesBegun_;
        }
        PasswordChange(const PasswordChange&) = delete;
        PasswordChange& operator=(const PasswordChange&) = delete;
        ~PasswordChange() { ++repository_.changesEnded_; }

      private:
        LibraryRepository& repository_;
    };

    template <class F>
    auto run(F& body, std::stop_token& stop, bool changesPasswords) -> std::invoke_result_t<F&> {
        return queue_.sync([&]() -> std::invoke_result_t<F&> {
            if (stop.stop_requested()) throw CancellationError();
            const std::optional<FileLock> held = storage_->lockForUpdate();
            std::optional<PasswordChange> change;
            if (changesPasswords) change.emplace(*this);
            return body();
        });
    }

    void requireOperation() const;
    // persist for a document that was validated in full during this operation.
    void writeValidated(const LibraryDocument& document);
    // Sets the previous password again, or deletes the item when there was none; false when
    // that failed.
    bool restorePassword(const Uuid& id, const std::optional<SecretString>& previous) noexcept;

    LibraryDocument saveShareBody(const Share& share, const std::optional<SecretString>& password,
                                  const std::optional<std::set<Uuid>>& groupIDs,
                                  const std::optional<std::string>& newGroupName);
    LibraryDocument saveGroupBody(const ShareGroup& group);
    LibraryDocument addShareToGroupBody(const Uuid& shareID, const Uuid& groupID);
    LibraryDocument deleteShareBody(const Uuid& id);
    LibraryDocument deleteGroupBody(const Uuid& id);
    std::set<Uuid> passwordIDsBody();
    // Inside an operation only: the identifiers of the library's shares, in order.
    std::vector<Uuid> currentShareIDs();

    // The library as last read or written: its bytes' digest, the document they decode to, and
    // the file's stamp when a settled stamp stayed the same across the read.
    struct Loaded {
        std::optional<LibraryFileStamp> stamp;
        Sha256Digest digest;
        LibraryDocument document;
    };

    std::shared_ptr<LibraryFileStore> storage_;
    std::shared_ptr<CredentialStore> credentials_;
    // The library file's path, as its errors name it.
    std::string libraryPath_;
    std::optional<Loaded> loaded_;  // touched only inside operations
    // Operations that may change passwords, begun and ended.
    std::atomic<std::uint64_t> changesBegun_ = 0;
    std::atomic<std::uint64_t> changesEnded_ = 0;
    SerialQueue queue_{"library"};  // last: its worker runs only once the stores exist
};

}  // namespace drivlet
