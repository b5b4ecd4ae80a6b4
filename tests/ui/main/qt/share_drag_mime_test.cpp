// The dragged share in Qt's MIME data: offered under its one format, taken back only from this
// process.

#include "ui/main/qt/share_drag_mime.hpp"

#include <gtest/gtest.h>

#include "ui/main/share_group_drag_item.hpp"

namespace drivlet::testing {
namespace {

TEST(ShareDragMimeTest, OneFormatOneItemOfThisProcess) {
    const auto share = Uuid::random();
    const auto data = ui::makeShareDragData(share);
    EXPECT_EQ(data->formats(), QStringList{"quillby.drivlet.share"});
    EXPECT_EQ(ui::acceptedShareDrop(data.get()), share);

    QMimeData other;
    other.setData(
        "quillby.drivlet.share",
        QByteArray::fromStdString(ui::ShareGroupDragItem{share, Uuid::random()}.encoded()));
    EXPECT_EQ(ui::acceptedShareDrop(&other), std::nullopt);

    QMimeData text;
    text.setText(QString::fromStdString(ui::ShareGroupDragItem::forShare(share).encoded()));
    EXPECT_EQ(ui::acceptedShareDrop(&text), std::nullopt);
    EXPECT_EQ(ui::acceptedShareDrop(nullptr), std::nullopt);
}

}  // namespace
}  // namespace drivlet::testing
