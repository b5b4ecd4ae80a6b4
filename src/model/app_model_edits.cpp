// The library edits: save a share with its password, save or reorder a group, add a share to a
// group, delete a share or a group, and apply a reviewed import. Each runs inside a library
// transaction; on success the model publishes the new library, hands it to the reconnection
// controller and ends the transaction last. A repository failure ends the transaction before
// it is thrown or shown, and the library is not replaced.
//
// The library, the saved-password set and the update flag are read afresh after every wait.

#include <exception>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/text.hpp"
#include "library/pondrix_error.hpp"
#include "model/app_model.hpp"
#include "model/library_transaction.hpp"
#include "transfer/import_apply.hpp"

namespace drivlet {

namespace {

// Runs the edits as tasks that hold the model only weakly: each locks it for a short block, copies
// out what it needs and lets go before it waits. The first block opens the transaction over the
// shares the edit touches, a worker makes the repository call, and a later block publishes the
// returned document as a whole. A reorder ends in the group save, and both deletions share one
// routine that turns failures into a notice, while the other edits let failures reach their
// caller. Password state changes only after the reconnection controller has finished with the new
// library.
bool isGuestShare(const Share& share) {
    return share.connectAs == ShareConnectAs::guest;
}

// A failure to show in the notice: a cancellation of the edit's own task is none.
bool isShownFailure(const std::exception_ptr& failure, const std::stop_token& token) {
    try {
        // Rethrowing is the way to learn the type behind the pointer. The pointer must not be
        // null, which the caller has tested.
        std::rethrow_exception(failure);
    } catch (const CancellationError&) {
        // A cancellation while this task's token is quiet came from somewhere else, so the user
        // hears of it; with the token stopped it is the expected end of the edit.
        return !token.stop_requested();
    } catch (...) {
        return true;
    }
}

}  // namespace

// --- Share ------------------------------------------------------------------------------------

Task<> AppModel::saveShare(Share share, std::optional<SecretString> password,
                           std::optional<std::set<Uuid>> groupIDs,
                           std::optional<std::string> newGroupName) {
    // The task receives a weak pointer, so a save that is waiting does not keep the model alive.
    // The arguments are moved along and no longer depend on the caller.
    return saveShareTask(weak_from_this(), std::move(share), std::move(password),
                         std::move(groupIDs), std::move(newGroupName));
}

// The share's id ties the new version to the stored one. After the commit the saved-password set,
// the password refresh and the share's old error follow in that order, all still inside the
// transaction. The group ids and the new group name go to the repository as given.
Task<> AppModel::saveShareTask(Weak weak, Share share, std::optional<SecretString> password,
                               std::optional<std::set<Uuid>> groupIDs,
                               std::optional<std::string> newGroupName) {
    std::optional<LibraryTransaction> transaction;
    std::shared_ptr<LibraryRepository> repository;
    {
        auto self = weak.lock();
        // Nothing has been written yet, so a model that is gone counts as a cancelled save. After
        // the write the same case simply returns, because the share is already stored.
        if (!self) throw CancellationError();
        // The stored versions too, so that both the old and the new identity are covered.
        std::vector<Share> covered{share};
        // Moving a stored share from host A to host B gives two entries, the B version and the A
        // version. A new share matches no stored id and gives one.
        for (const Share& stored : self->library->shares) {
            if (stored.id == share.id) covered.push_back(stored);
        }
        // No wait lies between reading the stored versions and opening the transaction, so the
        // list cannot have gone stale.
        transaction.emplace(*self, covered);
        repository = self->repository;
    }
    // Guests use no password, so one passed along is dropped here, before savesPassword is worked
    // out and before the worker gets its copy.
    if (isGuestShare(share)) password.reset();
    // A missing and an empty password both count as nothing saved and leave the saved-password set
    // alone below. The repository still receives the optional itself and can tell the two apart.
    const bool savesPassword = password && !password->empty();

    // The lambda owns all it uses, because it runs on a worker while this frame is suspended. The
    // share is copied rather than moved, since its id is needed after the wait.
    auto saving = offload([repository, share, password, groupIDs = std::move(groupIDs),
                           newGroupName = std::move(newGroupName)](std::stop_token stop) {
        return repository->saveShare(share, password, groupIDs, newGroupName, stop);
    });
    LibraryDocument document = co_await saving;

    std::shared_ptr<ReconnectionController> reconnection;
    {
        auto self = weak.lock();
        if (!self) co_return;
        self->library.set(document);
        // The controller, not the model, is held over the next wait, so the call stays valid even
        // if the model goes away meanwhile.
        reconnection = self->reconnection;
    }
    auto committing = reconnection->libraryCommitted(std::move(document));
    co_await committing;
    {
        auto self = weak.lock();
        if (!self) co_return;
        if (savesPassword) {
            // Published values are changed by copying them, changing the copy and setting it back,
            // here and in the rest of the file.
            std::set<Uuid> ids = self->passwordIDs.value();
            ids.insert(share.id);
            self->passwordIDs.set(std::move(ids));
            // Sent after libraryCommitted has finished, so the controller has been given the
            // share, a new one included, before it hears that its password changed.
            self->reconnection->handle(ReconnectInput::credentialsChanged({share.id}));
        }
    }
    // Started after the insert above, so the set already names this share while the refresh is
    // under way.
    auto refreshing = refreshPasswordIDsTask(weak);
    co_await refreshing;
    {
        auto self = weak.lock();
        if (!self) co_return;
        // The old error belongs to the settings just replaced, so its text and its reason go
        // together. Asking first avoids publishing a map that has not changed.
        if (self->operationErrors->contains(share.id)) {
            std::map<Uuid, std::string> errors = self->operationErrors.value();
            errors.erase(share.id);
            self->operationErrors.set(std::move(errors));
        }
        self->operationFailureReasons.erase(share.id);
    }
    transaction->end();
}

Task<> AppModel::addShareToGroup(Uuid shareID, Uuid groupID) {
    return addShareToGroupTask(weak_from_this(), shareID, groupID);
}

// The share is looked up by id when the task runs, so the transaction covers its present version,
// and a share deleted in the meantime is refused before anything is written.
Task<> AppModel::addShareToGroupTask(Weak weak, Uuid shareID, Uuid groupID) {
    std::optional<LibraryTransaction> transaction;
    std::shared_ptr<LibraryRepository> repository;
    {
        auto self = weak.lock();
        if (!self) throw CancellationError();
        std::optional<Share> share = self->libraryShare(shareID);
        if (!share) throw PondrixError::message("Share no longer exists.");
        transaction.emplace(*self, std::vector<Share>{*share});
        repository = self->repository;
    }
    auto adding = offload([repository, shareID, groupID](std::stop_token stop) {
        return repository->addShareToGroup(shareID, groupID, stop);
    });
    LibraryDocument document = co_await adding;
    std::shared_ptr<ReconnectionController> reconnection;
    {
        auto self = weak.lock();
        if (!self) co_return;
        self->library.set(document);
        reconnection = self->reconnection;
    }
    // Membership touches neither the saved passwords nor the share's error, so after the commit
    // only the transaction is left to end.
    auto committing = reconnection->libraryCommitted(std::move(document));
    co_await committing;
    transaction->end();
}

Task<> AppModel::deleteShare(Share share) {
    return deleteShareTask(weak_from_this(), std::move(share));
}

// The deletion itself goes by id; the share passed in serves to form what the transaction covers.
// The last lambda drops what the model keeps for that id, so no error or password mark outlives
// the share.
Task<> AppModel::deleteShareTask(Weak weak, Share share) {
    const Uuid id = share.id;
    auto deleting = deleteFromLibrary(
        std::move(weak), [share](AppModel&) { return std::vector<Share>{share}; },
        [id](LibraryRepository& repository, std::stop_token stop) {
            return repository.deleteShare(id, stop);
        },
        [id](AppModel& self) {
            // Both published values are set only when they held the id, so a share without a
            // password or an error causes no needless change.
            if (self.passwordIDs->contains(id)) {
                std::set<Uuid> ids = self.passwordIDs.value();
                ids.erase(id);
                self.passwordIDs.set(std::move(ids));
            }
            if (self.operationErrors->contains(id)) {
                std::map<Uuid, std::string> errors = self.operationErrors.value();
                errors.erase(id);
                self.operationErrors.set(std::move(errors));
            }
            // This map is changed in place and erasing an absent key does nothing, so it needs no
            // test.
            self.operationFailureReasons.erase(id);
        });
    co_await deleting;
}

// --- Group ------------------------------------------------------------------------------------

Task<> AppModel::saveGroup(ShareGroup group) {
    return saveGroupTask(weak_from_this(), std::move(group));
}

// The transaction covers the members from before and after the save, so a share that leaves the
// group is held as well as one that joins. With stored members 1 and 2 and new members 2 and 3, it
// covers 1, 2 and 3.
Task<> AppModel::saveGroupTask(Weak weak, ShareGroup group) {
    std::optional<LibraryTransaction> transaction;
    std::shared_ptr<LibraryRepository> repository;
    {
        auto self = weak.lock();
        if (!self) throw CancellationError();
        std::unordered_set<Uuid> ids(group.memberIDs.begin(), group.memberIDs.end());
        // A group that is not stored yet matches nothing here, which leaves just the new members.
        for (const ShareGroup& stored : self->library->groups) {
            if (stored.id != group.id) continue;
            ids.insert(stored.memberIDs.begin(), stored.memberIDs.end());
            break;
        }
        // Ids turn into shares through the library, so a member id without a share drops out, and
        // a group without members gives an empty list.
        std::vector<Share> covered;
        for (const Share& share : self->library->shares) {
            if (ids.contains(share.id)) covered.push_back(share);
        }
        transaction.emplace(*self, covered);
        repository = self->repository;
    }
    // The group is moved into the worker's lambda and must not be read below this line.
    auto saving = offload([repository, group = std::move(group)](std::stop_token stop) {
        return repository->saveGroup(group, stop);
    });
    LibraryDocument document = co_await saving;
    std::shared_ptr<ReconnectionController> reconnection;
    {
        auto self = weak.lock();
        if (!self) co_return;
        self->library.set(document);
        reconnection = self->reconnection;
    }
    auto committing = reconnection->libraryCommitted(std::move(document));
    co_await committing;
    transaction->end();
}

Task<> AppModel::reorderGroup(Uuid groupID, std::vector<Uuid> memberIDs) {
    return reorderGroupTask(weak_from_this(), groupID, std::move(memberIDs));
}

// Accepts nothing but a new order of the stored members and leaves the writing to saveGroupTask,
// which opens the transaction. This method therefore holds none while it checks.
Task<> AppModel::reorderGroupTask(Weak weak, Uuid groupID, std::vector<Uuid> memberIDs) {
    std::optional<ShareGroup> group;
    {
        auto self = weak.lock();
        if (!self) throw CancellationError();
        for (const ShareGroup& stored : self->library->groups) {
            if (stored.id == groupID) {
                // A copy, because the model is let go before the order is checked and the group
                // changed.
                group = stored;
                break;
            }
        }
    }
    if (!group) throw PondrixError::message("This group no longer exists.");
    const std::set<Uuid> now(group->memberIDs.begin(), group->memberIDs.end());
    // Size and set are both needed. With stored members 1, 2, 3 the order 3, 1, 2 passes; 1, 2
    // fails on its size; 1, 2, 2 has the right size but gives the set 1, 2 and fails on the second
    // test.
    const std::set<Uuid> reordered(memberIDs.begin(), memberIDs.end());
    if (memberIDs.size() != group->memberIDs.size() || reordered != now)
        throw PondrixError::message("The group changed. Try reordering again.");
    // The order is already the stored one, so there is no transaction, no write and no new
    // library.
    if (memberIDs == group->memberIDs) co_return;
    group->memberIDs = std::move(memberIDs);
    // What is saved is the stored group with just its order replaced, so its other fields keep
    // their stored values.
    auto saving = saveGroupTask(weak, std::move(*group));
    co_await saving;
}

Task<> AppModel::deleteGroup(ShareGroup group) {
    return deleteGroupTask(weak_from_this(), std::move(group));
}

// The shares to cover are worked out from the model when the deletion starts. Nothing remains to
// be done after the commit, since saved passwords and errors are kept per share and not per group.
Task<> AppModel::deleteGroupTask(Weak weak, ShareGroup group) {
    const Uuid id = group.id;
    auto deleting = deleteFromLibrary(
        std::move(weak), [group](AppModel& self) { return self.sharesInGroup(group); },
        [id](LibraryRepository& repository, std::stop_token stop) {
            return repository.deleteGroup(id, stop);
        },
        [](AppModel&) {});
    co_await deleting;
}

// A deletion as one library transaction over the affected shares: the repository call off the
// main thread, then the new document published and handed to reconnection, then `afterCommit`
// before the transaction ends. Failures, its own cancellation aside, become the notice.
Task<> AppModel::deleteFromLibrary(
    Weak weak, std::function<std::vector<Share>(AppModel&)> affected,
    std::function<LibraryDocument(LibraryRepository&, std::stop_token)> change,
    std::function<void(AppModel&)> afterCommit) {
    // A local copy for the worker's lambda: g++ 12 can hand a lambda that captures a coroutine
    // parameter the caller's object instead of the frame's.
    const auto runChange = std::move(change);
    // Kept so that a failure below can be told apart from this task's own cancellation.
    const std::stop_token token = co_await currentStopToken();
    std::optional<LibraryTransaction> transaction;
    std::shared_ptr<LibraryRepository> repository;
    {
        auto self = weak.lock();
        if (!self) co_return;
        // Working out the shares and opening the transaction can both throw. That becomes a notice
        // and a normal return here, because callers of a deletion get no exception for it; nothing
        // has been deleted at this point.
        try {
            transaction.emplace(*self, affected(*self));
        } catch (...) {
            self->notice.set(describeError(std::current_exception()));
            co_return;
        }
        repository = self->repository;
    }
    LibraryDocument document;
    std::exception_ptr failure;
    try {
        auto deleting = offload(
            [repository, runChange](std::stop_token stop) { return runChange(*repository, stop); });
        document = co_await deleting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Comes before the model is locked, so the transaction is ended even when the model is
        // gone.
        transaction->end();
        auto self = weak.lock();
        if (self && isShownFailure(failure, token)) self->notice.set(describeError(failure));
        co_return;
    }
    std::shared_ptr<ReconnectionController> reconnection;
    {
        auto self = weak.lock();
        if (!self) co_return;
        self->library.set(document);
        reconnection = self->reconnection;
    }
    auto committing = reconnection->libraryCommitted(std::move(document));
    co_await committing;
    {
        auto self = weak.lock();
        if (!self) co_return;
        // By now the published library no longer holds what was deleted, and the transaction still
        // covers the affected shares while the model drops its leftovers.
        afterCommit(*self);
    }
    transaction->end();
}

// --- Import -----------------------------------------------------------------------------------

Task<> AppModel::applyImport(ImportPreview preview) {
    // The preview sits behind a shared pointer to const, so the worker and the task read the same
    // rows without copying them, and neither can change them during the import.
    return applyImportTask(weak_from_this(),
                           std::make_shared<const ImportPreview>(std::move(preview)));
}

// New shares are recognised by comparing ids from before and after the import. That is how a
// password in a row is traced to the share that now has it.
Task<> AppModel::applyImportTask(Weak weak, std::shared_ptr<const ImportPreview> preview) {
    std::optional<LibraryTransaction> transaction;
    std::shared_ptr<LibraryRepository> repository;
    std::unordered_set<Uuid> before;
    {
        auto self = weak.lock();
        if (!self) throw CancellationError();
        // The whole library and every incoming identity must be free of operations. The
        // incoming identities exist only to form their keys.
        std::vector<Share> covered = self->library->shares;
        for (const ImportRow& row : preview->rows) {
            // A skipped row brings in nothing, so its identity need not be free.
            if (row.action.isSkip()) continue;
            covered.emplace_back(Uuid::random(), "", row.source.server, row.source.shareName,
                                 row.source.username, "", false);
        }
        transaction.emplace(*self, covered);
        // Taken before the worker starts, since the new document alone does not tell old ids from
        // new ones.
        for (const Share& share : self->library->shares) before.insert(share.id);
        repository = self->repository;
    }
    // The qualified name is needed: inside this class a plain applyImport would find the member
    // function instead.
    auto applying = offload([repository, preview](std::stop_token stop) {
        return drivlet::applyImport(*repository, *preview, stop);
    });
    LibraryDocument document = co_await applying;
    std::shared_ptr<ReconnectionController> reconnection;
    {
        auto self = weak.lock();
        if (!self) co_return;
        self->library.set(document);
        reconnection = self->reconnection;
    }

    // An added share is the first new share bearing the action's name; one lookup per row
    // keeps a large import linear.
    std::unordered_map<std::string, Uuid> added;
    for (const Share& share : document.shares) {
        // try_emplace keeps the entry that is already there, so of two new shares with the same
        // canonical name the earlier in the document wins.
        if (!before.contains(share.id)) added.try_emplace(text::canonicalKey(share.name), share.id);
    }
    std::set<Uuid> credentialed;
    for (const ImportRow& row : preview->rows) {
        // Rows without a password to apply change no credentials and are left out of the event
        // below.
        if (!row.effectivePassword()) continue;
        // A replacement carries the id of its target, while an addition had no id before the
        // import and has to be found by name.
        if (const auto* replace = row.action.replacement()) {
            credentialed.insert(replace->targetID);
        } else if (const auto* add = row.action.addition()) {
            // The name must go through the same canonicalKey as the map's keys. A name with no new
            // share behind it is passed over.
            const auto found = added.find(text::canonicalKey(add->name));
            if (found != added.end()) credentialed.insert(found->second);
        }
    }

    // The document is moved away here, which is why the lookups over its shares come first.
    auto committing = reconnection->libraryCommitted(std::move(document));
    co_await committing;
    {
        auto self = weak.lock();
        if (!self) co_return;
        std::set<Uuid> ids = self->passwordIDs.value();
        // The ids are copied into the set before the event takes them over by move. The event is
        // sent even when there are none.
        ids.insert(credentialed.begin(), credentialed.end());
        self->passwordIDs.set(std::move(ids));
        self->reconnection->handle(ReconnectInput::credentialsChanged(std::move(credentialed)));
    }
    auto refreshing = refreshPasswordIDsTask(weak);
    co_await refreshing;
    transaction->end();
}

}  // namespace drivlet
