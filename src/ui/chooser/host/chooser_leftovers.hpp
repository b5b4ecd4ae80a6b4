#pragma once
// The chooser processes that outlived their windows. A chooser whose thread a volume's server
// holds cannot end, killed or not, until that volume answers or goes (file_chooser.hpp); each
// such process keeps its memory and descriptors, and a request in the volume. So that no number
// of them can pile up in a volume that stays silent, no new chooser opens while `limit` of them
// are left: the user is told why instead, and choosers open again as soon as one has ended.
//
// Every chooser process is counted from its start until the children's reaper has seen it end.
// A chooser is modal, so when the next one is asked for, the choosers still counted are those
// left behind (one that has just answered and is ending counts for the moment it takes).

#include <optional>
#include <string>

#include "platform/processes/piped_child.hpp"

namespace drivlet::ui {

class ChooserLeftovers {
  public:
    // Few enough that what they hold is small (a chooser keeps tens of megabytes and descriptors),
    // enough that a chooser still ending never stands in the way of the next.
    static constexpr int limit = 3;

    // Starts the chooser program, counted from now until the reaper has seen it end; none (errno
    // set) when it cannot be started, and then it is not counted.
    static std::optional<platform::PipedChild> start(const std::string& program);

    // The chooser processes started and not yet seen to end.
    static int living();

    // Whether another chooser may open now.
    static bool mayOpenAnother() { return living() < limit; }
};

}  // namespace drivlet::ui
