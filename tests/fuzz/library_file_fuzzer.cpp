// The library file: any document that decodes encodes to a current file that decodes back equal
// and encodes to the same bytes.
#include "base/error.hpp"
#include "fuzz/fuzz_input.hpp"
#include "library/library_document_codec.hpp"

using namespace drivlet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    LibraryDocument document;
    try {
        document = LibraryDocumentCodec::decode(fuzz::text(data, size));
    } catch (const Error&) {
        return 0;
    }
    const std::string saved = LibraryDocumentCodec::encode(document);
    LibraryDocument reloaded;
    try {
        reloaded = LibraryDocumentCodec::decode(saved);
    } catch (const Error&) {
        fuzz::require(false, "a saved library loads again");
    }
    fuzz::require(reloaded == document, "a library that loads saves and loads back equal");
    fuzz::require(LibraryDocumentCodec::encode(reloaded) == saved, "saving is stable");
    return 0;
}
