#pragma once
// Signal<Args...>: callbacks called in the order they were connected, each one until its
// Connection is dropped or disconnected. The observable models of the application tell their
// views about changes through it.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace drivlet {

namespace detail {
struct SignalSlot {
    std::atomic<bool> connected{true};
};
}  // namespace detail

// Keeps one callback connected while it lives; movable, not copyable. It may outlive its signal.
class [[nodiscard]] Connection {
  public:
    Connection() = default;
    explicit Connection(std::weak_ptr<detail::SignalSlot> slot) : slot_(std::move(slot)) {}
    Connection(Connection&& other) noexcept = default;
    Connection& operator=(Connection&& other) noexcept {
        if (this != &other) {
            disconnect();
            slot_ = std::move(other.slot_);
        }
        return *this;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { disconnect(); }

    // After it returns the callback is not called again, except by an emit already running on
    // another thread. Disconnecting twice is harmless.
    void disconnect() {
        if (auto slot = slot_.lock()) slot->connected = false;
        slot_.reset();
    }
    bool connected() const {
        auto slot = slot_.lock();
        return slot && slot->connected;
    }

  private:
    std::weak_ptr<detail::SignalSlot> slot_;
};

template <class... Args>
class Signal {
  public:
    using Callback = std::function<void(Args...)>;

    Signal() = default;
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    Connection connect(Callback callback) {
        auto slot = std::make_shared<Slot>(std::move(callback));
        std::lock_guard lock(mutex_);
        prune();
        slots_.push_back(slot);
        return Connection(slot);
    }

    // Calls every connected callback in connection order. A callback connected during the emit
    // is first called by the next one; one disconnected during it is not called any more.
    template <class... A>
    void emit(A&&... args) const {
        std::vector<std::shared_ptr<Slot>> snapshot;
        {
            std::lock_guard lock(mutex_);
            snapshot = slots_;
        }
        for (const auto& slot : snapshot) {
            if (slot->connected) slot->callback(args...);
        }
    }
    template <class... A>
    void operator()(A&&... args) const {
        emit(std::forward<A>(args)...);
    }

    std::size_t connectionCount() const {
        std::lock_guard lock(mutex_);
        std::size_t count = 0;
        for (const auto& slot : slots_) count += slot->connected ? 1 : 0;
        return count;
    }

  private:
    struct Slot : detail::SignalSlot {
        explicit Slot(Callback callback) : callback(std::move(callback)) {}
        Callback callback;
    };

    void prune() {
        std::erase_if(slots_, [](const auto& slot) { return !slot->connected; });
    }

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Slot>> slots_;
};

}  // namespace drivlet
