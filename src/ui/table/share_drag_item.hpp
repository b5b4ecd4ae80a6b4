#pragma once
// The dragged share: its identifier and the process that started the drag, as one JSON object
// under the drag type "quillby.drivlet.share". A drop is only taken from this same process.

#include <optional>
#include <string>
#include <string_view>

#include "base/uuid.hpp"

namespace drivlet {

struct ShareGroupDragItem {
    Uuid shareID;
    Uuid sessionID;

    static constexpr std::string_view contentType = "quillby.drivlet.share";
    // One random identifier per process, drawn on first use.
    static const Uuid& currentSessionID();

    std::string encoded() const;
    // None for anything but an object with both keys holding UUID strings.
    static std::optional<ShareGroupDragItem> decode(std::string_view bytes);

    friend bool operator==(const ShareGroupDragItem&, const ShareGroupDragItem&) = default;
};

}  // namespace drivlet
