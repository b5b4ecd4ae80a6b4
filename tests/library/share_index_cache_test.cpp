#include "library/share_index_cache.hpp"

#include <gtest/gtest.h>

namespace drivlet {
namespace {

Share makeShare(std::string name, std::string shareName) {
    return Share(Uuid::random(), std::move(name), "nas", shareName, "alice", shareName, false);
}

MountRecord mountAt(std::string shareName, std::string path) {
    return {"nas", std::move(shareName), "alice", std::move(path), "9:1"};
}

TEST(ShareIndexCache, RebuildsAnIndexOnlyOnTheFirstReadAfterItsInputsChange) {
    const auto media = makeShare("Media", "Media");
    const auto docs = makeShare("Docs", "Docs");
    const ShareGroup group{Uuid::random(), "Office", {docs.id}};
    ShareIndexCache cache;
    cache.setLibrary({media}, {});
    cache.setRecords({mountAt("media", "/Volumes/Media")});

    const auto search = cache.searchIndex();
    const auto mounts = cache.mountIndex();
    EXPECT_EQ(cache.searchIndex(), search);
    EXPECT_EQ(cache.mountIndex(), mounts);
    EXPECT_EQ(cache.builds().search, 1u);
    EXPECT_EQ(cache.builds().mount, 1u);
    EXPECT_EQ(mounts->countSharesWithMounts(), 1u);

    // New records: only the mount index, and it keeps the prepared shares.
    cache.setRecords({mountAt("docs", "/Volumes/Docs")});
    EXPECT_EQ(cache.searchIndex(), search);
    const auto remounted = cache.mountIndex();
    EXPECT_NE(remounted, mounts);
    EXPECT_EQ(cache.builds().mountRecordsOnly, 1u);
    EXPECT_EQ(remounted->countSharesWithMounts(), 0u);
    EXPECT_EQ(cache.mountIndex(), remounted);

    // A new library: both, the mount index against the current records.
    cache.setLibrary({media, docs}, {group});
    const auto researched = cache.searchIndex();
    const auto relibrary = cache.mountIndex();
    EXPECT_NE(researched, search);
    EXPECT_NE(relibrary, remounted);
    EXPECT_EQ(cache.builds().search, 2u);
    EXPECT_EQ(cache.builds().mount, 3u);
    EXPECT_EQ(cache.builds().mountRecordsOnly, 1u);
    EXPECT_EQ(relibrary->countSharesWithMounts(), 1u);
    EXPECT_TRUE(relibrary->hasMountRecord(docs));
    EXPECT_EQ(filteredShares(*researched, ShareScope::all(), "office", *relibrary, true).size(),
              1u);

    // Both changed before a read: one build each.
    cache.setLibrary({media}, {});
    cache.setRecords({});
    cache.setRecords({mountAt("media", "/Volumes/Media")});
    EXPECT_EQ(cache.mountIndex()->countSharesWithMounts(), 1u);
    cache.searchIndex();
    EXPECT_EQ(cache.builds().search, 3u);
    EXPECT_EQ(cache.builds().mount, 4u);
    EXPECT_EQ(cache.builds().mountRecordsOnly, 1u);
}

}  // namespace
}  // namespace drivlet
