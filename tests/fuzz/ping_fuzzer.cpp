// Ping's output under both tool dialects: a classified result, and a round trip only when the
// summary's figures are in order.
#include <cmath>

#include "base/error.hpp"
#include "fuzz/fuzz_input.hpp"
#include "mount/inspect/ping_dialect.hpp"
#include "mount/inspect/system_server_pinger.hpp"

using namespace drivlet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte is read as flags below, and size - 1 would wrap around on an empty input.
    if (size == 0) return 0;
    const auto parts = fuzz::fields(fuzz::text(data + 1, size - 1), 2);
    CommandDataResult result;
    // One byte carries both: the low seven bits give a status from 0 to 127 and the top bit marks
    // truncation, so 0x82 is status 2, truncated.
    result.status = data[0] & 0x7F;
    result.truncated = (data[0] & 0x80) != 0;
    result.stdout = std::string(parts[0]);
    result.stderr = std::string(parts[1]);
    ToolPaths paths;
    // Both dialects classify the same result, so each also meets output in the other's form.
    for (const PingDialect& dialect : {PingDialect::bsd(), PingDialect::iputils(paths)}) {
        const ServerPingResult classified = SystemServerPinger::classify(result, dialect);
        fuzz::require(!classified.message.empty(), "every result has a message");
    }
    // No average is a valid answer; one that is given must be neither infinite nor NaN.
    if (const auto average = SystemServerPinger::averageRoundTrip(result.stdout))
        fuzz::require(std::isfinite(*average), "a round trip is finite");
    SystemServerPinger::showsResolutionFailure(result.stderr);
    return 0;
}
