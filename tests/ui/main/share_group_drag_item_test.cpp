// The dragged share's wire form and the drop rule that keeps drops inside this process.

#include "ui/main/share_group_drag_item.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"

namespace drivlet::testing {
namespace {

using ui::ShareGroupDragItem;

TEST(ShareGroupDragItemTest, EncodesTwoUpperCaseUUIDsAndDecodesThemBack) {
    // The id is given in lower case while the encoded text has it in upper case, so writing the
    // input back unchanged would fail.
    const auto share = *Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    const auto item = ShareGroupDragItem::forShare(share);
    EXPECT_EQ(item.sessionID, ShareGroupDragItem::currentSessionID());
    // Two calls have to give the same id, since a drop is recognised by comparing the session it
    // carries with the current one.
    EXPECT_EQ(ShareGroupDragItem::currentSessionID(), ShareGroupDragItem::currentSessionID());
    EXPECT_EQ(item.encoded(), R"({"shareID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","sessionID":")" +
                                  item.sessionID.text() + R"("})");
    EXPECT_EQ(ShareGroupDragItem::decode(item.encoded()), item);
    EXPECT_EQ(ShareGroupDragItem::contentType, "quillby.drivlet.share");
}

TEST(ShareGroupDragItemTest, DecodingFailsForMissingKeysAndTextsThatAreNotUUIDs) {
    const std::string session = ShareGroupDragItem::currentSessionID().text();
    const std::string share = Uuid::random().text();
    // Key order does not matter.
    EXPECT_TRUE(ShareGroupDragItem::decode(R"({"sessionID":")" + session + R"(","shareID":")" +
                                           share + R"("})"));
    // In turn: each key missing, a share id that is no UUID, a session id one character short (35
    // instead of 36), a number and a null in place of text, an array, no text at all, and JSON
    // that breaks off.
    const std::vector<std::string> refused = {
        R"({"shareID":")" + share + R"("})",
        R"({"sessionID":")" + session + R"("})",
        R"({"shareID":"not-a-uuid","sessionID":")" + session + R"("})",
        R"({"shareID":")" + share + R"(","sessionID":")" + session.substr(1) + R"("})",
        R"({"shareID":42,"sessionID":")" + session + R"("})",
        R"({"shareID":null,"sessionID":")" + session + R"("})",
        R"([")" + share + R"(",")" + session + R"("])",
        "",
        "{",
    };
    for (const auto& bytes : refused)
        EXPECT_EQ(ShareGroupDragItem::decode(bytes), std::nullopt) << bytes;
}

TEST(ShareGroupDragItemTest, ADropIsTakenOnlyWithExactlyOneItemOfThisProcess) {
    const auto share = Uuid::random();
    const auto mine = ShareGroupDragItem::forShare(share).encoded();
    // Same share, other session: only the session id can be the reason for refusing it.
    const auto other = ShareGroupDragItem{share, Uuid::random()}.encoded();
    EXPECT_EQ(ShareGroupDragItem::acceptedShare({mine}), share);
    EXPECT_EQ(ShareGroupDragItem::acceptedShare({}), std::nullopt);
    // Two copies of an acceptable item are refused too; the count matters even when both name the
    // same share.
    EXPECT_EQ(ShareGroupDragItem::acceptedShare({mine, mine}), std::nullopt);
    EXPECT_EQ(ShareGroupDragItem::acceptedShare({other}), std::nullopt);
    EXPECT_EQ(ShareGroupDragItem::acceptedShare({"{}"}), std::nullopt);
}

}  // namespace
}  // namespace drivlet::testing
