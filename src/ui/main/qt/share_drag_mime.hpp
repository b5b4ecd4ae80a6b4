#pragma once
// The dragged share as Qt carries it: the item's JSON under the MIME format
// "quillby.drivlet.share", the only representation offered. A drag holds one MIME data object,
// so a drop carries at most one item of this format; the drop rule still applies to it.

#include <QMimeData>
#include <memory>
#include <optional>

#include "base/uuid.hpp"

namespace drivlet::ui {

// The data of a drag of the share, started by this process.
std::unique_ptr<QMimeData> makeShareDragData(const Uuid& shareID);
// The dragged share when the data holds one item of this process; none otherwise.
std::optional<Uuid> acceptedShareDrop(const QMimeData* data);

}  // namespace drivlet::ui
