#pragma once
// Launch at login over the desktop's autostart folder: this copy is registered while
// "$XDG_CONFIG_HOME/autostart/local.pondrix.Pondrix.desktop" names its executable and the desktop
// has not switched the entry off. Nothing is cached: every call reads the entry and the
// locations again.
//
// What the numbers of the registration mean here: no entry, or one switched off (Hidden=true,
// X-GNOME-Autostart-enabled=false) is "not registered"; an entry naming this executable is
// "enabled"; an entry naming another copy is "not found"; a link, anything but a regular file,
// or an unreadable entry is an unknown status. Nothing here ever waits for approval.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop/login_item_managing.hpp"

namespace drivlet::platform {

inline constexpr std::string_view kAutostartEntryName = "local.pondrix.Pondrix.desktop";

class SystemLoginItemManager final : public LoginItemManaging {
  public:
    // Where one call looks; read afresh from the environment for every call of the live manager.
    struct Locations {
        std::string autostartEntry;                 // the entry's full path; empty: none
        std::optional<std::string> cachesFolder;    // none: the user has none
        std::optional<std::string> executablePath;  // this copy's resolved executable
        std::optional<std::string> bundlePath;      // the folder this copy runs from

        // The session's places (session_places.hpp): <config home>/autostart/<entry>, none
        // without a config home; caches: the cache home, none when that folder is missing; the
        // executable from /proc/self/exe.
        static Locations current();
    };

    SystemLoginItemManager();
    // `openFolder` shows a folder in the desktop's file manager (the workspace's, unless given).
    explicit SystemLoginItemManager(
        std::function<Locations()> locate,
        std::function<void(const std::string& folder)> openFolder = nullptr);

    // The copy runs from inside "<caches>/Pondrix/" (links resolved on both sides). Without a
    // caches folder, or when "<caches>/Pondrix" cannot be resolved, it is not a temporary build.
    bool isTemporaryBuild() const;

    LoginItemState status() const override;
    std::optional<std::string> statusMessage() const override;
    Task<void> setEnabled(bool enabled) override;
    // Where the desktop keeps what starts at login: the autostart folder, in the file manager.
    void openSystemSettings() override;

    // The registration number the status table reads: 0 not registered, 1 enabled, 3 not
    // found, -1 unknown.
    int registrationStatus() const;

    static bool isTemporaryBuild(const Locations& locations);
    // The program an entry's Exec line starts (its first argument, unquoted and unescaped);
    // none when the line cannot be read.
    static std::optional<std::string> execProgram(std::string_view execValue);
    // The entry's text for this executable; none for a path no launcher could start as written.
    static std::optional<std::string> entryText(std::string_view executablePath);

  private:
    std::function<Locations()> locate_;
    std::function<void(const std::string& folder)> openFolder_;
};

}  // namespace drivlet::platform
