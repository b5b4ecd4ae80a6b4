/*
 * Gives each failure of the SMB configuration one fixed message. The constructor hands the text
 * from descriptionOf to the Error base and keeps the case beside it, so callers can branch on
 * errorCase() instead of comparing texts.
 */
#include "app/smb/smb_preferences_error.hpp"

#include <string>

namespace drivlet {

SMBPreferencesError::SMBPreferencesError(Case errorCase)
    : Error(std::string(descriptionOf(errorCase))), case_(errorCase) {}

std::string_view SMBPreferencesError::descriptionOf(Case errorCase) {
    // Without a default label a compiler can warn when a new case has no message here.
    switch (errorCase) {
        case Case::unsupportedEncoding:
            return "The SMB configuration is not valid UTF-8.";
        case Case::malformed:
            return "The SMB configuration has a malformed setting.";
        case Case::duplicateSection:
            return "The SMB configuration repeats a section.";
        case Case::duplicateKey:
            return "The SMB configuration repeats a Multichannel setting.";
        case Case::unsafeFile:
            return "The SMB configuration path is not a safe regular file.";
        case Case::conflict:
            return "The SMB configuration changed. Reload before applying.";
        case Case::unreadableGlobal:
            return "The all-users SMB configuration could not be read.";
        case Case::backupFailed:
            return "The previous SMB settings could not be backed up.";
        case Case::writeFailed:
            return "The SMB configuration could not be saved.";
        case Case::noPreviousSettings:
            return "There are no previous SMB settings to restore.";
    }
    // Not reached for the named cases, which all return above; it covers a value cast from outside
    // the enumeration.
    return "";
}

}  // namespace drivlet
