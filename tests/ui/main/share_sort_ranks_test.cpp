// Sorting through prepared ranks gives exactly the plain stable sort: numbers by value, case and
// accents as the localised order has them, equal texts in their given order, several columns and
// both directions, and shares the library does not hold as given.

#include "ui/main/share_sort_ranks.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "main_fixture.hpp"

namespace drivlet::testing {
namespace {

using Field = ShareComparator::Field;

std::vector<Uuid> idsOf(const std::vector<Share>& shares) {
    std::vector<Uuid> ids;
    for (const auto& share : shares) ids.push_back(share.id);
    return ids;
}

TEST(ShareSortRanksTest, SameOrderAsThePlainSort) {
    const std::vector<std::string> names = {
        "share 10", "share 2", "Share 2", "share 2", "\u00c9t\u00e9", "ete", "Ete", "b",
        "B",        "a 1",     "a 01",    "",        " share",        "Zed", "zed"};
    const std::vector<std::string> servers = {"nas", "NAS",      "files.example",
                                              "nas", "10.0.0.2", "10.0.0.10"};
    std::mt19937 random(7);
    std::vector<Share> library;
    for (int i = 0; i < 200; ++i) {
        auto share =
            makeLetterShare(names[random() % names.size()], servers[random() % servers.size()]);
        library.push_back(share);
    }
    auto index = std::make_shared<const ShareSearchIndex>(
        std::make_shared<const std::vector<Share>>(library),
        std::make_shared<const std::vector<ShareGroup>>());

    const std::vector<std::vector<ShareComparator>> orders = {
        {},
        {{Field::name, true}},
        {{Field::name, false}},
        {{Field::server, true}, {Field::name, false}},
        {{Field::server, false}, {Field::name, true}},
        {{static_cast<Field>(9), true}},
    };
    ui::ShareSortRanks ranks;
    for (const auto& order : orders) {
        // The whole library, a shuffled part of it (a group's member order), and one share.
        auto part = library;
        std::shuffle(part.begin(), part.end(), random);
        part.resize(37);
        for (const auto& shares : {library, part, std::vector<Share>{library[3]}}) {
            const auto expected = idsOf(ShareScope::sortedShares(shares, order));
            EXPECT_EQ(idsOf(ranks.sorted(shares, order, index)), expected) << order.size();
            std::vector<Uuid> byPosition;
            for (const auto position : ranks.sortedPositions(shares, order, index))
                byPosition.push_back(shares[position].id);
            EXPECT_EQ(byPosition, expected);
            EXPECT_EQ(idsOf(ranks.sorted(shares, order, nullptr)), expected);
        }

        // The same shares as positions into the library's own list (ranked by position), and
        // as a list of copies of its own (compared the plain way).
        std::vector<std::uint32_t> everything(library.size());
        std::iota(everything.begin(), everything.end(), std::uint32_t{0});
        auto shuffled = everything;
        std::shuffle(shuffled.begin(), shuffled.end(), random);
        shuffled.resize(37);
        for (const auto& positions : {everything, shuffled, std::vector<std::uint32_t>{3}}) {
            const ShareSelection selection(index->sharedShares(), positions);
            const auto expected = idsOf(ShareScope::sortedShares(selection.copies(), order));
            const ShareSelection sorted = ranks.sorted(selection, order, index);
            EXPECT_EQ(idsOf(sorted.copies()), expected) << order.size();
            EXPECT_EQ(sorted.library(), index->sharedShares()) << "no share is copied";
            const auto copies = ShareSelection::of(selection.copies());
            EXPECT_EQ(idsOf(ranks.sorted(copies, order, index).copies()), expected);
        }
    }
}

TEST(ShareSortRanksTest, SharesTheLibraryDoesNotHoldAsGivenAreSortedThePlainWay) {
    const auto a = makeLetterShare("b"), b = makeLetterShare("c"), c = makeLetterShare("a");
    auto index = std::make_shared<const ShareSearchIndex>(
        std::make_shared<const std::vector<Share>>(std::vector<Share>{a, b, c}),
        std::make_shared<const std::vector<ShareGroup>>());
    auto renamed = b;
    renamed.name = "0";
    const auto stranger = makeLetterShare("aa");
    ui::ShareSortRanks ranks;
    const std::vector<ShareComparator> byName = {{Field::name, true}};
    EXPECT_EQ(idsOf(ranks.sorted({a, renamed, c, stranger}, byName, index)),
              (std::vector<Uuid>{renamed.id, c.id, stranger.id, a.id}));

    // A new library is ranked afresh.
    auto moved = a;
    moved.name = "z";
    auto next = std::make_shared<const ShareSearchIndex>(
        std::make_shared<const std::vector<Share>>(std::vector<Share>{moved, b, c}),
        std::make_shared<const std::vector<ShareGroup>>());
    EXPECT_EQ(idsOf(ranks.sorted({moved, b, c}, byName, next)),
              (std::vector<Uuid>{c.id, b.id, a.id}));
}

}  // namespace
}  // namespace drivlet::testing
