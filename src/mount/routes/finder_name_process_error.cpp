/*
 * Puts the enumerator's number into the generic sentence, so reordering Kind changes the texts;
 * timedOut gives 2.
 */
#include "mount/routes/finder_name_process_error.hpp"

#include <string>

namespace drivlet {

FinderNameProcessError::FinderNameProcessError(Kind kind)
    : Error("The operation couldn’t be completed. (FinderNameProcessError error " +
            std::to_string(static_cast<int>(kind)) + ".)"),
      kind_(kind) {}

}  // namespace drivlet
