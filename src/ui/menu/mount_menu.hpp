#pragma once
// The tray icon's menu as a list of items, decided from plain facts about the library so that
// every title and enabling can be checked without a toolkit; the toolkit's menu only draws the
// list.
// Items carry stable identifiers: a click is resolved against the model's state at that moment
// (MountMenuActions), and an open menu updates the items it still has in place.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library/share.hpp"
#include "library/share_group.hpp"
#include "reconnect/reconnect_presentation.hpp"

namespace drivlet {

class AppModel;

struct MountMenuItem {
    enum class Kind {
        action,  // a command
        text,    // a line of plain text, never selectable
        separator,
        submenu,  // a group's two commands
    };

    Kind kind = Kind::action;
    std::string identifier;  // stable across rebuilds; empty for separators
    std::string title;       // as shown, before any mnemonic escaping
    std::optional<std::string> symbol;
    std::optional<std::string> shortcut;  // a portable key sequence such as "Ctrl+Q"
    bool enabled = true;
    std::vector<MountMenuItem> children;  // the submenu's items

    friend bool operator==(const MountMenuItem&, const MountMenuItem&) = default;
};

// What the menu needs to know about one share of the library.
struct MountMenuShare {
    Share share;
    bool mounted = false;       // a mount record matches it
    bool busy = false;          // an operation owns its key, or an unmount barrier holds it
    bool reconnecting = false;  // the owner is an automatic reconnection attempt
    bool canUnmount = false;    // the model's unmount test for this share alone
    // Its reconnection status in words, when the reconnection controller has one.
    std::optional<ReconnectPresentation> reconnection;
};

struct MountMenuGroup {
    ShareGroup group;
    bool hasMembers = false;  // the library still holds one of its members
    bool anyMemberBusy = false;
    bool canUnmountMembers = false;
};

struct MountMenuInputs {
    std::vector<MountMenuShare> shares;  // library order
    std::vector<MountMenuGroup> groups;  // library order
    bool statusUnavailable = false;      // the mount status could not be read
    bool loading = false;                // the library has not been read yet
    std::size_t mountedShareCount = 0;
    bool hasConnectionErrors = false;  // per-share errors, a notice or an activity warning
    std::optional<std::size_t> busyVolumeCount;  // the pending force-unmount request's records
    bool canUnmountAll = false;

    // The facts as the app model holds them now.
    static MountMenuInputs read(AppModel& model);
};

namespace mount_menu_id {
inline constexpr const char* openMain = "open";
inline constexpr const char* status = "status";
inline constexpr const char* empty = "empty";
inline constexpr const char* reviewBusy = "reviewBusy";
inline constexpr const char* reviewErrors = "reviewErrors";
inline constexpr const char* unmountAll = "unmountAll";
inline constexpr const char* settings = "settings";
inline constexpr const char* quit = "quit";
// Followed by ":" and the group's or share's identifier.
inline constexpr const char* group = "group";
inline constexpr const char* groupMount = "groupMount";
inline constexpr const char* groupUnmount = "groupUnmount";
inline constexpr const char* share = "share";
inline constexpr const char* reconnectLine = "reconnectLine";
inline constexpr const char* resume = "resume";
inline constexpr const char* pause = "pause";
}  // namespace mount_menu_id

// The menu, top to bottom.
std::vector<MountMenuItem> buildMountMenu(const MountMenuInputs& inputs);

// The status line: "2 of 5 shares mounted", "Mount status unavailable", or "Loading shares…"
// while the library has not been read.
std::string mountMenuStatusLine(const MountMenuInputs& inputs);

// Carries out a clicked item against the model's state at the moment of the click.
class MountMenuActions {
  public:
    struct Window {
        // Opens (creates or raises) the main window and activates the application.
        std::function<void()> openMainWindow;
        std::function<void()> openSettings;
        // Asks the application to terminate.
        std::function<void()> terminate;
    };

    MountMenuActions(AppModel& model, Window window);

    // Unknown identifiers (an item that went away meanwhile) do nothing.
    void trigger(const std::string& identifier);

  private:
    void mountShares(const std::vector<Share>& shares);

    AppModel& model_;
    Window window_;
};

}  // namespace drivlet
