// The detail column's slots: the five banners in order, which can be dismissed, the group header
// and sort strip, and the content shown while loading, with shares and without.

#include "ui/main/detail_column.hpp"

#include <gtest/gtest.h>

#include "main_fixture.hpp"

namespace drivlet::testing {
namespace {

using ui::DetailBanner;
using ui::DetailColumn;
using ui::DetailContent;

// Checks what the detail column shows for a given model and view state: banners, group header,
// sort strip and content. The column is a value computed from scratch on each call, so a test
// changes the model or the state and simply asks again, with no event loop and no notifications.
// The fixture holds one share in one group and nothing mounted, which makes a scope either match
// that share or come out empty.
class DetailColumnTest : public ::testing::Test {
  protected:
    DetailColumnTest() {
        alpha = makeLetterShare("Alpha");
        work = makeGroup("Work", {alpha});
        model.setLibrary(LibraryDocument({alpha}, {work}));
    }
    DetailColumn column() const {
        // The view values are computed from the same state and model just before the column, so
        // the two cannot disagree.
        return DetailColumn::compute(*state, model, ui::MainViewValues::compute(*state, model));
    }

    Share alpha;
    ShareGroup work;
    ui::PlainMainModel model;
    std::shared_ptr<ui::MainViewState> state = ui::MainViewState::make(nullptr);
};

TEST_F(DetailColumnTest, FiveBannersInOrderOnlyTwoDismissible) {
    EXPECT_TRUE(column().banners.empty());
    model.noticeText = "Could not open the folder.";
    model.statusErrorText = "Mount status is unavailable: gone";
    model.activityWarningText = "The activity log could not be saved.";
    model.storageWarningText = "Paused shares could not be saved.";
    // An operation error is enough for the last banner; its text is the summary of connection
    // issues, not the raw message.
    model.operationErrorTexts[alpha.id] = "Wrong password.";
    const auto banners = column().banners;
    // Each row gives the source, the text and whether it can be dismissed. The messages were all
    // set before the column was computed, so this order is the column's own.
    const std::vector<DetailBanner> expected = {
        {DetailBanner::Source::notice, "Could not open the folder.", true},
        {DetailBanner::Source::statusError, "Mount status is unavailable: gone", false},
        {DetailBanner::Source::activityWarning, "The activity log could not be saved.", false},
        {DetailBanner::Source::storageWarning, "Paused shares could not be saved.", false},
        {DetailBanner::Source::connectionIssues, "Connection issue · Alpha: Wrong password.", true},
    };
    EXPECT_EQ(banners, expected);

    // Good news is the notice's alone, and it is said so.
    model.noticeIsNews = true;
    model.noticeText = "Export saved to /home/ann/Drivlet Export.json.";
    EXPECT_TRUE(column().banners.front().goodNews);
    // The news flag belongs to the notice and must not colour the warnings below it, so the slots
    // after the first are checked one by one.
    for (std::size_t slot = 1; slot < column().banners.size(); ++slot)
        EXPECT_FALSE(column().banners[slot].goodNews) << slot;

    model.noticeText.reset();
    // A banner without a message takes no slot: the other four move up and the status error comes
    // first.
    EXPECT_EQ(column().banners.size(), 4u);
    EXPECT_EQ(column().banners.front().source, DetailBanner::Source::statusError);
}

TEST_F(DetailColumnTest, GroupHeaderAndSortStrip) {
    EXPECT_FALSE(column().groupHeader);
    // A sort order is set before any group is chosen, to show that sorting alone does not bring up
    // the strip.
    state->sortOrder.set({{ShareComparator::Field::server, false}});
    EXPECT_FALSE(column().sortStripColumn);  // no group, no strip

    state->scope.set(ShareScope::group(work.id));
    EXPECT_EQ(column().groupHeader, work);
    EXPECT_EQ(column().sortStripColumn, "Server");
    state->sortOrder.set({});
    // The strip needs both a group and a sort order; the group is still chosen here.
    EXPECT_FALSE(column().sortStripColumn);

    // A deleted group shows no header.
    state->scope.set(ShareScope::group(Uuid::random()));
    EXPECT_FALSE(column().groupHeader);
}

TEST_F(DetailColumnTest, SortColumnNames) {
    using Field = ShareComparator::Field;
    EXPECT_EQ(ui::sortColumnName({}), std::nullopt);
    // With several sort fields the first one gives the name; Server is ignored here.
    EXPECT_EQ(ui::sortColumnName({{Field::name, true}, {Field::server, true}}), "Name");
    EXPECT_EQ(ui::sortColumnName({{Field::server, false}}), "Server");
    // A field the window does not name.
    EXPECT_EQ(ui::sortColumnName({{static_cast<Field>(7), true}}), "column");
}

TEST_F(DetailColumnTest, ContentIsLoadingThenTableOrEmpty) {
    // The library already holds a share, so this shows that loading wins over rows that exist as
    // well as over an empty scope.
    model.loading = true;
    EXPECT_EQ(column().content, DetailContent::loading);
    state->scope.set(ShareScope::mounted());
    EXPECT_EQ(column().content, DetailContent::loading);
    model.loading = false;
    // Nothing is mounted, so the same scope turns from loading to empty once loading ends.
    EXPECT_EQ(column().content, DetailContent::empty);
    state->scope.set(ShareScope::all());
    EXPECT_EQ(column().content, DetailContent::table);
    state->search.set("nothing like it");
    // The scope still holds Alpha, but the search filters it out, and that counts as empty too.
    EXPECT_EQ(column().content, DetailContent::empty);
}

}  // namespace
}  // namespace drivlet::testing
