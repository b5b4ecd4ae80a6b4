#pragma once
// The detail column's bottom bar: how many library shares are mounted (or that mount status is
// unavailable), and, while an operation or barrier holds a library share, a progress indicator
// with "Cancel".

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "ui/main/main_model_input.hpp"

namespace drivlet::ui {

// Writes a count in the user's integer format; the view passes its locale's.
using IntegerFormatter = std::function<std::string(long long)>;

// The mounted count and the library's size, each put in place of one "%lld" in order.
inline constexpr std::string_view mountedSummaryPattern = "%lld of %lld shares mounted";

std::string mountedSummary(bool statusUnavailable, std::size_t mounted, std::size_t total,
                           const IntegerFormatter& format);

struct BottomBar {
    std::string text;
    // The progress indicator and "Cancel" show.
    bool showsActivity = false;

    static BottomBar make(const MainModelInput& model, const IntegerFormatter& format);
    friend bool operator==(const BottomBar&, const BottomBar&) = default;
};

}  // namespace drivlet::ui
