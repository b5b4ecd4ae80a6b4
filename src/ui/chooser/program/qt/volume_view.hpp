#pragma once
// The chooser's masks on the volumes that may wait for a server (volume_masks.hpp), while it
// runs: made before the dialog exists, each volume asked about on the chooser's output, and the
// application's answers read from its input as they come, taking a mask off once its volumes
// answer. Whoever shows or looks at folders hears of every change.

#include <QSocketNotifier>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/chooser/program/private_view.hpp"
#include "ui/chooser/program/volume_masks.hpp"

namespace drivlet::chooser {

class VolumeView {
  public:
    // Covers the volumes that may wait for a server (none when this process has no view of its
    // own), and asks about each. `input` holds what was read of the input past the request.
    VolumeView(bool ownView, std::string input);
    VolumeView(const VolumeView&) = delete;
    VolumeView& operator=(const VolumeView&) = delete;

    const VolumeGate& gate() const { return gate_; }
    // Called after every change of the gate.
    void whenChanged(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

  private:
    void readInput();
    void take(std::string_view line);

    std::map<std::string, std::unique_ptr<VolumeMask>> masks_;
    VolumeGate gate_;
    std::string pending_;
    std::unique_ptr<QSocketNotifier> input_;
    std::vector<std::function<void()>> listeners_;
};

}  // namespace drivlet::chooser
