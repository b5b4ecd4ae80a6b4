#include "model/diagnostics_sanitize.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "base/text.hpp"

namespace drivlet::DiagnosticsReport {
namespace {

struct Replacement {
    const char* pattern;
    const char* replacement;
};

// In this order, each over the result of the one before.
// clang-format off
const std::array<Replacement, 6> replacements = {{
    {R"re([A-Za-z][A-Za-z0-9+.\-]*://\S+)re", "[address]"},
    {R"re(\S+@\S+)re", "[address]"},
    {R"re((?<![\w/])(?:~|\.{1,2})?/[^\s"'),;]+)re", "[path]"},
    {R"re(\b\d{1,3}(?:\.\d{1,3}){3}\b)re", "[address]"},
    {R"re(\b[0-9A-Fa-f:]{2,}:[0-9A-Fa-f:]{2,}\b)re", "[address]"},
    {R"re(\b(?=[A-Za-z0-9\-]*[A-Za-z])[A-Za-z0-9\-]+(?:\.[A-Za-z0-9\-]+)+\b)re", "[address]"},
}};
// clang-format on

struct CompiledReplacement {
    std::unique_ptr<icu::RegexPattern> pattern;
    icu::UnicodeString replacement;
};

// Compiled on first use and shared by every thread: a compiled pattern is immutable, and each
// call makes matchers of its own. A pattern that does not compile is left out.
const std::vector<CompiledReplacement>& compiledReplacements() {
    static const std::vector<CompiledReplacement> compiled = [] {
        std::vector<CompiledReplacement> result;
        for (const Replacement& entry : replacements) {
            UErrorCode status = U_ZERO_ERROR;
            UParseError where{};
            std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
                icu::UnicodeString::fromUTF8(entry.pattern), 0, where, status));
            if (U_FAILURE(status) || !pattern) continue;
            result.push_back({std::move(pattern), icu::UnicodeString::fromUTF8(entry.replacement)});
        }
        return result;
    }();
    return compiled;
}

}  // namespace

std::string sanitize(std::string_view input) {
    // The patterns cost time in the square of the text's length, and an event's output comes
    // from a file that may hold megabytes; what the report can show lies well inside the part
    // kept here.
    std::string flattened = text::graphemePrefix(input, maximumScannedLength);
    std::replace(flattened.begin(), flattened.end(), '\n', ' ');
    std::replace(flattened.begin(), flattened.end(), '\r', ' ');

    icu::UnicodeString text = icu::UnicodeString::fromUTF8(flattened);
    for (const CompiledReplacement& entry : compiledReplacements()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(entry.pattern->matcher(text, status));
        if (U_FAILURE(status) || !matcher) continue;
        icu::UnicodeString replaced = matcher->replaceAll(entry.replacement, status);
        if (U_FAILURE(status)) continue;
        matcher.reset();  // it refers to `text`
        text = std::move(replaced);
    }
    std::string result;
    text.toUTF8String(result);
    return text::graphemePrefix(result, maximumSanitizedLength);
}

}  // namespace drivlet::DiagnosticsReport
