#pragma once
// Launch at login in the test-host mode: unavailable, with its explanation; a change succeeds
// without doing anything.

#include "platform/desktop/login_item_managing.hpp"

namespace drivlet {

class DisabledLoginItems final : public platform::LoginItemManaging {
  public:
    platform::LoginItemState status() const override {
        return platform::LoginItemState::unavailable;
    }
    std::optional<std::string> statusMessage() const override;
    Task<void> setEnabled(bool enabled) override;
    void openSystemSettings() override {}
};

}  // namespace drivlet
