/*
 * Tests in order whether a stored failure text is obsolete. With no mounts listed, any_of is false
 * and the text stays; with keys {a, b} listed and only {a} mounted, it goes.
 */
#include "model/failure_cause.hpp"

#include <algorithm>

namespace drivlet {

bool failureOutlived(const FailureCause& cause, const FailedShareNow& share,
                     const std::set<std::string>& mountKeys) {
    if (!share.inLibrary) return true;
    if (cause.operation == FailureCause::Operation::unmount) return !share.anyMount;
    if (share.confirmedMount) return true;
    return std::any_of(cause.mountsAbout.begin(), cause.mountsAbout.end(),
                       [&](const std::string& key) { return !mountKeys.contains(key); });
}

}  // namespace drivlet
