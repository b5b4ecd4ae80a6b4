/*
 * Writes a dragged share's id and the session id of its process as a JSON object and reads them
 * back, so that a drop can be matched to the process it came from.
 */
#include "ui/table/share_drag_item.hpp"

#include "base/json.hpp"

namespace drivlet {

const Uuid& ShareGroupDragItem::currentSessionID() {
    static const Uuid session = Uuid::random();
    return session;
}

std::string ShareGroupDragItem::encoded() const {
    json::OrderedJson object;
    object["shareID"] = shareID.text();
    object["sessionID"] = sessionID.text();
    return json::dump(object);
}

std::optional<ShareGroupDragItem> ShareGroupDragItem::decode(std::string_view bytes) {
    try {
        const json::Json object = json::parse(bytes);
        if (!object.is_object()) return std::nullopt;
        const auto share = Uuid::parse(json::requireString(object, "shareID"));
        const auto session = Uuid::parse(json::requireString(object, "sessionID"));
        if (!share || !session) return std::nullopt;
        return ShareGroupDragItem{*share, *session};
    } catch (const std::exception&) {
        // Input that makes the parser or a key lookup throw ends as no item, like a malformed
        // UUID.
        return std::nullopt;
    }
}

}  // namespace drivlet
