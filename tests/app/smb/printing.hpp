#pragma once
// Readable failure messages for the SMB settings types.

#include <ostream>

#include "app/smb/smb_preferences_error.hpp"

namespace drivlet {

inline void PrintTo(SMBPreferencesError::Case errorCase, std::ostream* out) {
    *out << SMBPreferencesError::descriptionOf(errorCase);
}

}  // namespace drivlet
