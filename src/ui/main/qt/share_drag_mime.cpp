/*
 * Packs a share's drag item into QMimeData and unpacks it at the drop, leaving the encoding and
 * the acceptance rule to ShareGroupDragItem.
 */
#include "ui/main/qt/share_drag_mime.hpp"

#include <string>
#include <vector>

#include "ui/main/share_group_drag_item.hpp"

namespace drivlet::ui {

namespace {
QString format() {
    return QString::fromUtf8(ShareGroupDragItem::contentType.data(),
                             static_cast<qsizetype>(ShareGroupDragItem::contentType.size()));
}
}  // namespace

std::unique_ptr<QMimeData> makeShareDragData(const Uuid& shareID) {
    auto data = std::make_unique<QMimeData>();
    data->setData(format(),
                  QByteArray::fromStdString(ShareGroupDragItem::forShare(shareID).encoded()));
    return data;
}

std::optional<Uuid> acceptedShareDrop(const QMimeData* data) {
    // Null data and drags of other formats, such as plain text, are refused before any decoding.
    if (!data || !data->hasFormat(format())) return std::nullopt;
    return ShareGroupDragItem::acceptedShare({data->data(format()).toStdString()});
}

}  // namespace drivlet::ui
