// The mount-folder daemon's request line, from a verified and an unverified caller. The base
// folder does not exist, so nothing is ever created.
#include "base/error.hpp"
#include "base/json.hpp"
#include "fuzz/fuzz_input.hpp"
#include "helpers/folder/folder_service.hpp"

using namespace drivlet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    json::Json request;
    try {
        request = json::parse(fuzz::text(data, size));
    } catch (const Error&) {
        return 0;
    }
    static const FolderService service = [] {
        FolderServiceSettings settings;
        settings.basePath = "/nonexistent/drivlet-fuzz/Volumes";
        settings.recordFolder = "/nonexistent/drivlet-fuzz/record";
        return FolderService(settings);
    }();
    const platform::PeerCredentials caller{.pid = 1, .uid = 1000, .gid = 1000, .startTime = 1};
    for (const auto& peer : {std::optional<platform::PeerCredentials>(caller),
                             std::optional<platform::PeerCredentials>()}) {
        if (const auto reply = service.respond(request, peer))
            fuzz::require(reply->is_object(), "a reply is one object");
    }
    return 0;
}
