#pragma once
// Account names taken out of texts that leave the application through the control channel.

#include <string>
#include <string_view>
#include <vector>

namespace drivlet {

// Every exact (case-sensitive) occurrence of each account name becomes "<user>", also inside
// words; between those occurrences the name is also replaced where it stands as a whole word in
// other letter cases, or by its part after "\" or before "@". Longer names go first, so that
// "CORP\alice" becomes "<user>" and not "CORP\<user>". Empty names are skipped.
std::string redactAccountNames(std::string_view text, const std::vector<std::string>& names);

}  // namespace drivlet
