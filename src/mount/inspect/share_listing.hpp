#pragma once
// The strict reader of the "smbutil view" table: a fixed header, a hyphen line, rows whose
// name, type and comment sit in fixed byte columns, a blank line and "N shares listed". Any row
// whose columns are in doubt refuses the whole listing, so a wrong name is never offered.

#include <string>
#include <string_view>
#include <vector>

namespace drivlet {

// One row of a listing: the name as the server gave it and its type word ("Disk", "Printer",
// "IPC" or "Unknown").
struct ListedShare {
    std::string name;
    std::string type;

    friend bool operator==(const ListedShare&, const ListedShare&) = default;
};

class ShareListing {
  public:
    ShareListing() = delete;

    // Every row in listing order. Throws PondrixError "The server returned an incomplete or
    // ambiguous share list. Enter a share name manually."
    static std::vector<ListedShare> rows(std::string_view output);

    // The names of the "Disk" rows in listing order, each once. Throws PondrixError "The server
    // returned an incomplete or ambiguous share list. Enter a share name manually."
    static std::vector<std::string> diskShares(std::string_view output);

    // Whether a row of any type names the share, ignoring case. A listing the reader refuses
    // names nothing, so the connection test and share discovery never disagree on a name.
    static bool showsShare(std::string_view output, std::string_view shareName);

    // The tool's output as lines: CR LF and a lone CR end a line like LF. The views point into
    // `storage`, which must outlive them.
    static std::vector<std::string_view> lines(std::string_view text, std::string& storage);
};

}  // namespace drivlet
