#pragma once
// Launch at login as the settings see it: a state, an explanation of states the user cannot act
// on directly, a change, and the page where the desktop lists its login items.

#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/task.hpp"

namespace drivlet::platform {

enum class LoginItemState { enabled, disabled, requiresApproval, notFound, unavailable };

// clang-format off
inline constexpr const char* kTemporaryBuildLoginItemMessage = "This is a temporary build of Drivlet. Open the installed copy at /Applications/Drivlet.app to change Launch at login.";
// clang-format on

// A copy that runs from the caches folder refuses to touch launch at login.
class LoginItemRegistrationError : public Error {
  public:
    enum class Case { temporaryBuild };
    explicit LoginItemRegistrationError(Case which = Case::temporaryBuild)
        : Error(kTemporaryBuildLoginItemMessage), which_(which) {}
    Case which() const { return which_; }

  private:
    Case which_;
};

class LoginItemManaging {
  public:
    virtual ~LoginItemManaging() = default;
    virtual LoginItemState status() const = 0;
    virtual std::optional<std::string> statusMessage() const = 0;
    // On the main thread; throws the failure whose description the user sees.
    virtual Task<void> setEnabled(bool enabled) = 0;
    virtual void openSystemSettings() = 0;
};

}  // namespace drivlet::platform
