// The report's address and path replacements against the ICU regular expressions they stand
// for: on every text short enough for the backtracking engine, both give the same result.
#include "fuzz/fuzz_input.hpp"
#include "model/diagnostics_sanitize.hpp"
#include "model/sanitize_reference.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace drivlet;
    if (size > 2048) return 0;
    const std::string_view input = fuzz::text(data, size);
    fuzz::require(DiagnosticsReport::replaceAddressesAndPaths(input) ==
                      testing::referenceAddressAndPathReplacements(input),
                  "the replacements are those of the patterns");
    return 0;
}
