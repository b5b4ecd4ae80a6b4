// The listing tool's share table, read by share discovery and by the connection test: the disk
// shares offered are named, each once, without the column's padding, and the connection test
// confirms every one of them; a table discovery refuses confirms no name at all.
#include <unordered_set>

#include "base/error.hpp"
#include "fuzz/fuzz_input.hpp"
#include "mount/inspect/share_listing.hpp"
#include "mount/routes/smb_mount_route.hpp"

using namespace drivlet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view output = fuzz::text(data, size);
    std::vector<std::string> shares;
    try {
        shares = ShareListing::diskShares(output);
    } catch (const Error&) {
        // Any name the table could be read to hold: the start of each line.
        for (std::size_t start = 0; start < output.size();) {
            const std::size_t end = std::min(output.find('\n', start), output.size());
            const std::string_view line =
                output.substr(start, std::min<std::size_t>(end - start, 48));
            fuzz::require(!listingShowsShare(output, line), "a refused table confirms nothing");
            start = end + 1;
        }
        return 0;
    }
    const std::unordered_set<std::string> unique(shares.begin(), shares.end());
    fuzz::require(unique.size() == shares.size(), "each share is listed once");
    for (const std::string& name : shares) {
        fuzz::require(!name.empty() && name.back() != ' ', "a name is not empty or padded");
        fuzz::require(listingShowsShare(output, name), "the connection test confirms every offer");
    }
    return 0;
}
