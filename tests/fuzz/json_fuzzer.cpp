// Strict JSON: whatever parses dumps to text that parses back to the same value.
#include "base/error.hpp"
#include "base/json.hpp"
#include "fuzz/fuzz_input.hpp"

using namespace drivlet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    json::Json value;
    try {
        value = json::parse(fuzz::text(data, size));
    } catch (const Error&) {
        return 0;
    }
    const std::string compact = json::dump(value);
    fuzz::require(json::parse(compact) == value, "a parsed value dumps and parses back equal");
    fuzz::require(json::parse(json::dump(value, true)) == value,
                  "the pretty form parses back equal too");
    return 0;
}
