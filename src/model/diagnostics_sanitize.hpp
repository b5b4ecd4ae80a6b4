#pragma once
// The one text cleaner of the diagnostic report: every value that may hold an address, a path
// or several lines passes through it before it joins the report.

#include <cstddef>
#include <string>
#include <string_view>

namespace drivlet::DiagnosticsReport {

// The most user-perceived characters sanitize() returns.
inline constexpr std::size_t maximumSanitizedLength = 200;

// Line breaks become spaces, addresses become "[address]" and paths "[path]" throughout the
// text, and the result is cut to its first 200 user-perceived characters.
std::string sanitize(std::string_view text);

// The replacements of sanitize() without the cut: line breaks, then in this order URLs
// ("[A-Za-z][A-Za-z0-9+.\-]*://\S+"), mail and user@host forms ("\S+@\S+"), paths
// ("(?<![\w/])(?:~|\.{1,2})?/[^\s"'),;]+"), IPv4 ("\b\d{1,3}(?:\.\d{1,3}){3}\b"), IPv6
// ("\b[0-9A-Fa-f:]{2,}:[0-9A-Fa-f:]{2,}\b") and dotted host names whose first label holds a
// letter ("\b(?=[A-Za-z0-9\-]*[A-Za-z])[A-Za-z0-9\-]+(?:\.[A-Za-z0-9\-]+)+\b"), each over the
// result of the one before and each giving exactly what those ICU patterns give, in time linear
// in the text's length (a backtracking matcher takes the square of it on long runs).
std::string replaceAddressesAndPaths(std::string_view text);

}  // namespace drivlet::DiagnosticsReport
