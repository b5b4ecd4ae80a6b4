// smb URLs and the server entry typed in the editor.
#include "base/error.hpp"
#include "base/smb_url.hpp"
#include "fuzz/fuzz_input.hpp"
#include "mount/smb_address_input.hpp"

using namespace drivlet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::text(data, size);
    if (const auto url = SmbUrl::parse(input)) {
        fuzz::require(url->path.empty() || url->path.front() == '/',
                      "a URL path is empty or begins with a slash");
    }
    // The result is dropped: this call runs for input the decoder cannot read as well.
    percentDecoded(input);
    // The decoded bytes are compared, not the text, because encoding need not restore the input's
    // spelling: %41 may come back as a plain A.
    if (const auto decoded = percentDecodedBytes(input)) {
        const std::string encoded = percentEncodedUnreserved(*decoded);
        fuzz::require(percentDecodedBytes(encoded) == decoded, "encoding undoes decoding");
    }
    // Refusing an entry with Error is a normal outcome; any other exception escapes and ends the
    // run.
    try {
        const ParsedSMBAddress parsed = SMBAddressInput::parse(input);
        fuzz::require(!parsed.server.empty(), "a parsed entry names a server");
    } catch (const Error&) {
    }
    return 0;
}
