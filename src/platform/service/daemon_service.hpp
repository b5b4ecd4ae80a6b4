#pragma once
// The service management of a launch daemon: its registration status, registering and
// unregistering it. On this system the daemon is a pair of systemd units (a socket and the
// service it starts) shipped beside the daemon's launch property list in the bundle;
// registering links and enables them, unregistering disables them again. Changing the
// registration needs root: the live layer asks through the desktop's privilege prompt (pkexec).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace drivlet::platform {

enum class DaemonServiceStatus { notRegistered, enabled, requiresApproval, notFound, unknown };

class DaemonServiceManaging {
  public:
    virtual ~DaemonServiceManaging() = default;
    virtual DaemonServiceStatus status() const = 0;
    // Both throw Error with the system's own explanation when the change fails.
    virtual void registerService() = 0;
    virtual void unregisterService() = 0;
};

// The unit file state that `systemctl is-enabled` prints, as a registration status:
// enabled → enabled; disabled or linked → not registered; masked (blocked by the administrator
// until allowed again) → requires approval; no such unit → not found; anything else → unknown.
DaemonServiceStatus daemonServiceStatusFromUnitState(const std::string& state);

// What a failed systemctl change wrote to standard error about why it failed: its lines without
// the ordinary account of the links it changed ("Created symlink …", "Removed …"); empty when
// there is nothing else.
std::string systemctlFailureDetail(const std::string& errors);

// The programs the live service runs, and whether systemd runs this system (started it as its
// first process): without it the units can be linked and unlinked, but nothing can be started or
// stopped.
struct SystemdTools {
    std::string systemctl;
    std::string pkexec;
    std::function<bool()> systemdRuns;
};
SystemdTools systemTools();

// The arguments of systemctl that turn the daemon's units on or off. Starting and stopping them
// with the change is asked for only while systemd runs.
std::vector<std::string> unitChangeArguments(bool enable, const std::string& unitFolder,
                                             const std::string& label, bool systemdRuns);

class SystemdDaemonService : public DaemonServiceManaging {
  public:
    // `plistName` names the daemon's launch property list ("<label>.plist"); the units are
    // "<label>.socket" and "<label>.service" in the same folder of the bundle.
    SystemdDaemonService(std::string bundlePath, std::string plistName,
                         SystemdTools tools = systemTools());

    DaemonServiceStatus status() const override;
    void registerService() override;
    void unregisterService() override;

  private:
    void runPrivileged(const std::vector<std::string>& arguments, const std::string& what);

    std::string unitFolder_;
    std::string label_;
    SystemdTools tools_;
};

// The daemon service of the installed application for the property list name.
std::unique_ptr<DaemonServiceManaging> installedDaemonService(const std::string& plistName);

// Opens the page where the user approves login items and background services. This system has
// no such page: it does nothing.
void openSystemSettingsLoginItems();

}  // namespace drivlet::platform
