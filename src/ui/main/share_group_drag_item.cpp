/*
 * Turns a dragged share into JSON and back, and accepts it only within the process that started
 * the drag. Each item made by forShare() carries the session ID drawn once per process, which
 * acceptedShare() compares with its own.
 */
#include "ui/main/share_group_drag_item.hpp"

#include "base/json.hpp"

namespace drivlet::ui {

const Uuid& ShareGroupDragItem::currentSessionID() {
    static const Uuid session = Uuid::random();  // thread-safe, once
    return session;
}

ShareGroupDragItem ShareGroupDragItem::forShare(const Uuid& shareID) {
    return ShareGroupDragItem{shareID, currentSessionID()};
}

std::string ShareGroupDragItem::encoded() const {
    json::OrderedJson object = json::OrderedJson::object();
    object["shareID"] = shareID.text();
    object["sessionID"] = sessionID.text();
    return json::dump(object);
}

std::optional<ShareGroupDragItem> ShareGroupDragItem::decode(std::string_view bytes) {
    try {
        const auto value = json::parse(bytes);
        const auto& object = json::requireObject(value);
        const auto share = Uuid::parse(json::requireString(object, "shareID"));
        const auto session = Uuid::parse(json::requireString(object, "sessionID"));
        // An ID that does not parse ends like a JsonError below: as no item, with nothing thrown
        // to the drop's handler.
        if (!share || !session) return std::nullopt;
        return ShareGroupDragItem{*share, *session};
    } catch (const json::JsonError&) {
        return std::nullopt;
    }
}

std::optional<Uuid> ShareGroupDragItem::acceptedShare(const std::vector<std::string>& items) {
    // Two items refuse the whole drop; the first is not picked.
    if (items.size() != 1) return std::nullopt;
    const auto item = decode(items.front());
    // Another running instance has a different random session ID, so its well-formed items are
    // refused.
    if (!item || item->sessionID != currentSessionID()) return std::nullopt;
    return item->shareID;
}

}  // namespace drivlet::ui
