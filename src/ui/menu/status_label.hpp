#pragma once
// The tray icon's picture and its spoken label, from the mount status, the running
// operations and the number of shares with a mount.

#include <cstddef>
#include <string>

namespace drivlet {

class AppModel;

struct StatusLabel {
    std::string symbol;
    std::string accessibilityLabel;

    // `activeSymbol` is the model's menu-bar symbol (the tray icon's), used while an operation
    // runs.
    static StatusLabel of(bool statusUnavailable, bool operationsRunning,
                          std::size_t mountedShareCount, std::string activeSymbol);
    static StatusLabel read(AppModel& model);

    friend bool operator==(const StatusLabel&, const StatusLabel&) = default;
};

}  // namespace drivlet
