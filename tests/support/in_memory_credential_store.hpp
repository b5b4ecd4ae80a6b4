#pragma once
// A credential store in memory with scriptable failures and a call log. Log entries read
// "<call> <ID>" (for example "save 0F3A…"), with " failed" appended when the call threw.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/uuid.hpp"
#include "library/credential_store.hpp"
#include "support/call_log.hpp"

namespace drivlet::testing {

class InMemoryCredentialStore : public CredentialStore {
  public:
    enum class Call { hasPassword, password, save, remove };

    explicit InMemoryCredentialStore(std::shared_ptr<CallLog> log = std::make_shared<CallLog>())
        : log_(std::move(log)) {}

    // The saved passwords, for set-up and inspection.
    std::map<Uuid, std::string> passwords;
    // The label each password was last saved with (saveLabelled).
    std::map<Uuid, std::string> labels;

    // The next `times` calls of the kind fail (after `skip` calls that succeed).
    void failNext(Call call, int times = 1, int skip = 0) { scripted_[call] = {skip, times}; }
    // Every call of the kind for this identifier fails.
    void failFor(Call call, const Uuid& id) { failingIDs_[call].insert(id); }
    void clearFailures() {
        scripted_.clear();
        failingIDs_.clear();
    }
    // A failing save or remove still takes effect before it throws (a call that failed half
    // way).
    bool failuresTakeEffect = false;
    // When set, the store answers savedAccounts with one look at all its passwords (logged
    // "savedAccounts"); otherwise it is asked share by share.
    bool lists = false;
    // Run once, at the next look once it has been taken (before savedAccounts returns it), and
    // at the start of the next save, before anything is saved.
    std::function<void()> afterLook;
    std::function<void()> beforeSave;

    const std::shared_ptr<CallLog>& log() const { return log_; }
    static std::string entry(std::string_view call, const Uuid& id) {
        return std::string(call) + " " + id.text();
    }

    std::optional<std::set<std::string>> savedAccounts() override {
        if (!lists) return std::nullopt;
        log_->record("savedAccounts");
        std::set<std::string> accounts;
        for (const auto& [id, password] : passwords) accounts.insert(id.text());
        if (auto hook = std::exchange(afterLook, nullptr)) hook();
        return accounts;
    }
    bool hasPassword(const Uuid& id) override {
        check(Call::hasPassword, "hasPassword", id);
        return passwords.contains(id);
    }
    std::optional<SecretString> password(const Uuid& id) override {
        check(Call::password, "password", id);
        const auto it = passwords.find(id);
        if (it == passwords.end()) return std::nullopt;
        return SecretString(it->second);
    }
    std::optional<SecretString> password(const Uuid& id, CredentialAccessPolicy) override {
        return password(id);
    }
    void save(const SecretString& password, const Uuid& id) override {
        if (auto hook = std::exchange(beforeSave, nullptr)) hook();
        check(Call::save, "save", id, [&] { passwords[id] = password.reveal(); });
        passwords[id] = password.reveal();
    }
    void saveLabelled(const SecretString& password, const Uuid& id,
                      const std::string& label) override {
        save(password, id);
        labels[id] = label;
    }
    void remove(const Uuid& id) override {
        check(Call::remove, "remove", id, [&] { passwords.erase(id); });
        passwords.erase(id);
    }

  private:
    struct Script {
        int skip = 0;
        int times = 0;
    };

    template <class Effect = void (*)()>
    void check(
        Call call, std::string_view name, const Uuid& id, Effect effect = [] {}) {
        bool fails = failingIDs_[call].contains(id);
        if (auto it = scripted_.find(call); !fails && it != scripted_.end()) {
            if (it->second.skip > 0) {
                --it->second.skip;
            } else if (it->second.times > 0) {
                --it->second.times;
                fails = true;
            }
        }
        if (!fails) {
            log_->record(entry(name, id));
            return;
        }
        log_->record(entry(name, id) + " failed");
        if (failuresTakeEffect) effect();
        throw InjectedFailure("Injected Keychain failure.");
    }

    std::shared_ptr<CallLog> log_;
    std::map<Call, Script> scripted_;
    std::map<Call, std::set<Uuid>> failingIDs_;
};

}  // namespace drivlet::testing
