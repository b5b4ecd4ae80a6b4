// Both listing formats, each read by share discovery and by the connection test: the disk
// shares offered are named, each once, and the connection test confirms every one of them; a
// listing discovery refuses confirms no name at all. The same output read as a failure shows
// the sentence of the code it names, or the output itself.
#include <unordered_set>

#include "base/error.hpp"
#include "fuzz/fuzz_input.hpp"
#include "mount/inspect/share_listing_dialect.hpp"
#include "mount/process/tool_paths.hpp"

using namespace drivlet;

namespace {

void agree(const ShareListingDialect& dialect, std::string_view output) {
    std::vector<std::string> shares;
    try {
        shares = dialect.diskShares(output);
    } catch (const Error&) {
        // Any name the listing could be read to hold: the start of each line, and what follows
        // its first "|".
        for (std::size_t start = 0; start < output.size();) {
            const std::size_t end = std::min(output.find('\n', start), output.size());
            const std::string_view line = output.substr(start, end - start);
            const std::string_view afterBar = line.substr(std::min(line.find('|'), line.size()));
            for (const std::string_view probe :
                 {line.substr(0, 48), afterBar.substr(afterBar.empty() ? 0 : 1)})
                fuzz::require(!dialect.showsShare(output, probe),
                              "a refused listing confirms nothing");
            start = end + 1;
        }
        return;
    }
    const std::unordered_set<std::string> unique(shares.begin(), shares.end());
    fuzz::require(unique.size() == shares.size(), "each share is offered once");
    for (const std::string& name : shares) {
        fuzz::require(!name.empty(), "an offered name is not empty");
        fuzz::require(dialect.showsShare(output, name), "the connection test confirms every offer");
    }
}

void readFailure(const ShareListingDialect& dialect, std::string_view output) {
    const auto reading = dialect.readStatus(output);
    const std::string shown = dialect.readableFailure(output);
    if (!reading) {
        fuzz::require(shown == dialect.withoutPrompt(output), "an unnamed failure shows itself");
        return;
    }
    fuzz::require(output.find(reading->code) != std::string_view::npos, "the code is named");
    fuzz::require(shown == reading->sentence, "a named code shows its sentence");
    fuzz::require(dialect.failureReason(output) == reading->reason, "the code gives the reason");
    if (reading->reason == ConnectionEventReason::authentication)
        fuzz::require(dialect.looksLikeAuthenticationFailure(output), "a refusal is one");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ToolPaths paths;
    static const ShareListingDialect table = ShareListingDialect::smbutil(paths);
    static const ShareListingDialect grepable = ShareListingDialect::smbclient(paths);
    const std::string_view output = fuzz::text(data, size);
    agree(table, output);
    agree(grepable, output);
    readFailure(table, output);
    readFailure(grepable, output);
    return 0;
}
