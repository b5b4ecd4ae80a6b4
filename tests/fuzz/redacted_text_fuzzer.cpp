// The redaction of text shown to the user: the account name, then further pairs. The input is
// the text, the account and up to two needle and replacement pairs, separated by NULs.
#include "base/text.hpp"
#include "fuzz/fuzz_input.hpp"
#include "library/redacted_text.hpp"

using namespace drivlet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = fuzz::fields(fuzz::text(data, size), 6);
    std::vector<RedactionPair> pairs;
    for (std::size_t i = 2; i + 1 < parts.size(); i += 2)
        if (!parts[i].empty()) pairs.emplace_back(parts[i], parts[i + 1]);
    const std::string redacted = redactedText(parts[0], parts[1], pairs);
    if (text::isValidUtf8(parts[0]) && parts[1].empty() && pairs.empty())
        fuzz::require(redacted == parts[0], "nothing to hide changes nothing");
    return 0;
}
