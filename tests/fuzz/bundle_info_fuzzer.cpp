// A bundle's information property list, XML or binary: whatever it holds, the dictionary read
// from it is text that JSON can carry (the status reply and the report send it), and the
// application's own JSON reader reads it back as it was written.
#include "base/error.hpp"
#include "base/json.hpp"
#include "fuzz/fuzz_input.hpp"
#include "platform/bundle/bundle_info.hpp"

using namespace drivlet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    json::Json info;
    try {
        info = platform::propertyListDictionaryFromBytes(fuzz::text(data, size));
    } catch (const Error&) {
        return 0;
    }
    fuzz::require(info.is_object(), "the root is a dictionary");
    std::string encoded;
    try {
        encoded = info.dump();
    } catch (const std::exception&) {
        fuzz::require(false, "the dictionary encodes as JSON");
    }
    std::string again;
    try {
        again = json::parse(encoded).dump();
    } catch (const Error&) {
        fuzz::require(false, "the JSON reads back");
    }
    fuzz::require(again == encoded, "the JSON reads back as itself");
    return 0;
}
