/*
 * Replaces account names one after another, each over the result of the one before. Duplicates and
 * empty names are dropped first; an empty name would be found at every position and the search
 * would never advance.
 */
#include "model/redact_account_names.hpp"

#include <algorithm>
#include <cstddef>
#include <set>

#include "base/text.hpp"
#include "library/redacted_text.hpp"

namespace drivlet {

std::string redactAccountNames(std::string_view text, const std::vector<std::string>& names) {
    const std::set<std::string> distinct(names.begin(), names.end());
    std::vector<std::string> ordered;
    for (const std::string& name : distinct) {
        if (!name.empty()) ordered.push_back(name);
    }
    // Names of equal length keep the set's byte order, so the result does not depend on the order
    // of the caller's list.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const std::string& a, const std::string& b) {
                         return text::graphemeCount(a) > text::graphemeCount(b);
                     });

    std::string result(text);
    for (const std::string& name : ordered) {
        std::string joined;
        std::size_t start = 0;
        for (;;) {
            const std::size_t found = result.find(name, start);
            const std::string_view piece = std::string_view(result).substr(
                start, found == std::string::npos ? std::string::npos : found - start);
            // For the name "al" in "al and Al", the exact match at 0 gives "<user>", and the
            // remaining " and Al" goes through redactedText for the looser forms.
            joined += redactedText(piece, name);
            if (found == std::string::npos) break;
            joined += "<user>";
            start = found + name.size();
        }
        result = std::move(joined);
    }
    return result;
}

}  // namespace drivlet
