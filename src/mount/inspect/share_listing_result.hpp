#pragma once
// The disk shares a server offers, as listed for the share editor.

#include <string>
#include <vector>

namespace drivlet {

struct ShareListingResult {
    std::vector<std::string> shares;    // in listing order, without duplicates
    bool passwordWasSubmitted = false;  // a password was typed at the tool's prompt

    friend bool operator==(const ShareListingResult&, const ShareListingResult&) = default;
};

}  // namespace drivlet
