// The sanitizer of the diagnostics report over any text, as an activity file may hand it over:
// the result is one line of at most 200 user-perceived characters of well-formed text, and it
// comes quickly (the run's time limit) however long the input is.
#include "base/text.hpp"
#include "fuzz/fuzz_input.hpp"
#include "model/diagnostics_sanitize.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace drivlet;
    const std::string sanitized = DiagnosticsReport::sanitize(fuzz::text(data, size));
    fuzz::require(text::isValidUtf8(sanitized), "the result is well-formed text");
    fuzz::require(sanitized.find_first_of("\r\n") == std::string::npos, "the result is one line");
    fuzz::require(text::graphemeCount(sanitized) <= DiagnosticsReport::maximumSanitizedLength,
                  "the result is cut to 200 characters");
    return 0;
}
