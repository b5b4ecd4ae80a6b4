/*
 * Keeps the library of shares and groups in one file and the shares' passwords in the keyring, and
 * changes both together. Each change starts from the current document, checks the altered copy in
 * full and only then touches the keyring and, last, the file; when the file cannot be written,
 * keyring changes already made are taken back. The last document read or written is cached with a
 * digest of its bytes and, where possible, a file stamp, so unchanged files need no new decoding.
 * Access to the document must happen inside an operation on the repository's queue.
 */
#include "library/library_repository.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "base/atomic_write.hpp"
#include "base/json.hpp"
#include "base/posix_error.hpp"
#include "base/text.hpp"
#include "library/file_library_store.hpp"
#include "library/library_document_codec.hpp"
#include "library/library_validation.hpp"
#include "library/pondrix_error.hpp"
#include "library/share_credential_scope.hpp"
#include "platform/places/app_paths.hpp"

namespace drivlet {

namespace {

// clang-format off
constexpr const char* restoreFailed = "Library save failed and the keyring change could not be restored. Review the saved password before retrying.";
constexpr const char* importPartlyRestored = "Import failed and some keyring changes could not be restored. Review saved passwords before retrying.";
// clang-format on

[[noreturn]] void fail(const char* message) {
    throw PondrixError::message(message);
}

// Trimming serves the test only and the name is kept as given: "   " is refused, while " Work "
// passes with its spaces. Whether the name is already taken is for the caller to check.
void requireGroupName(const std::string& name) {
    if (text::trimmed(name).empty() || text::containsControlCharacters(name)) {
        fail("Group name is required and cannot contain control characters.");
    }
}

// The index stays valid while shares are only appended or overwritten in place; erasing one shifts
// those behind it.
std::optional<std::size_t> indexOfShare(const LibraryDocument& document, const Uuid& id) {
    for (std::size_t i = 0; i < document.shares.size(); ++i) {
        if (document.shares[i].id == id) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> indexOfGroup(const LibraryDocument& document, const Uuid& id) {
    for (std::size_t i = 0; i < document.groups.size(); ++i) {
        if (document.groups[i].id == id) return i;
    }
    return std::nullopt;
}

// Takes out every occurrence, and does nothing when the share is not a member.
void removeMember(ShareGroup& group, const Uuid& id) {
    std::erase(group.memberIDs, id);
}

}  // namespace

// The file store is built from the address only when no store is passed in. The path falls back to
// the address as given when it is not a local one, so error messages can still name the library.
LibraryRepository::LibraryRepository(const std::string& libraryURL,
                                     std::shared_ptr<CredentialStore> credentials,
                                     std::shared_ptr<LibraryFileStore> storage)
    : storage_(storage ? std::move(storage) : std::make_shared<FileLibraryStore>(libraryURL)),
      credentials_(std::move(credentials)),
      libraryPath_(AtomicWrite::localPath(libraryURL).value_or(libraryURL)) {}

std::string LibraryRepository::defaultLibraryURL() {
    return app_paths::dataFile("library.json");
}

// A call from outside the queue is a programming error, hence a logic_error and not a message
// meant for the user.
void LibraryRepository::requireOperation() const {
    if (!queue_.isCurrent()) {
        throw std::logic_error("LibraryRepository: called outside a repository operation");
    }
}

// Puts the keyring back to an earlier state, where no previous password means that there was no
// entry, so the entry is removed. Failure is reported as false and never thrown, because this runs
// inside catch blocks and in the import's undo loop, where one failed entry must not stop the
// rest.
bool LibraryRepository::restorePassword(const Uuid& id,
                                        const std::optional<SecretString>& previous) noexcept {
    try {
        if (previous) {
            credentials_->save(*previous, id);
        } else {
            credentials_->remove(id);
        }
        return true;
    } catch (...) {
        return false;
    }
}

// MARK: operations

LibraryDocument LibraryRepository::load(std::stop_token stop) {
    auto body = [this] { return currentDocument(); };
    return run(body, stop, false);
}

LibraryDocument LibraryRepository::saveShare(const Share& share,
                                             const std::optional<SecretString>& password,
                                             const std::optional<std::set<Uuid>>& groupIDs,
                                             const std::optional<std::string>& newGroupName,
                                             std::stop_token stop) {
    return perform([&] { return saveShareBody(share, password, groupIDs, newGroupName); },
                   std::move(stop));
}

LibraryDocument LibraryRepository::saveGroup(const ShareGroup& group, std::stop_token stop) {
    return perform([&] { return saveGroupBody(group); }, std::move(stop));
}

LibraryDocument LibraryRepository::addShareToGroup(const Uuid& shareID, const Uuid& groupID,
                                                   std::stop_token stop) {
    return perform([&] { return addShareToGroupBody(shareID, groupID); }, std::move(stop));
}

LibraryDocument LibraryRepository::deleteShare(const Uuid& id, std::stop_token stop) {
    return perform([&] { return deleteShareBody(id); }, std::move(stop));
}

LibraryDocument LibraryRepository::deleteGroup(const Uuid& id, std::stop_token stop) {
    return perform([&] { return deleteGroupBody(id); }, std::move(stop));
}

std::set<Uuid> LibraryRepository::passwordIDs(std::stop_token stop) {
    auto body = [&] { return passwordIDsBody(); };
    return run(body, stop, false);
}

// Looks at the keyring without requiring an operation, so a change may run meanwhile. The two
// counters let passwordIDs find out later whether the result can still be used.
LibraryRepository::SavedPasswordListing LibraryRepository::listSavedPasswords() {
    SavedPasswordListing listing;
    // A change that had ended before the look is in it. Read in this order, equal counts mean
    // that no change ran when the look began.
    listing.changesEnded = changesEnded_;
    listing.changesBegun = changesBegun_;
    try {
        listing.accounts = credentials_->savedAccounts();
    } catch (...) {
        // Kept for later, since the listing may turn out not to be needed: the library may be
        // empty, or a change may have made the listing stale.
        listing.failure = std::current_exception();
    }
    return listing;
}

std::set<Uuid> LibraryRepository::passwordIDs(const SavedPasswordListing& listing,
                                              std::stop_token stop) {
    auto body = [&] {
        const std::vector<Uuid> shareIDs = currentShareIDs();
        // An empty library is answered without the keyring, even when the listing failed.
        if (shareIDs.empty()) return std::set<Uuid>{};
        // The listing counts only if no change ran when the look began and none has begun since.
        // With 5 begun and 4 ended, one was still running; with 5 and 5 in the listing but 6 begun
        // by now, one came later. In both cases the keyring is asked again.
        if (listing.changesBegun != listing.changesEnded || changesBegun_ != listing.changesBegun) {
            return credentials_->sharesWithPasswords(shareIDs);
        }
        // Comes after the test for staleness, so a failed look that a change has overtaken is
        // repeated instead of reported.
        if (listing.failure) std::rethrow_exception(listing.failure);
        return credentials_->sharesWithPasswords(shareIDs, listing.accounts);
    };
    return run(body, stop, false);
}

// MARK: building blocks

std::optional<LibraryFileStamp> LibraryRepository::fileStamp() {
    return queue_.sync([this] { return storage_->stamp(); });
}

// Answers in the cheapest way that is still correct: by an equal stamp without reading, by an
// equal digest without decoding, or else by decoding and validating. The caller gets its own copy
// and can alter it without touching the cache, which matters when a change fails half way.
LibraryDocument LibraryRepository::currentDocument() {
    requireOperation();
    const std::optional<LibraryFileStamp> before = storage_->stamp();
    if (loaded_ && loaded_->stamp && before && loaded_->stamp->sameFileState(*before)) {
        return loaded_->document;
    }
    std::optional<std::string> bytes;
    try {
        bytes = storage_->read();
    } catch (const PosixError& unreadable) {
        // "Permission denied." alone does not tell the user which file to mend.
        throw PondrixError::message("The library file " + libraryPath_ + " could not be read. " +
                                    unreadable.description());
    }
    if (!bytes) {
        // A missing file is an empty library and no error. The cached document belonged to a file
        // that is gone.
        loaded_.reset();
        return LibraryDocument{};
    }
    const Sha256Digest digest = sha256(*bytes);
    // Only a settled stamp that stayed the same while the bytes were read vouches for them.
    std::optional<LibraryFileStamp> after = storage_->stamp();
    // Resetting the stamp does not reject the bytes, it only makes the next call read them again.
    // If the modification time was 100 before the read and 105 after it, the bytes may belong to
    // either state.
    if (!before || !after || !before->settled || !before->sameFileState(*after)) after.reset();
    // This is the usual path after a write, which caches a digest but no stamp. The first call
    // afterwards reads the file, finds the digest equal and adopts the stamp if it is settled;
    // from then on equal stamps save the read as well.
    if (loaded_ && loaded_->digest == digest) {
        loaded_->stamp = after;
        return loaded_->document;
    }
    LibraryDocument document;
    try {
        document = LibraryDocumentCodec::decode(*bytes);
    } catch (const json::JsonError& unreadable) {
        // The codec says what is wrong inside the file; the user needs to know which file.
        throw PondrixError::message("The library file " + libraryPath_ + " could not be read. " +
                                    unreadable.description());
    }
    // Runs before the cache is filled, so an invalid file is never cached. The older entry stays,
    // but its stamp and digest do not match this file, so the next call reports the error again.
    LibraryValidation::validate(document);
    loaded_ = Loaded{after, digest, document};
    return document;
}

std::optional<SecretString> LibraryRepository::currentPassword(const Uuid& id) {
    requireOperation();
    return credentials_->password(id);
}

bool LibraryRepository::hasSavedPassword(const Uuid& id) {
    requireOperation();
    return credentials_->hasPassword(id);
}

// For callers that have not validated their result: assembles a document from the parts, checks it
// as a whole and writes it. The version is carried over from the document the caller started with.
void LibraryRepository::persist(int version, const std::vector<Share>& shares,
                                const std::vector<ShareGroup>& groups) {
    requireOperation();
    LibraryDocument document(shares, groups);
    document.version = version;
    LibraryValidation::validate(document);
    writeValidated(document);
}

// The document must have been validated by the caller, as nothing is checked here except what
// encoding itself refuses, such as a version other than 4. Encoding comes first, so such a refusal
// leaves the file untouched. The cache is replaced only after the write has returned.
void LibraryRepository::writeValidated(const LibraryDocument& document) {
    const std::string bytes = LibraryDocumentCodec::encode(document);
    storage_->writeEncoded(bytes, document.version);
    // The file was just written, so its stamp is not settled: the next operation reads the
    // bytes again and finds them unchanged by their digest.
    loaded_ = Loaded{std::nullopt, sha256(bytes), document};
}

// MARK: bodies

LibraryDocument LibraryRepository::saveShareBody(const Share& share,
                                                 const std::optional<SecretString>& givenPassword,
                                                 const std::optional<std::set<Uuid>>& groupIDs,
                                                 const std::optional<std::string>& newGroupName) {
    // Everything that can be refused is checked on this copy before the keyring is touched. The
    // keyring then changes before the file, because a password can be put back if the file fails.
    LibraryDocument document = currentDocument();
    const std::optional<std::size_t> existingIndex = indexOfShare(document, share.id);
    // A copy, because the entry in the document is overwritten below while the old account type is
    // still needed for the keyring step.
    const std::optional<Share> saved =
        existingIndex ? std::optional<Share>(document.shares[*existingIndex]) : std::nullopt;
    // An empty password counts as none given: editing a share with an empty field keeps the stored
    // password, and a new share that is not a guest share is refused.
    const SecretString* password =
        givenPassword && !givenPassword->empty() ? &*givenPassword : nullptr;
    const bool guest = share.connectAs == ShareConnectAs::guest;

    if (guest && password != nullptr) fail("Guest shares do not use a password.");
    if (!guest && !saved && password == nullptr) fail("A new share needs a password.");
    // Without a new password the stored one stays in use, so it must still fit. Otherwise a
    // password entered for one server or account would be used for another.
    if (!guest && saved && password == nullptr && !ShareCredentialScope::matches(share, *saved)) {
        fail("Enter a new password after changing the server or account.");
    }

    // No set given means that memberships stay as they are; an empty set means that the share
    // leaves all its existing groups.
    std::set<Uuid> targets = groupIDs ? *groupIDs : document.groupIDs(share.id);
    {
        std::unordered_set<Uuid> known;
        known.reserve(document.groups.size());
        for (const ShareGroup& group : document.groups) known.insert(group.id);
        for (const Uuid& id : targets) {
            // Without this check an unknown group would be passed over silently, since the loop
            // that updates memberships visits existing groups only.
            if (!known.contains(id)) fail("A selected group no longer exists.");
        }
    }
    if (newGroupName) {
        requireGroupName(*newGroupName);
        const std::string key = LibraryValidation::normalized(*newGroupName);
        for (const ShareGroup& group : document.groups) {
            if (LibraryValidation::normalized(group.name) == key) {
                fail("A group with this name already exists.");
            }
        }
        ShareGroup group{Uuid::random(), *newGroupName, {share.id}};
        // The new group must be among the targets, or the membership loop below would take the
        // share out of it again.
        targets.insert(group.id);
        document.groups.push_back(std::move(group));
    }

    // The saved shares' name keys serve both checks below, so each name is folded once.
    LibraryValidation::ShareKeys keys(document.shares.size());
    auto [nameKey, pathKey] =
        LibraryValidation::validate(share, std::span<const Share>(document.shares), keys, false);

    // Taken before the share is appended, so it is the share's position in both cases: with three
    // saved shares a new one gets 3, and an edited one keeps its own. The keys are replaced at
    // this same position to stay in step with the shares.
    const std::size_t index = existingIndex.value_or(document.shares.size());
    if (existingIndex) {
        document.shares[*existingIndex] = share;
    } else {
        document.shares.push_back(share);
    }
    keys.replace(index, std::move(nameKey), std::move(pathKey));
    // Brings memberships in line with the targets. For a share in A and B with targets B and C, it
    // leaves A, keeps its place in B and is appended to C.
    for (ShareGroup& group : document.groups) {
        if (!targets.contains(group.id)) {
            removeMember(group, share.id);
        } else if (std::find(group.memberIDs.begin(), group.memberIDs.end(), share.id) ==
                   group.memberIDs.end()) {
            group.memberIDs.push_back(share.id);
        }
    }
    LibraryValidation::validate(document, keys);

    // An empty previous password means that undoing removes the entry. The flag tells the file
    // step below whether there is anything to undo.
    std::optional<SecretString> previous;
    bool keychainChanged = false;
    if (guest) {
        // Only a share last saved with a registered user has a password to remove. New guest
        // shares and edits of guest shares leave the keyring alone.
        if (saved && saved->connectAs == ShareConnectAs::registeredUser) {
            try {
                previous = credentials_->password(share.id);
                keychainChanged = true;
                credentials_->remove(share.id);
            } catch (...) {
                fail("Could not remove the saved password from the keyring. Share was not saved.");
            }
        }
    } else if (password != nullptr) {
        // The old password has to be read before it is overwritten. A new share has none, so
        // undoing its save removes the entry.
        if (saved) {
            try {
                previous = credentials_->password(share.id);
            } catch (...) {
                fail("Could not read the existing password from the keyring. Share was not saved.");
            }
        }
        keychainChanged = true;
        try {
            credentials_->saveLabelled(*password, share.id, credentialLabel(share));
        } catch (...) {
            // A failed save may still have changed the entry, so it is restored here too.
            if (!restorePassword(share.id, previous)) fail(restoreFailed);
            fail("Share was not saved. Any attempted keyring change was restored.");
        }
    }

    try {
        // Validated in full just above; persisting validates nothing new.
        writeValidated(document);
    } catch (...) {
        // With the keyring unchanged, for example after an edit without a new password, the
        // original error reaches the caller as it is.
        if (!keychainChanged) throw;
        if (!restorePassword(share.id, previous)) fail(restoreFailed);
        fail("Share was not saved. Any attempted keyring change was restored.");
    }
    return document;
}

LibraryDocument LibraryRepository::saveGroupBody(const ShareGroup& group) {
    LibraryDocument document = currentDocument();
    requireGroupName(group.name);
    const std::string key = LibraryValidation::normalized(group.name);
    for (const ShareGroup& other : document.groups) {
        // The group itself is left out of the comparison, so it can be saved again under its own
        // name.
        if (other.id != group.id && LibraryValidation::normalized(other.name) == key) {
            fail("A group with this name already exists.");
        }
    }
    std::unordered_set<Uuid> shareIDs;
    shareIDs.reserve(document.shares.size());
    for (const Share& share : document.shares) shareIDs.insert(share.id);
    std::unordered_set<Uuid> seen;
    seen.reserve(group.memberIDs.size());
    for (const Uuid& member : group.memberIDs) {
        // The insertion fails on a repeated member: with A, B, A the third entry is refused.
        if (!shareIDs.contains(member) || !seen.insert(member).second) {
            fail("Group members must be unique saved shares.");
        }
    }
    // A known group is replaced whole, members included, and keeps its position; an unknown one is
    // appended.
    if (const auto index = indexOfGroup(document, group.id)) {
        document.groups[*index] = group;
    } else {
        document.groups.push_back(group);
    }
    persist(document.version, document.shares, document.groups);
    return document;
}

LibraryDocument LibraryRepository::addShareToGroupBody(const Uuid& shareID, const Uuid& groupID) {
    LibraryDocument document = currentDocument();
    if (!indexOfShare(document, shareID)) fail("Share no longer exists.");
    const auto index = indexOfGroup(document, groupID);
    if (!index) fail("Group no longer exists.");
    std::vector<Uuid>& members = document.groups[*index].memberIDs;
    // The share is already a member, so the file is not written again.
    if (std::find(members.begin(), members.end(), shareID) != members.end()) return document;
    members.push_back(shareID);
    persist(document.version, document.shares, document.groups);
    return document;
}

LibraryDocument LibraryRepository::deleteShareBody(const Uuid& id) {
    LibraryDocument document = currentDocument();
    if (!indexOfShare(document, id)) fail("Share no longer exists.");
    std::erase_if(document.shares, [&](const Share& share) { return share.id == id; });
    // Memberships go along with the share, so no group refers to a share that is gone. A group
    // that loses its last member stays.
    for (ShareGroup& group : document.groups) removeMember(group, id);
    LibraryValidation::validate(document);

    // Read outside the try block: if the old password cannot be read, the error leaves before
    // anything has changed and there is nothing to undo.
    const std::optional<SecretString> previous = credentials_->password(id);
    try {
        credentials_->remove(id);
        writeValidated(document);
    } catch (...) {
        if (!restorePassword(id, previous)) fail(restoreFailed);
        // Once the password is back, the caller gets the original error, whether it came from the
        // keyring or the file.
        throw;
    }
    return document;
}

LibraryDocument LibraryRepository::deleteGroupBody(const Uuid& id) {
    LibraryDocument document = currentDocument();
    // Erasing an unknown group would do nothing and still rewrite the file, so its absence is
    // reported first.
    if (!indexOfGroup(document, id)) fail("Group no longer exists.");
    std::erase_if(document.groups, [&](const ShareGroup& group) { return group.id == id; });
    persist(document.version, document.shares, document.groups);
    return document;
}

std::set<Uuid> LibraryRepository::passwordIDsBody() {
    return credentials_->sharesWithPasswords(currentShareIDs());
}

std::vector<Uuid> LibraryRepository::currentShareIDs() {
    const LibraryDocument document = currentDocument();
    std::vector<Uuid> shareIDs;
    shareIDs.reserve(document.shares.size());
    for (const Share& share : document.shares) shareIDs.push_back(share.id);
    return shareIDs;
}

// Replaces the whole library with the given shares and groups, so the caller passes complete lists
// and not just the additions. Validation and the reading of old passwords come first, as a failure
// there needs no undoing.
void LibraryRepository::commitImport(int version, const std::vector<Share>& shares,
                                     const std::vector<ShareGroup>& groups,
                                     const std::vector<std::pair<Uuid, SecretString>>& writes,
                                     const std::vector<Uuid>& deletions,
                                     const std::set<Uuid>& existingShareIDs) {
    requireOperation();
    LibraryDocument document(shares, groups);
    document.version = version;
    LibraryValidation::validate(document);

    std::vector<Uuid> touched;
    touched.reserve(writes.size() + deletions.size());
    for (const auto& write : writes) touched.push_back(write.first);
    touched.insert(touched.end(), deletions.begin(), deletions.end());

    // The first snapshot of an identifier is the state before the import.
    std::map<Uuid, std::optional<SecretString>> snapshot;
    for (const Uuid& id : touched) {
        // Shares new to the library get no snapshot, and undoing therefore removes their entries.
        if (!existingShareIDs.contains(id)) continue;
        try {
            auto password = credentials_->password(id);
            snapshot.try_emplace(id, std::move(password));
        } catch (...) {
            fail("Could not read an existing password from the keyring. Import was not applied.");
        }
    }

    // Each written password is labelled with its share.
    std::unordered_map<Uuid, const Share*> sharesByID;
    if (!writes.empty()) {
        sharesByID.reserve(shares.size());
        // The pointers refer to the caller's list, which outlives this map.
        for (const Share& share : shares) sharesByID.try_emplace(share.id, &share);
    }

    // An identifier is recorded before its call, so a call that failed half way is undone too.
    std::vector<Uuid> changed;
    // Room for all deletions and writes together, so recording an identifier never has to allocate
    // between keyring calls.
    changed.reserve(touched.size());
    try {
        // Deletions run before writes, so an identifier in both lists ends up with its new
        // password.
        for (const Uuid& id : deletions) {
            changed.push_back(id);
            credentials_->remove(id);
        }
        for (const auto& write : writes) {
            const Uuid& id = write.first;
            const SecretString& password = write.second;
            changed.push_back(id);
            const auto share = sharesByID.find(id);
            if (share != sharesByID.end()) {
                credentials_->saveLabelled(password, id, credentialLabel(*share->second));
            } else {
                credentials_->save(password, id);
            }
        }
        // Validated in full at the start of this call.
        writeValidated(document);
        // Success leaves here; everything after the catch block is the undoing of a failed import.
        return;
    } catch (...) {
    }

    bool allRestored = true;
    for (auto it = changed.rbegin(); it != changed.rend(); ++it) {
        const auto previous = snapshot.find(*it);
        // A missing snapshot and a snapshot without a password lead to the same result: the entry
        // is removed.
        const std::optional<SecretString> password =
            previous != snapshot.end() ? previous->second : std::nullopt;
        // The restore stands before the && so that it runs even after an earlier failure. If the
        // second of three fails, the third is still restored and the result stays false.
        allRestored = restorePassword(*it, password) && allRestored;
    }
    if (!allRestored) {
        fail(importPartlyRestored);
    }
    fail("Import failed. Any attempted keyring changes were restored.");
}

}  // namespace drivlet
