// Saved passwords that the start could not check: said once, then asked again of the keyring
// until it answers, and meanwhile no share counts as lacking its password.

#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "model/app_model.hpp"

namespace drivlet {

void AppModel::savedPasswordsNotChecked(const std::exception_ptr& failure) {
    const bool said = savedPasswordsNotice_.has_value();
    savedPasswordsUnchecked = true;
    if (said) return;
    const std::string why =
        failure ? describeError(failure) : "the keyring did not answer in time.";
    // A keyring that starts (again) is asked at once.
    if (keyringWatch) {
        keyringWatch->start([weak = weak_from_this(), &executor = executor_] {
            executor.post([weak] {
                if (auto self = weak.lock()) self->askAgainForSavedPasswords();
            });
        });
    }
    savedPasswordsNotice_ = "Saved passwords could not be checked yet: " + why;
    notice.set(savedPasswordsNotice_);
    if (failure) {
        keyringLog.notice("saved passwords could not be checked yet: failed %{private}s", {why});
    } else {
        keyringLog.notice("saved passwords could not be checked yet: no_answer");
    }
}

void AppModel::savedPasswordsChecked(std::set<Uuid> ids) {
    savedPasswordsUnchecked = false;
    if (keyringWatch) keyringWatch->cancel();
    passwordIDs.set(std::move(ids));
    if (savedPasswordsNotice_ && notice.value() == savedPasswordsNotice_) notice.set(std::nullopt);
    savedPasswordsNotice_.reset();
    keyringLog.notice("saved passwords checked");
}

void AppModel::askAgainForSavedPasswords() {
    if (!savedPasswordsUnchecked || savedPasswordsQuestion_) return;
    // The listing is taken outside the repository's turns, so that a keyring that does not
    // answer holds up no library operation.
    awaitSavedPasswords([repository = repository] {
        return repository->passwordIDs(repository->listSavedPasswords());
    });
}

void AppModel::awaitSavedPasswords(std::function<std::set<Uuid>()> answer) {
    savedPasswordsQuestion_ =
        spawn(executor_, awaitSavedPasswordsTask(weak_from_this(), std::move(answer)));
}

Task<> AppModel::awaitSavedPasswordsTask(Weak weak, std::function<std::set<Uuid>()> answer) {
    const std::stop_token token = co_await currentStopToken();
    std::optional<std::set<Uuid>> ids;
    try {
        auto asking = std::move(answer);
        ids = co_await offload(std::move(asking));
    } catch (...) {
    }
    auto self = weak.lock();
    if (!self || token.stop_requested()) co_return;
    self->savedPasswordsQuestion_ = TaskHandle();
    // A failure leaves them unchecked: the next mount that needs a password asks again.
    if (ids && self->savedPasswordsUnchecked) self->savedPasswordsChecked(std::move(*ids));
}

void AppModel::stopAskingForSavedPasswords() {
    if (keyringWatch) keyringWatch->cancel();
    savedPasswordsQuestion_.cancel();
    savedPasswordsQuestion_ = TaskHandle();
}

}  // namespace drivlet
