#pragma once
// Tells when the keyring's Secret Service name gains an owner on the session bus: a keyring that
// starts, or starts again after it ended. The live watch runs on a thread of its own with a
// private connection to the session bus.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace drivlet::platform {

class KeyringWatching {
  public:
    // Runs on the watch's own thread, once for the owner found when the watch begins and once
    // for every new owner after it.
    using AppearedHandler = std::function<void()>;

    virtual ~KeyringWatching() = default;
    // Begins watching and returns at once; a watch that runs already is left as it is.
    virtual void start(AppearedHandler onAppeared) = 0;
    // Ends the watch; the handler is never called once this returns. Harmless when not started.
    virtual void cancel() = 0;
};

class SecretServiceNameWatch final : public KeyringWatching {
  public:
    explicit SecretServiceNameWatch(std::string name = "org.freedesktop.secrets");
    ~SecretServiceNameWatch() override;
    SecretServiceNameWatch(const SecretServiceNameWatch&) = delete;
    SecretServiceNameWatch& operator=(const SecretServiceNameWatch&) = delete;

    void start(AppearedHandler onAppeared) override;
    void cancel() override;

  private:
    struct Worker;

    const std::string name_;
    std::mutex mutex_;
    std::unique_ptr<Worker> worker_;
    std::thread thread_;
};

}  // namespace drivlet::platform
