#pragma once
// The user-defaults store: small per-user settings under text keys, Booleans and texts.
// MemoryUserDefaults keeps them in memory (tests and the test-host mode).
//
// Every window of the process shares one store object (the composition root builds it), and
// `changed` tells them all about a write, so that a setting changed in one window reaches the
// others at once.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "base/signal.hpp"

namespace drivlet::platform {

class UserDefaults {
  public:
    virtual ~UserDefaults() = default;
    // The Boolean stored under `key`; false when absent or not a Boolean.
    virtual bool boolForKey(const std::string& key) const = 0;
    virtual void setBool(const std::string& key, bool value) = 0;
    // The text stored under `key`; none when absent or not a text.
    virtual std::optional<std::string> stringForKey(const std::string& key) const = 0;
    virtual void setString(const std::string& key, const std::string& value) = 0;

    // Sent with the key after every write, once the value is stored, on the writer's thread.
    Signal<const std::string&> changed;
};

class MemoryUserDefaults : public UserDefaults {
  public:
    bool boolForKey(const std::string& key) const override {
        std::lock_guard lock(mutex_);
        const auto found = values_.find(key);
        return found != values_.end() && std::holds_alternative<bool>(found->second) &&
               std::get<bool>(found->second);
    }
    void setBool(const std::string& key, bool value) override {
        {
            std::lock_guard lock(mutex_);
            values_[key] = value;
        }
        changed.emit(key);
    }
    std::optional<std::string> stringForKey(const std::string& key) const override {
        std::lock_guard lock(mutex_);
        const auto found = values_.find(key);
        if (found == values_.end() || !std::holds_alternative<std::string>(found->second))
            return std::nullopt;
        return std::get<std::string>(found->second);
    }
    void setString(const std::string& key, const std::string& value) override {
        {
            std::lock_guard lock(mutex_);
            values_[key] = value;
        }
        changed.emit(key);
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::variant<bool, std::string>> values_;
};

}  // namespace drivlet::platform
