// The portable library file: any input is read or refused with an error, never more.
#include "base/error.hpp"
#include "base/json.hpp"
#include "fuzz/fuzz_input.hpp"
#include "transfer/portable_library.hpp"

using namespace drivlet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const PortableLibraryDocument document =
            PortableLibraryDocument::fromJson(json::parse(fuzz::text(data, size)));
        document.toJson(json::Json::object());
    } catch (const Error&) {
    }
    return 0;
}
