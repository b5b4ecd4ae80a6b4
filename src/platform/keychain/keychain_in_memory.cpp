/*
 * Simulates the Keychain calls on a vector of items guarded by one mutex. Each call first runs a
 * staged action without the lock, then takes the lock and works out its result inside a lambda: a
 * scripted status wins, then the query is checked, items are matched and a locked keychain prompts
 * or refuses. The lambda lets every early return still reach the log entry after it. The private
 * helpers takeScript, promptToUnlock and log rely on the caller holding the mutex, while
 * runPendingAction must be called without it.
 */
#include "platform/keychain/keychain_in_memory.hpp"

#include <algorithm>

#include "platform/keychain/keychain_item_selector.hpp"

namespace drivlet::platform {

OSStatus InMemoryKeychain::add(const KeychainDictionary& attributes) {
    // This has to come before the lock, because the action may call this keychain and the mutex is
    // not recursive.
    runPendingAction(KeychainOperation::add);
    std::lock_guard lock(mutex_);
    bool prompted = false;
    OSStatus status = [&] {
        // A scripted status skips even the checks of the attributes, so malformed input also
        // returns it.
        if (auto scripted = takeScript(KeychainOperation::add)) return *scripted;
        KeychainItemSelector selector;
        const SecretString* data = nullptr;
        const std::string* label = nullptr;
        if (OSStatus s = KeychainItemSelector::fromNewItem(attributes, selector, data, label);
            s != 0) {
            return s;
        }
        // Duplicates are looked for before any prompt, so adding an existing item to a locked
        // keychain fails without prompting. The label plays no part in identity.
        for (const auto& item : items_) {
            if (selector.matches(item.service, item.account, item.modern)) {
                return errSecDuplicateItem;
            }
        }
        if (!promptToUnlock(prompted)) return errSecUserCanceled;
        // Service and account can be dereferenced because fromNewItem refuses attributes that lack
        // either. The data and label are copied here out of the caller's dictionary.
        items_.push_back({*selector.service, *selector.account, selector.modern, *data,
                          label != nullptr ? *label : std::string()});
        return errSecSuccess;
    }();
    log(KeychainOperation::add, attributes, {}, status, prompted);
    return status;
}

OSStatus InMemoryKeychain::update(const KeychainDictionary& query,
                                  const KeychainDictionary& attributes) {
    runPendingAction(KeychainOperation::update);
    std::lock_guard lock(mutex_);
    bool prompted = false;
    OSStatus status = [&] {
        if (auto scripted = takeScript(KeychainOperation::update)) return *scripted;
        KeychainItemSelector selector;
        const SecretString* data = nullptr;
        const std::string* label = nullptr;
        if (OSStatus s = KeychainItemSelector::fromQuery(query, selector); s != 0) return s;
        if (OSStatus s = KeychainItemSelector::updatedData(attributes, data, label); s != 0)
            return s;
        // This pass only searches: a missing item is reported without a prompt, and a refused
        // prompt leaves every item unchanged.
        bool found = false;
        for (const auto& item : items_) {
            found = found || selector.matches(item.service, item.account, item.modern);
        }
        if (!found) return errSecItemNotFound;
        if (!promptToUnlock(prompted)) return errSecUserCanceled;
        // All matches change, so a query without an account updates each item of that service in
        // the selected store. An update without a label keeps the old one.
        for (auto& item : items_) {
            if (!selector.matches(item.service, item.account, item.modern)) continue;
            item.data = *data;
            if (label != nullptr) item.label = *label;
        }
        return errSecSuccess;
    }();
    log(KeychainOperation::update, query, attributes, status, prompted);
    return status;
}

OSStatus InMemoryKeychain::remove(const KeychainDictionary& query) {
    runPendingAction(KeychainOperation::remove);
    std::lock_guard lock(mutex_);
    bool prompted = false;
    OSStatus status = [&] {
        if (auto scripted = takeScript(KeychainOperation::remove)) return *scripted;
        KeychainItemSelector selector;
        if (OSStatus s = KeychainItemSelector::fromQuery(query, selector); s != 0) return s;
        auto matching = [&](const InMemoryKeychainItem& item) {
            return selector.matches(item.service, item.account, item.modern);
        };
        // As in update, the search comes before the prompt; after it, all matching items are
        // erased, not just the first.
        if (std::none_of(items_.begin(), items_.end(), matching)) return errSecItemNotFound;
        if (!promptToUnlock(prompted)) return errSecUserCanceled;
        std::erase_if(items_, matching);
        return errSecSuccess;
    }();
    log(KeychainOperation::remove, query, {}, status, prompted);
    return status;
}

KeychainReadResult InMemoryKeychain::copyMatching(const KeychainDictionary& query) {
    runPendingAction(KeychainOperation::copyMatching);
    std::lock_guard lock(mutex_);
    bool prompted = false;
    KeychainReadResult result = [&]() -> KeychainReadResult {
        if (auto scripted = takeScript(KeychainOperation::copyMatching)) return {*scripted, {}};
        KeychainItemSelector selector;
        KeychainReadOptions options;
        if (OSStatus s = KeychainItemSelector::fromQuery(query, selector); s != 0) return {s, {}};
        if (OSStatus s = KeychainReadOptions::fromQuery(query, options); s != 0) return {s, {}};
        // The first match in insertion order decides the result; later matches are not looked at.
        for (const auto& item : items_) {
            if (!selector.matches(item.service, item.account, item.modern)) continue;
            // Asking only whether an item exists succeeds on a locked keychain too, with no
            // prompt.
            if (!options.returnData) return {errSecSuccess, {}};
            // This test must precede the prompt, or an unattended read would show one and could
            // unlock the keychain.
            if (locked_ && options.interactionNotAllowed) return {errSecInteractionNotAllowed, {}};
            if (!promptToUnlock(prompted)) return {errSecUserCanceled, {}};
            return {errSecSuccess, item.data};
        }
        return {errSecItemNotFound, {}};
    }();
    log(KeychainOperation::copyMatching, query, {}, result.status, prompted);
    return result;
}

KeychainListResult InMemoryKeychain::listItems(const std::string& service) {
    runPendingAction(KeychainOperation::listItems);
    std::lock_guard lock(mutex_);
    // The query is built for the log and for checking the service text. The loop below compares
    // the service itself instead of using the selector, since matches would also filter by store
    // and a listing covers both.
    KeychainDictionary query;
    query.set(KeychainKey::itemClass, KeychainItemClass::genericPassword)
        .set(KeychainKey::service, service);
    KeychainListResult result = [&]() -> KeychainListResult {
        if (auto scripted = takeScript(KeychainOperation::listItems)) return {*scripted, {}};
        KeychainItemSelector selector;
        if (OSStatus s = KeychainItemSelector::fromQuery(query, selector); s != 0) return {s, {}};
        KeychainListResult found;
        for (const auto& item : items_) {
            // The lock matters only once an item matches: a service without items gives success
            // and an empty list even when locked.
            if (item.service != service) continue;
            // As on the live layer, a locked item's attributes are not trusted.
            if (locked_) return {errSecInteractionNotAllowed, {}};
            found.items.push_back({item.account, item.modern});
        }
        return found;
    }();
    log(KeychainOperation::listItems, query, {}, result.status, false);
    return result;
}

void InMemoryKeychain::scriptStatus(KeychainOperation operation, OSStatus status) {
    std::lock_guard lock(mutex_);
    scripts_[operation].push_back(status);
}

void InMemoryKeychain::runBeforeNext(KeychainOperation operation, std::function<void()> action) {
    std::lock_guard lock(mutex_);
    actions_[operation].push_back(std::move(action));
}

void InMemoryKeychain::setLocked(bool locked) {
    std::lock_guard lock(mutex_);
    locked_ = locked;
}

bool InMemoryKeychain::isLocked() const {
    std::lock_guard lock(mutex_);
    return locked_;
}

void InMemoryKeychain::setPromptsAccepted(bool accepted) {
    std::lock_guard lock(mutex_);
    promptsAccepted_ = accepted;
}

// Neither duplicates nor texts are checked here, so two items with the same identity can be
// staged.
void InMemoryKeychain::insert(InMemoryKeychainItem item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
}

// Returns a copy made under the lock, so the caller can walk it while other threads change the
// items.
std::vector<InMemoryKeychainItem> InMemoryKeychain::items() const {
    std::lock_guard lock(mutex_);
    return items_;
}

std::vector<KeychainCall> InMemoryKeychain::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void InMemoryKeychain::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

std::optional<OSStatus> InMemoryKeychain::takeScript(KeychainOperation operation) {
    auto& queue = scripts_[operation];
    if (queue.empty()) return std::nullopt;
    OSStatus status = queue.front();
    queue.pop_front();
    return status;
}

// The action is taken off the queue under the lock but run after its release. Because it is
// removed first, an action that calls the same operation meets the next queued action, not itself
// again.
void InMemoryKeychain::runPendingAction(KeychainOperation operation) {
    std::function<void()> action;
    {
        std::lock_guard lock(mutex_);
        auto& queue = actions_[operation];
        if (queue.empty()) return;
        action = std::move(queue.front());
        queue.pop_front();
    }
    action();
}

bool InMemoryKeychain::promptToUnlock(bool& prompted) {
    if (!locked_) return true;
    // Set before the answer is known, so that a refused prompt is logged as shown too.
    prompted = true;
    if (!promptsAccepted_) return false;
    // The unlock outlasts this call: later calls do not prompt until setLocked(true).
    locked_ = false;
    return true;
}

void InMemoryKeychain::log(KeychainOperation operation, const KeychainDictionary& query,
                           const KeychainDictionary& attributes, OSStatus status, bool prompted) {
    calls_.push_back({operation, query, attributes, status, prompted});
}

}  // namespace drivlet::platform
