#pragma once
// The fixed environment every child process of the application gets, and the user's home
// folder as the password database records it. Nothing of the application's own environment
// is passed on.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drivlet {

// "PATH=…", "LC_ALL=C", "TERM=dumb", then "HOME=" + realHomeDirectory() only when the
// executable is the SMB tool or the mount tool of the ToolPaths table in force.
std::vector<std::string> childEnvironment(std::string_view executable);

// The first three entries of childEnvironment, the same for every executable.
std::vector<std::string> childEnvironmentWithoutHome();

// The effective user's home folder from the password database; "/" when the lookup fails or
// its answer is unusable. The HOME variable is never consulted.
std::string realHomeDirectory();

// The rule applied to the database's answer: the text when it is valid UTF-8, begins with "/"
// and holds no NUL; "/" otherwise (also for no answer).
std::string usableHomeDirectory(const std::optional<std::string>& recorded);

}  // namespace drivlet
