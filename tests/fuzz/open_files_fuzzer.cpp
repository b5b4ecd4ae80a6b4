// The open-files tool's NUL-separated fields: every process has a positive identifier and lists
// each of its paths once.
#include <unordered_set>

#include "base/error.hpp"
#include "fuzz/fuzz_input.hpp"
#include "mount/inspect/lsof_process_inspector.hpp"

using namespace drivlet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::text(data, size);
    // The same bytes are read once as a complete listing and once as a limited one.
    for (const bool limited : {false, true}) {
        BusyProcessReport report;
        try {
            report = LSOFProcessInspector::parseFieldOutput(input, limited);
        } catch (const Error&) {
            // Goes on rather than returning, so that a refusal in the first reading does not keep
            // the second from running.
            continue;
        }
        fuzz::require(report.limited == limited, "the report keeps whether it is complete");
        for (const BusyProcess& process : report.processes) {
            fuzz::require(process.pid > 0, "a process identifier is positive");
            // The set drops repeats, so the sizes differ as soon as one path comes twice: "/a",
            // "/b", "/a" gives 2 against 3. The same path under two processes is allowed, as each
            // process has its own set.
            const std::unordered_set<std::string> unique(process.paths.begin(),
                                                         process.paths.end());
            fuzz::require(unique.size() == process.paths.size(), "each path is listed once");
        }
    }
    return 0;
}
