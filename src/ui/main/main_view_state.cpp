/*
 * Wires the window's state object together: each field's change notice is passed on to
 * objectWillChange, and two text fields are also kept in step with the user defaults. A write to
 * either field goes through persist to the defaults, and a change in the defaults comes back
 * through followDefaults into the field. The shared persisting_ flag breaks that circle, so
 * neither direction sets off the other.
 */
#include "ui/main/main_view_state.hpp"

namespace drivlet::ui {

namespace {

std::string storedText(const platform::UserDefaults* defaults, std::string_view key,
                       std::string_view fallback) {
    if (!defaults) return std::string(fallback);
    return defaults->stringForKey(std::string(key)).value_or(std::string(fallback));
}

}  // namespace

std::shared_ptr<MainViewState> MainViewState::make(
    std::shared_ptr<platform::UserDefaults> defaults) {
    return std::make_shared<MainViewState>(Private{}, std::move(defaults));
}

// The two texts are read through the parameter before it is moved into defaults_. That works
// because members initialise in declaration order and defaults_ is declared after them.
MainViewState::MainViewState(Private, std::shared_ptr<platform::UserDefaults> defaults)
    : appearance(storedText(defaults.get(), appearanceKey, defaultAppearance)),
      rowDensityRawValue(storedText(defaults.get(), rowDensityKey, defaultRowDensity)),
      defaults_(std::move(defaults)) {
    // A generic lambda, since the fields hold different types; the value itself is not needed for
    // the relay.
    const auto relay = [this](const auto&) { objectWillChange.emit(); };
    connections_.push_back(controlActiveState.subscribe(relay));
    // The new text has to come from the argument: the notice runs before the write takes effect,
    // so appearance.value() would still give the old one.
    connections_.push_back(appearance.subscribe([this](const std::string& value) {
        objectWillChange.emit();
        persist(appearanceKey, value);
    }));
    connections_.push_back(rowDensityRawValue.subscribe([this](const std::string& value) {
        objectWillChange.emit();
        persist(rowDensityKey, value);
    }));
    connections_.push_back(editor.subscribe(relay));
    connections_.push_back(deletion.subscribe(relay));
    connections_.push_back(inspector.subscribe(relay));
    connections_.push_back(pendingBusyInspector.subscribe(relay));
    connections_.push_back(pendingBusyRetry.subscribe(relay));
    connections_.push_back(pendingForceConfirmation.subscribe(relay));
    connections_.push_back(returnToBusyAfterInspector.subscribe(relay));
    connections_.push_back(scope.subscribe(relay));
    connections_.push_back(columnVisibility.subscribe(relay));
    connections_.push_back(selectedShare.subscribe(relay));
    connections_.push_back(search.subscribe(relay));
    connections_.push_back(sortOrder.subscribe(relay));
    connections_.push_back(targetedGroupID.subscribe(relay));
    connections_.push_back(recentlyAddedGroupID.subscribe(relay));
    connections_.push_back(dismissedIssues.subscribe(relay));
    connections_.push_back(guidanceHiddenThisSession.subscribe(relay));
    if (defaults_)
        connections_.push_back(
            defaults_->changed.connect([this](const std::string& key) { followDefaults(key); }));
}

void MainViewState::persist(std::string_view key, const std::string& value) {
    // With no defaults the field lives in memory only. With the flag up, the text has just come
    // from the defaults and need not go back.
    if (!defaults_ || persisting_) return;
    persisting_ = true;
    defaults_->setString(std::string(key), value);
    persisting_ = false;
}

void MainViewState::followDefaults(const std::string& key) {
    if (persisting_) return;  // our own write
    if (key == appearanceKey) {
        auto stored = storedText(defaults_.get(), appearanceKey, defaultAppearance);
        // An equal text is left alone, so views get no notice for a change that is none.
        if (stored != appearance.value()) {
            persisting_ = true;  // already stored
            appearance.set(std::move(stored));
            persisting_ = false;
        }
    } else if (key == rowDensityKey) {
        auto stored = storedText(defaults_.get(), rowDensityKey, defaultRowDensity);
        if (stored != rowDensityRawValue.value()) {
            // Setting the field runs its subscriber, which calls persist; the raised flag makes
            // that call return at once.
            persisting_ = true;
            rowDensityRawValue.set(std::move(stored));
            persisting_ = false;
        }
    }
}

}  // namespace drivlet::ui
