/*
 * Picks the tray symbol and spoken label from the model's state. An unknown mount status outranks
 * running operations, which outrank the mounted count: with the status unavailable and 3 shares
 * mounted, the warning triangle shows and the label gives no count.
 */
#include "ui/menu/status_label.hpp"

#include "model/app_model.hpp"

namespace drivlet {

StatusLabel StatusLabel::of(bool statusUnavailable, bool operationsRunning,
                            std::size_t mountedShareCount, std::string activeSymbol) {
    StatusLabel label;
    if (statusUnavailable)
        label.symbol = "exclamationmark.triangle";
    else if (operationsRunning)
        label.symbol = std::move(activeSymbol);
    else if (mountedShareCount > 0)
        label.symbol = "externaldrive.connected.to.line.below.fill";
    else
        label.symbol = "externaldrive.connected.to.line.below";
    label.accessibilityLabel =
        statusUnavailable ? "Drivlet, mount status unavailable"
                          : "Drivlet, " + std::to_string(mountedShareCount) + " shares mounted";
    return label;
}

StatusLabel StatusLabel::read(AppModel& model) {
    const bool unavailable = model.statusError->has_value();
    const bool running = !model.activeIdentities->empty();
    const std::size_t mounted = model.countSharesWithMounts();
    // The model is asked for its symbol just while something runs, the one case in which `of` may
    // use it.
    return of(unavailable, running, mounted, running ? model.menuBarSymbolName() : std::string());
}

}  // namespace drivlet
