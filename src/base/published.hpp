#pragma once
// Published<T>: one observable field of a main-thread model. set() tells the subscribers the new
// value before it is stored (as a will-change notice), so they may still read the old one.

#include <functional>
#include <utility>

#include "base/signal.hpp"

namespace drivlet {

template <class T>
class Published {
  public:
    Published() = default;
    explicit Published(T initial) : value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& value() const { return value_; }
    const T& operator*() const { return value_; }
    const T* operator->() const { return &value_; }

    // Notifies every subscriber with the new value, then stores it. Every set notifies, also
    // one that stores an equal value.
    void set(T newValue) {
        willChange_.emit(static_cast<const T&>(newValue));
        value_ = std::move(newValue);
    }

    // `onWillChange` receives the value about to be stored while value() still gives the old.
    Connection subscribe(std::function<void(const T&)> onWillChange) {
        return willChange_.connect(std::move(onWillChange));
    }

  private:
    T value_{};
    Signal<const T&> willChange_;
};

}  // namespace drivlet
