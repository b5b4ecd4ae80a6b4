#pragma once
// The one text cleaner of the diagnostic report: every value that may hold an address, a path
// or several lines passes through it before it joins the report.

#include <cstddef>
#include <string>
#include <string_view>

namespace drivlet::DiagnosticsReport {

// The most user-perceived characters sanitize() returns.
inline constexpr std::size_t maximumSanitizedLength = 200;
// The most user-perceived characters of its text that sanitize() looks at.
inline constexpr std::size_t maximumScannedLength = 1000;

// Line breaks become spaces, addresses become "[address]" and paths "[path]", and the result is
// cut to its first 200 user-perceived characters. Only the first 1000 characters of the text
// are read.
std::string sanitize(std::string_view text);

}  // namespace drivlet::DiagnosticsReport
