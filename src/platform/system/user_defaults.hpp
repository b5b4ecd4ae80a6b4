#pragma once
// The user-defaults store: small per-user settings under text keys. Only Booleans are needed so
// far. MemoryUserDefaults keeps them in memory (tests and the test-host mode).

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace drivlet::platform {

class UserDefaults {
  public:
    virtual ~UserDefaults() = default;
    // The Boolean stored under `key`; false when absent.
    virtual bool boolForKey(const std::string& key) const = 0;
    virtual void setBool(const std::string& key, bool value) = 0;
};

class MemoryUserDefaults : public UserDefaults {
  public:
    bool boolForKey(const std::string& key) const override {
        std::lock_guard lock(mutex_);
        const auto found = values_.find(key);
        return found != values_.end() && found->second;
    }
    void setBool(const std::string& key, bool value) override {
        std::lock_guard lock(mutex_);
        values_[key] = value;
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, bool> values_;
};

}  // namespace drivlet::platform
