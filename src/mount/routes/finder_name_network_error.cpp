/*
 * Builds the error text from the kind's position in the enum, so reordering Kind changes the
 * number shown.
 */
#include "mount/routes/finder_name_network_error.hpp"

#include <string>

namespace drivlet {

FinderNameNetworkError::FinderNameNetworkError(Kind kind)
    : Error("The operation couldn’t be completed. (FinderNameNetworkError error " +
            std::to_string(static_cast<int>(kind)) + ".)"),
      kind_(kind) {}

}  // namespace drivlet
