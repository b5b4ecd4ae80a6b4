#pragma once
// The share dragged from the share table onto a group (in the sidebar, or another row of the
// group). Its wire form is a JSON object with exactly "shareID" and "sessionID", each an
// upper-case UUID text, under the drag type "quillby.drivlet.share". A drop is taken only when it
// carries exactly one item from this very process: another running copy, or an earlier run, has
// another session identifier.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.hpp"

namespace drivlet::ui {

struct ShareGroupDragItem {
    Uuid shareID;
    Uuid sessionID;

    static constexpr std::string_view contentType = "quillby.drivlet.share";

    // One random identifier per process, drawn on first use and never changed.
    static const Uuid& currentSessionID();
    // A drag of the share started by this process.
    static ShareGroupDragItem forShare(const Uuid& shareID);

    // {"shareID":"…","sessionID":"…"}: no key sorting, no white space.
    std::string encoded() const;
    // None when the bytes are not a JSON object whose "shareID" and "sessionID" are UUID texts.
    static std::optional<ShareGroupDragItem> decode(std::string_view bytes);

    // The drop rule: the dragged share's identifier when `items` (the encoded items of one
    // drop) holds exactly one item that decodes and whose session is this process's; else none.
    static std::optional<Uuid> acceptedShare(const std::vector<std::string>& items);

    friend bool operator==(const ShareGroupDragItem&, const ShareGroupDragItem&) = default;
};

}  // namespace drivlet::ui
