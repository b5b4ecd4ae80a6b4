#pragma once
// The main-thread model of launch at login that the settings row shows: the state last read
// from the manager, the message of the last failed change and whether a change runs. The state
// follows the system only when asked (construction, refresh, the end of a change); nothing polls.

#include <memory>
#include <optional>
#include <string>

#include "base/published.hpp"
#include "base/task.hpp"
#include "platform/desktop/login_item_managing.hpp"

namespace drivlet {

using platform::LoginItemManaging;
using platform::LoginItemState;

class LoginItemController : public std::enable_shared_from_this<LoginItemController> {
  public:
    static std::shared_ptr<LoginItemController> create(std::shared_ptr<LoginItemManaging> manager);

    Published<LoginItemState> state;
    Published<std::optional<std::string>> error;
    Published<bool> isChanging{false};

    LoginItemManaging& manager() const { return *manager_; }

    // Reads the manager's status again; nothing while a change runs. The error stays.
    void refresh();
    // Never fails: a failure's message ends in `error`. Ignored while another change runs.
    Task<void> setEnabled(bool enabled);

  private:
    explicit LoginItemController(std::shared_ptr<LoginItemManaging> manager);

    const std::shared_ptr<LoginItemManaging> manager_;
};

}  // namespace drivlet
