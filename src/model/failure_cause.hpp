#pragma once
// What a share's last operation failure was about, kept beside its text, and the rule that
// tells when the text no longer describes the share: it goes with its cause.

#include <set>
#include <string>

namespace drivlet {

struct FailureCause {
    enum class Operation { mount, unmount };
    Operation operation = Operation::mount;
    // Removal keys of the mounts that a mount failure reports as already there (another
    // location, an ambiguous or foreign volume): once one of them is gone, so is the failure's
    // reason.
    std::set<std::string> mountsAbout;
};

// The share as it stands now.
struct FailedShareNow {
    bool inLibrary = false;
    // Mounted once, where it belongs, under its own account.
    bool confirmedMount = false;
    // Any mount of the share is in the table.
    bool anyMount = false;
};

// Whether the failure no longer describes the share: the share left the library; a mount
// failure once the share is mounted or a mount it reported is gone (`mountKeys`: the removal
// keys of the mount table now); an unmount failure once the share is not mounted anywhere.
bool failureOutlived(const FailureCause& cause, const FailedShareNow& share,
                     const std::set<std::string>& mountKeys);

}  // namespace drivlet
