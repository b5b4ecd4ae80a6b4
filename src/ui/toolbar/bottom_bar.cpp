/*
 * Turns the model's state into the bar's text and activity flag, writing the counts into a fixed
 * pattern through the caller's number format.
 */
#include "ui/toolbar/bottom_bar.hpp"

#include <iterator>

namespace drivlet::ui {

std::string mountedSummary(bool statusUnavailable, std::size_t mounted, std::size_t total,
                           const IntegerFormatter& format) {
    if (statusUnavailable) return "Mount status unavailable";
    constexpr std::string_view placeholder = "%lld";
    const long long values[] = {static_cast<long long>(mounted), static_cast<long long>(total)};
    std::string out;
    std::size_t next = 0;
    std::size_t from = 0;
    // With 2 of 5 shares mounted, the placeholder at index 0 becomes 2 and the one at index 8
    // becomes 5; the append after the loop adds " shares mounted".
    for (std::size_t at = mountedSummaryPattern.find(placeholder); at != std::string_view::npos;
         at = mountedSummaryPattern.find(placeholder, from)) {
        out.append(mountedSummaryPattern.substr(from, at - from));
        // A placeholder beyond the two values would be dropped from the text instead of reading
        // past the array.
        if (next < std::size(values)) {
            out += format ? format(values[next]) : std::to_string(values[next]);
            ++next;
        }
        from = at + placeholder.size();
    }
    out.append(mountedSummaryPattern.substr(from));
    return out;
}

BottomBar BottomBar::make(const MainModelInput& model, const IntegerFormatter& format) {
    BottomBar bar;
    // A library not read yet is not an empty one: no summary until it is.
    if (!model.isLoading())
        bar.text = mountedSummary(model.statusError().has_value(),
                                  model.mountIndex()->countSharesWithMounts(),
                                  model.library().shares.size(), format);
    // Set even while the library is loading, as it rests on the active identities alone.
    bar.showsActivity = !model.activeIdentities().empty();
    return bar;
}

}  // namespace drivlet::ui
