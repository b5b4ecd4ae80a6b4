/*
 * Builds the fixed sentences shown when a share lacks its saved password; only the advice for
 * control clients names the share, inserting the given text twice unchanged.
 */
#include "library/missing_password_advice.hpp"

namespace drivlet {

std::string missingPasswordLine() {
    return "No password is saved for this share. Choose Edit… and enter it under Password.";
}

std::string missingPasswordStep() { return "Choose Edit… and enter its password under Password."; }

std::string missingPasswordAdvice(const std::string& shareName) {
    return "No password is saved for “" + shareName + "”. In Drivlet, choose Edit… on “" +
           shareName + "” and enter its password under Password, then try again.";
}

}  // namespace drivlet
