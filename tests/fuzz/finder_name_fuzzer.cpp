// The Finder-name helper's request (as the helper reads it) and its reply (as the application
// reads it). A checked request no longer holds the password in the parsed document.
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "fuzz/fuzz_input.hpp"
#include "helpers/smb/helper_request.hpp"
#include "mount/routes/finder_name_response.hpp"

using namespace drivlet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::text(data, size);
    nlohmann::json document = nlohmann::json::parse(input, nullptr, false);
    if (document.is_object()) checkHelperRequest(document);

    if (const auto reply = FinderNameResponse::decode(input)) {
        reply->detailText();
        reply->isSignInRefusal();
    }
    return 0;
}
