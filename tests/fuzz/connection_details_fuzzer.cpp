// The session details JSON (the shares' statistics, then the optional channel document).
#include "base/error.hpp"
#include "fuzz/fuzz_input.hpp"
#include "mount/inspect/connection_details_reader.hpp"

using namespace drivlet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::text(data, size);
    const auto parts = fuzz::fields(input, 2);
    const MountRecord record{"nas", "Media", "alice", "/Volumes/Media", "52:7"};
    // The channel document is there when the input holds a NUL.
    std::optional<std::string> multichannel;
    if (input.find('\0') != std::string_view::npos) multichannel = std::string(parts[1]);
    try {
        ConnectionDetailsReader::read(record, 1.5, parts[0], multichannel);
    } catch (const Error&) {
    }
    return 0;
}
