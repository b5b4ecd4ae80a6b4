#pragma once
// A published field whose every write also runs a hook once the new value is stored, whoever
// writes it: the model keeps what derives from the field (indexes, ping states, leases) in step
// without trusting each writer to remember.

#include <functional>
#include <utility>

#include "base/published.hpp"

namespace drivlet {

template <class T>
class HookedPublished {
  public:
    using DidSet = std::function<void(const T&)>;

    HookedPublished() = default;
    explicit HookedPublished(T initial) : field_(std::move(initial)) {}
    HookedPublished(const HookedPublished&) = delete;
    HookedPublished& operator=(const HookedPublished&) = delete;

    const T& value() const { return field_.value(); }
    const T& operator*() const { return field_.value(); }
    const T* operator->() const { return &field_.value(); }

    // Notifies the subscribers, stores the value, then runs the hook with the stored value.
    void set(T newValue) {
        field_.set(std::move(newValue));
        if (didSet_) didSet_(field_.value());
    }

    Connection subscribe(std::function<void(const T&)> onWillChange) {
        return field_.subscribe(std::move(onWillChange));
    }

    // Set once by the owner at construction.
    void setHook(DidSet didSet) { didSet_ = std::move(didSet); }

  private:
    Published<T> field_;
    DidSet didSet_;
};

}  // namespace drivlet
