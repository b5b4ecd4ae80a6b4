#pragma once
// The report's address and path replacements as the ICU regular expressions they are written
// as: slow on long runs (the engine backtracks), but plainly right, so the fast matchers are
// checked against it on short texts.

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace drivlet::testing {

inline std::string referenceAddressAndPathReplacements(std::string_view input) {
    // clang-format off
    static const std::array<std::pair<const char*, const char*>, 6> replacements = {{
        {R"re([A-Za-z][A-Za-z0-9+.\-]*://\S+)re", "[address]"},
        {R"re(\S+@\S+)re", "[address]"},
        {R"re((?<![\w/])(?:~|\.{1,2})?/[^\s"'),;]+)re", "[path]"},
        {R"re(\b\d{1,3}(?:\.\d{1,3}){3}\b)re", "[address]"},
        {R"re(\b[0-9A-Fa-f:]{2,}:[0-9A-Fa-f:]{2,}\b)re", "[address]"},
        {R"re(\b(?=[A-Za-z0-9\-]*[A-Za-z])[A-Za-z0-9\-]+(?:\.[A-Za-z0-9\-]+)+\b)re", "[address]"},
    }};
    // clang-format on
    std::string flattened(input);
    std::replace(flattened.begin(), flattened.end(), '\n', ' ');
    std::replace(flattened.begin(), flattened.end(), '\r', ' ');
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(flattened);
    for (const auto& [pattern, replacement] : replacements) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError where{};
        std::unique_ptr<icu::RegexPattern> compiled(
            icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, where, status));
        if (U_FAILURE(status)) return "pattern failed to compile";
        std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(text, status));
        const icu::UnicodeString replaced =
            matcher->replaceAll(icu::UnicodeString::fromUTF8(replacement), status);
        if (U_FAILURE(status)) return "replacement failed";
        matcher.reset();
        text = replaced;
    }
    std::string result;
    text.toUTF8String(result);
    return result;
}

}  // namespace drivlet::testing
