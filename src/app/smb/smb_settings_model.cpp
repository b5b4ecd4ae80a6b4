/*
 * Runs the load, apply and restore operations of the SMB tab through one coroutine, run(), and
 * derives the tab's texts and button states from the published fields. A run checks its
 * preconditions, sets isWorking, starts the store's task and waits for it without owning the
 * model. It then writes the outcome back into snapshot, draft and error. Apply and restore both
 * start from a snapshot, so a load has to succeed before either does anything.
 */
#include "app/smb/smb_settings_model.hpp"

#include <exception>
#include <utility>

#include "base/error.hpp"

namespace drivlet {

namespace {

std::string descriptionOf(std::exception_ptr failure) {
    try {
        // Rethrowing gives the handlers access to the exception's type. They are tried in order,
        // so an Error yields its description() before the general handler is considered.
        std::rethrow_exception(std::move(failure));
    } catch (const Error& e) {
        return e.description();
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace

std::string smbSettingsLocationText(std::string_view userFile,
                                    const std::optional<std::string>& home) {
    std::string shown(userFile);
    if (home && !home->empty()) {
        std::string prefix = *home;
        // The closing slash makes only whole folder names match: with home "/home/a",
        // "/home/a/x.conf" becomes "~/x.conf", while "/home/ab/x.conf" stays as it is.
        if (prefix.back() != '/') prefix += '/';
        if (userFile.starts_with(prefix)) shown = "~/" + shown.substr(prefix.size());
    }
    return "These settings are saved for this account in " + shown + ".";
}

std::shared_ptr<SMBSettingsModel> SMBSettingsModel::create(
    std::shared_ptr<SMBPreferencesStore> store) {
    // The private constructor is out of reach for std::make_shared. A shared_ptr must own the
    // model, because run() gets its reference from weak_from_this() and does nothing when that is
    // empty.
    return std::shared_ptr<SMBSettingsModel>(new SMBSettingsModel(std::move(store)));
}

SMBSettingsModel::SMBSettingsModel(std::shared_ptr<SMBPreferencesStore> store)
    : store_(std::move(store)) {}

bool SMBSettingsModel::canApply() const {
    // The has_value() test must come first, as the comparison dereferences the snapshot. After a
    // failed write the error stays set, so applying remains blocked until another operation
    // succeeds.
    return snapshot->has_value() && *draft != (*snapshot)->account && !*isWorking &&
           !error->has_value();
}

std::string_view SMBSettingsModel::sourceName(SMBPreferenceSource source) {
    switch (source) {
        case SMBPreferenceSource::systemDefault:
            return "system default";
        case SMBPreferenceSource::accountDefault:
            return "account default";
        case SMBPreferenceSource::accountServer:
            return "account server setting";
        case SMBPreferenceSource::globalDefault:
            return "all-users default";
        case SMBPreferenceSource::globalServer:
            return "all-users server setting";
    }
    return "";
}

SMBSettingsPresentation SMBSettingsModel::presentation() const {
    SMBSettingsPresentation shown;
    if (const auto& current = *snapshot) {
        shown.sourceLine =
            "Current Multichannel source: " +
            std::string(sourceName(current->multichannel.source)) +
            ". Network preference source: " + std::string(sourceName(current->preferWired.source)) +
            ".";
        // One value from elsewhere is enough: accountDefault for Multichannel with globalDefault
        // for the network preference still shows the note.
        shown.showsOverrideNote =
            current->multichannel.source != SMBPreferenceSource::accountDefault ||
            current->preferWired.source != SMBPreferenceSource::accountDefault;
    }
    shown.errorText = *error;
    shown.applyEnabled = canApply();
    shown.restoreEnabled = snapshot->has_value() && !*isWorking && !error->has_value();
    return shown;
}

Task<void> SMBSettingsModel::load() {
    return run(weak_from_this(), Operation::load);
}

Task<void> SMBSettingsModel::apply() {
    return run(weak_from_this(), Operation::apply);
}

Task<void> SMBSettingsModel::restorePrevious() {
    return run(weak_from_this(), Operation::restorePrevious);
}

Task<void> SMBSettingsModel::run(std::weak_ptr<SMBSettingsModel> weakModel, Operation kind) {
    // Declared outside the block so that the task survives it, while the strong reference taken
    // inside is released before the wait.
    std::optional<Task<SMBPreferencesSnapshot>> operation;
    {
        auto model = weakModel.lock();
        if (!model) co_return;
        const auto& store = model->store_;
        switch (kind) {
            case Operation::load:
                if (!store) {
                    model->error.set(std::string(kUnavailableText));
                    co_return;
                }
                // Not held back by a running operation: whichever finishes last decides.
                break;
            case Operation::apply:
                // Checked here as well as for the button: a second call made while the first is
                // waiting finds isWorking true and returns.
                if (!model->canApply() || !store) co_return;
                break;
            case Operation::restorePrevious:
                if (!model->snapshot->has_value() || !store || *model->isWorking) co_return;
                break;
        }
        // No wait lies between the checks above and this line, so no other main-thread call can
        // slip in between them.
        model->isWorking.set(true);
        switch (kind) {
            case Operation::load:
                operation.emplace(store->load());
                break;
            case Operation::apply:
                // The first star reads the published field, the second the optional inside it,
                // which canApply() has shown to be filled.
                operation.emplace(store->apply(*model->draft, **model->snapshot));
                break;
            case Operation::restorePrevious:
                operation.emplace(store->restorePrevious(**model->snapshot));
                break;
        }
    }

    std::optional<SMBPreferencesSnapshot> result;
    std::exception_ptr failure;
    try {
        result = co_await std::move(*operation);
    } catch (...) {
        // Kept for later so that success and failure both pass the check below for a model that
        // went away during the wait; its outcome is then dropped.
        failure = std::current_exception();
    }
    auto model = weakModel.lock();
    if (!model) co_return;
    if (result) {
        model->snapshot.set(*result);
        model->draft.set(result->account);
        model->error.set(std::nullopt);
        // Cleared last, so canApply() stays false while the fields above are being replaced one by
        // one.
        model->isWorking.set(false);
        co_return;
    }
    // A failed load drops the snapshot so that no write starts from stale data; a failed write
    // keeps it and the draft, and "Reload" is the way on.
    if (kind == Operation::load) model->snapshot.set(std::nullopt);
    model->error.set(descriptionOf(failure));
    model->isWorking.set(false);
}

}  // namespace drivlet
