#pragma once
// The strict reader of the "smbutil view" table: a fixed header, a hyphen line, rows whose
// name, type and comment sit in fixed byte columns, a blank line and "N shares listed". Any row
// whose columns are in doubt refuses the whole listing, so a wrong name is never offered.

#include <string>
#include <string_view>
#include <vector>

namespace drivlet {

class ShareListing {
  public:
    ShareListing() = delete;

    // The names of the "Disk" rows in listing order, each once. Throws PondrixError "The server
    // returned an incomplete or ambiguous share list. Enter a share name manually."
    static std::vector<std::string> diskShares(std::string_view output);
};

}  // namespace drivlet
