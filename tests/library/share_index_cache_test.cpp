/*
 * Checks a cache that builds its search and mount indexes when they are read, not when their
 * inputs are set. setLibrary and setRecords replace the inputs, and the next read builds only what
 * the change made stale; otherwise the earlier index is handed out again. The tests see this from
 * two sides: equality of the returned handles, and the counters from builds(), where a mount build
 * that reuses the prepared shares counts in both mount and mountRecordsOnly.
 */
#include "library/share_index_cache.hpp"

#include <gtest/gtest.h>

namespace drivlet {
namespace {

Share makeCachedShare(std::string name, std::string shareName) {
    // shareName is used twice, as the share's name on the server and as its folder name, so it is
    // copied and not moved. As the two agree, the share is default-located: "Media" belongs at
    // /Volumes/Media.
    return Share(Uuid::random(), std::move(name), "nas", shareName, "alice", shareName, false);
}

MountRecord cachedMount(std::string shareName, std::string path) {
    return {"nas", std::move(shareName), "alice", std::move(path), "9:1"};
}

TEST(ShareIndexCache, RebuildsAnIndexOnlyOnTheFirstReadAfterItsInputsChange) {
    const auto media = makeCachedShare("Media", "Media");
    const auto docs = makeCachedShare("Docs", "Docs");
    const ShareGroup group{Uuid::random(), "Office", {docs.id}};
    ShareIndexCache cache;
    cache.setLibrary({media}, {});
    cache.setRecords({cachedMount("media", "/Volumes/Media")});

    const auto search = cache.searchIndex();
    const auto mounts = cache.mountIndex();
    EXPECT_EQ(cache.searchIndex(), search);
    EXPECT_EQ(cache.mountIndex(), mounts);
    EXPECT_EQ(cache.builds().search, 1u);
    EXPECT_EQ(cache.builds().mount, 1u);
    EXPECT_EQ(mounts->countSharesWithMounts(), 1u);

    // New records: only the mount index, and it keeps the prepared shares.
    cache.setRecords({cachedMount("docs", "/Volumes/Docs")});
    EXPECT_EQ(cache.searchIndex(), search);
    const auto remounted = cache.mountIndex();
    EXPECT_NE(remounted, mounts);
    EXPECT_EQ(cache.builds().mountRecordsOnly, 1u);
    // The library still holds only media and the one record is now for docs, so no saved share
    // owns a mount.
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
    // The docs record set earlier now finds its share, while media has no record: 1 of 2.
    EXPECT_EQ(relibrary->countSharesWithMounts(), 1u);
    EXPECT_TRUE(relibrary->hasMountRecord(docs));
    // Neither share contains "office" itself; docs is found through the name of its group.
    EXPECT_EQ(filteredShares(*researched, ShareScope::all(), "office", *relibrary, true).size(),
              1u);

    // Both changed before a read: one build each.
    cache.setLibrary({media}, {});
    cache.setRecords({});
    // The empty table set just before was never read, so it costs no build.
    cache.setRecords({cachedMount("media", "/Volumes/Media")});
    EXPECT_EQ(cache.mountIndex()->countSharesWithMounts(), 1u);
    // Setting the library builds nothing by itself; without this read the search count would stay
    // at 2.
    cache.searchIndex();
    EXPECT_EQ(cache.builds().search, 3u);
    EXPECT_EQ(cache.builds().mount, 4u);
    EXPECT_EQ(cache.builds().mountRecordsOnly, 1u);
}

// A poll that finds the table as it was hands out the same index, so its readers can tell that
// nothing changed; any byte of difference is a new table, even one equal under Unicode rules.
TEST(ShareIndexCache, RecordsByteForByteAsStoredKeepTheMountIndex) {
    const MountRecord media = cachedMount("media", "/Volumes/Media");
    const MountRecord docs = cachedMount("docs", "/Volumes/Docs");
    // The accented letter is one code point here (bytes C3 A9) and an "e" plus a combining accent
    // in the next record (65 CC 81).
    const MountRecord composed = cachedMount("caf\u00e9", "/Volumes/Caf\u00e9");
    const MountRecord decomposed = cachedMount("cafe\u0301", "/Volumes/Cafe\u0301");
    struct Case {
        const char* what;
        std::vector<MountRecord> before;
        std::vector<MountRecord> after;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"none again", {}, {}, true},
        {"the same records", {media, docs}, {media, docs}, true},
        {"one more", {media}, {media, docs}, false},
        {"one fewer", {media, docs}, {media}, false},
        {"another order", {media, docs}, {docs, media}, false},
        {"another identifier",
         {media},
         {{"nas", "media", "alice", "/Volumes/Media", "9:2"}},
         false},
        {"no account", {media}, {{"nas", "media", std::nullopt, "/Volumes/Media", "9:1"}}, false},
        {"another normal form", {composed}, {decomposed}, false},
    };
    for (const auto& c : cases) {
        ShareIndexCache cache;
        cache.setLibrary({makeCachedShare("Media", "Media")}, {});
        cache.setRecords(c.before);
        // Without this read both tables would be set before the first build, and the count would
        // be 1 in every case.
        const auto before = cache.mountIndex();
        cache.setRecords(c.after);
        const auto after = cache.mountIndex();
        EXPECT_EQ(after == before, c.kept) << c.what;
        EXPECT_EQ(cache.builds().mount, c.kept ? 1u : 2u) << c.what;
        // Keeps the indexing below in range. The names are then compared byte for byte, so a
        // record in another normal form must really have replaced the old one.
        ASSERT_EQ(after->mountRecords().size(), c.after.size()) << c.what;
        for (std::size_t i = 0; i < c.after.size(); ++i)
            EXPECT_EQ(after->mountRecords()[i].shareName, c.after[i].shareName) << c.what;
    }
}

}  // namespace
}  // namespace drivlet
