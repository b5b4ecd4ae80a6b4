// The views the detail column places around the share table: the group header, the mount-order
// notice, the empty states and the loading view, over a test-host app model.

#include <QProgressBar>

#include "ui/table/qt/group_header_bar.hpp"
#include "ui/table/qt/mount_order_notice.hpp"
#include "ui/table/qt/share_empty_state_view.hpp"
#include "ui/table/qt/share_table_fixture.hpp"

namespace drivlet::testing {
namespace {

// These tests change the model's or the window state's observed values and read the labels,
// buttons and pages of one view. A view may follow a change later than the set call, so such
// checks wait with waitUntil.
class ShareTablePartsTest : public ShareTableFixture {};

TEST_F(ShareTablePartsTest, GroupHeaderSummaryAndButtonsFollowTheModel) {
    const Share a = guestShare("A"), b = guestShare("B");
    const ShareGroup empty{Uuid::random(), "Empty", {}};
    const ShareGroup both{Uuid::random(), "Both", {a.id, b.id}};
    // A fatal failure inside start would return from start alone; the macro ends the test too,
    // before the bar is built over a model that is not there.
    ASSERT_NO_FATAL_FAILURE(start(LibraryDocument({a, b}, {empty, both})));
    GroupHeaderBar bar(model);

    bar.setGroup(empty);
    EXPECT_EQ(bar.summaryLabel()->text(), "0 of 0 mounted");
    EXPECT_FALSE(bar.mountAllButton()->isEnabled());
    EXPECT_FALSE(bar.unmountAllButton()->isEnabled());
    EXPECT_EQ(bar.menuButton()->toolTip(), "Group actions");

    bar.setGroup(both);
    // One record for A and none for B leaves work for both buttons: B can still be mounted and A
    // unmounted.
    model->mountRecords.set({MountRecord{"nas.local", "A", std::nullopt, "/Volumes/A", "1:1"}});
    ASSERT_TRUE(waitUntil([&] { return bar.summaryLabel()->text() == "1 of 2 mounted"; }));
    EXPECT_TRUE(bar.mountAllButton()->isEnabled());
    EXPECT_TRUE(bar.unmountAllButton()->isEnabled());

    // The record for A is still in the model, yet the error replaces the count and switches Mount
    // All off until it is cleared.
    model->statusError.set("Mount status is unavailable: gone");
    ASSERT_TRUE(waitUntil([&] { return bar.summaryLabel()->text() == "Status unknown"; }));
    EXPECT_FALSE(bar.mountAllButton()->isEnabled());
    model->statusError.set(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return bar.mountAllButton()->isEnabled(); }));

    // A is already mounted, so the attempt shows in the error recorded under B's id.
    bar.mountAllButton()->click();
    ASSERT_TRUE(waitUntil([&] { return model->operationErrors->contains(b.id); }))
        << "the unmounted member was mounted and refused by the test host";
}

TEST_F(ShareTablePartsTest, MountOrderNoticeEmptiesTheSortOrder) {
    ASSERT_NO_FATAL_FAILURE(start(LibraryDocument()));
    state->sortOrder.set({{ShareComparator::Field::server, false}});
    MountOrderNotice notice(state);
    notice.setColumnName("Server");
    EXPECT_EQ(notice.textLabel()->text(), "Sorted by Server · Drag is off.");
    EXPECT_EQ(notice.mountOrderButton()->toolTip(),
              "Show this group's shares in mount order and allow dragging");
    // The sort order is read straight after the click without a wait, so the button has to empty
    // it before click returns.
    notice.mountOrderButton()->click();
    EXPECT_TRUE(state->sortOrder->empty());
}

TEST_F(ShareTablePartsTest, EmptyStatesBySearchScopeAndStatus) {
    ASSERT_NO_FATAL_FAILURE(start(LibraryDocument({guestShare("A")}, {})));
    ShareEmptyStateView empty(model, state);
    auto* library = new QLabel(QStringLiteral("library"));
    empty.setLibraryEmptyState(library);
    // The library holds a share here, so this page follows from the scope and the search text, not
    // from a count of shares.
    EXPECT_EQ(empty.currentPage(), "library");

    state->scope.set(ShareScope::mounted());
    // A search of blanks and line breaks counts as no search; otherwise the search page would
    // appear here.
    state->search.set(" \n");
    ASSERT_TRUE(waitUntil([&] { return empty.currentPage() == "mounted"; }));
    EXPECT_EQ(empty.titleLabel()->text(), "No mounted shares");
    EXPECT_EQ(empty.descriptionLabel()->text(), "Mount a saved share and it will appear here.");
    EXPECT_EQ(empty.actionButton()->text(), "Show All Shares");

    model->statusError.set("Mount status is unavailable: gone");
    ASSERT_TRUE(
        waitUntil([&] { return empty.titleLabel()->text() == "Mount status unavailable"; }));
    EXPECT_EQ(empty.descriptionLabel()->text(), "Refresh mount status to see connected shares.");
    EXPECT_EQ(empty.actionButton()->text(), "Refresh Status");
    empty.actionButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !model->statusError->has_value(); }))
        << "the refresh reads the test host's empty table again";

    // The same button refreshes or widens the scope depending on the status. Clicking before its
    // text has changed back would refresh once more and leave the scope at mounted.
    ASSERT_TRUE(waitUntil([&] { return empty.actionButton()->text() == "Show All Shares"; }));
    empty.actionButton()->click();
    EXPECT_EQ(state->scope.value(), ShareScope::all());

    // A search text decides the page, and the title quotes it with its outer spaces kept.
    state->search.set(" zz ");
    ASSERT_TRUE(waitUntil([&] { return empty.currentPage() == "search"; }));
    EXPECT_EQ(empty.titleLabel()->text(), "No Results for “ zz ”");
}

TEST_F(ShareTablePartsTest, LoadingViewSpinsWithItsText) {
    ShareLoadingView loading;
    const auto labels = loading.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.front()->text(), "Loading shares…");
    const auto* progress = loading.findChild<QProgressBar*>();
    ASSERT_TRUE(progress);
    // QProgressBar shows a busy indicator when its minimum and maximum are both 0, and the minimum
    // is 0 by default.
    EXPECT_EQ(progress->maximum(), 0) << "indeterminate";
}

}  // namespace
}  // namespace drivlet::testing
