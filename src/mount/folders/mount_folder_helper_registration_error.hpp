/*
 * Pairs a kind that code can test with the sentence shown to the user, which the base class Error
 * carries. The manager throws these before it touches the service, and the controller publishes
 * their description.
 */
#pragma once
// Why the mount-folder daemon cannot be registered from this copy of the application.

#include "base/error.hpp"

namespace drivlet {

// The constructor is private, so new errors come from the named factories and a kind cannot be
// paired with another kind's text.
class MountFolderHelperRegistrationError : public Error {
  public:
    enum class Kind { needsInstalledApp, needsNewStart, missingPayload };

    // clang-format off
    static MountFolderHelperRegistrationError needsInstalledApp() {
        return {Kind::needsInstalledApp, "Start the installed copy at /Applications/Drivlet.app (sudo scripts/install) to enable the helper."};
    }
    static MountFolderHelperRegistrationError needsNewStart() {
        return {Kind::needsNewStart, "Drivlet was installed again since this copy started. Quit Drivlet and start it again to turn the helper on or off."};
    }
    static MountFolderHelperRegistrationError missingPayload() {
        return {Kind::missingPayload, "This copy is missing the bundled mount folder helper. Install it again with sudo scripts/install."};
    }
    // clang-format on

    Kind kind() const { return kind_; }

  private:
    // The text is moved into the base; just the kind is stored here.
    MountFolderHelperRegistrationError(Kind kind, std::string text)
        : Error(std::move(text)), kind_(kind) {}
    Kind kind_;
};

}  // namespace drivlet
