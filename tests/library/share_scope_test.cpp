#include "library/share_scope.hpp"

#include <gtest/gtest.h>

#include "library/share_matching.hpp"

namespace drivlet {
namespace {

Share makeShare(std::string name, std::string server, std::string shareName, std::string username,
                std::string folder, std::optional<std::string> mountAt = std::nullopt) {
    return Share(Uuid::random(), std::move(name), std::move(server), std::move(shareName),
                 std::move(username), std::move(folder), false, std::move(mountAt));
}

MountRecord mountAt(std::string path, std::optional<std::string> username,
                    std::string server = "nas", std::string shareName = "Media") {
    return {std::move(server), std::move(shareName), std::move(username), std::move(path),
            "9:" + std::to_string(path.size())};
}

std::vector<std::string> describe(const std::vector<MountRecord>& records) {
    std::vector<std::string> out;
    for (const auto& record : records)
        out.push_back(record.path + " as " + record.username.value_or("(none)"));
    return out;
}

TEST(MatchingMountRecords, OwnPathFirstThenTheSoleIdentityRule) {
    // Default-located: folder name equals share name, so the folder is "/Volumes/Home Media".
    const auto home = makeShare("Home Media", "NAS", "Media", "DOMAIN\\Alice", "Media");
    const auto atOwnPathNoUser = mountAt("/Volumes/Home Media", std::nullopt);
    const auto elsewhereNoUser = mountAt("/Volumes/Media", std::nullopt);
    const auto elsewhereSameUser = mountAt("/Volumes/Media-1", "domain;ALICE");
    const auto elsewhereOtherUser = mountAt("/Volumes/Media-2", "bob");
    const auto elsewhereEmptyUser = mountAt("/Volumes/Media-3", "");
    const auto otherShare = mountAt("/Volumes/Home Media", "alice", "nas", "Photos");
    const auto atOwnPathWithUser = mountAt("/Volumes/Home Media", "Domain\\alice");

    const auto folderNamed = makeShare("Media A", "nas", "Media", "domain;alice", "MediaA");
    const auto folderNamedMate = makeShare("Media B", "nas.", "MEDIA", "Domain;Alice", "MediaB");
    const auto mountAtShare =
        makeShare("Mine", "nas", "Media", "alice", "Media", std::string("/srv/media"));
    const auto notInLibrary = makeShare("Loose", "nas", "Media", "alice", "Media");

    const std::vector<MountRecord> records = {
        elsewhereSameUser,
        atOwnPathNoUser,
        elsewhereNoUser,
        elsewhereOtherUser,
        otherShare,
        elsewhereEmptyUser,
        atOwnPathWithUser,
        mountAt("/srv/media", "x"),
        mountAt("/srv/media", std::nullopt),
        mountAt("/Volumes/MediaA", "Domain;alice"),
        mountAt("/Volumes/MediaB", "Domain;alice"),
        mountAt("/Volumes/Loose", "alice"),
        mountAt("/Volumes/Elsewhere", "ALICE"),
    };
    struct Case {
        const char* what;
        Share share;
        std::vector<Share> library;
        std::vector<MountRecord> expected;
    };
    const std::vector<Case> cases = {
        {"sole share of its identity: own path first, then its account elsewhere",
         home,
         {home, mountAtShare},
         {atOwnPathNoUser, atOwnPathWithUser, elsewhereSameUser, records[9], records[10]}},
        {"two saved shares of one identity own only their paths",
         folderNamed,
         {folderNamed, folderNamedMate},
         {records[9]}},
        {"the mate likewise", folderNamedMate, {folderNamed, folderNamedMate}, {records[10]}},
        {"a mount at path owns only that path", mountAtShare, {mountAtShare}, {records[8]}},
        {"not in the library and without mates",
         notInLibrary,
         {home, folderNamed},
         {records[11], records[12]}},
        {"a default-located share with a mate in the library",
         notInLibrary,
         {notInLibrary, makeShare("Dup", "nas", "media", "ALICE", "Media")},
         {records[11]}},
        {"the same share listed twice counts as a mate",
         home,
         {home, home},
         {atOwnPathNoUser, atOwnPathWithUser}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(matchingMountRecords(c.share, c.library, records)), describe(c.expected))
            << c.what;
}

std::vector<std::string> names(const std::vector<Share>& shares) {
    std::vector<std::string> out;
    for (const auto& share : shares) out.push_back(share.name);
    return out;
}

TEST(ShareScope, ScopesSearchAndSort) {
    const auto media = makeShare("Media", "fileserver", "Share1", "alice", "F1");
    const auto onServer = makeShare("Server", "media-nas", "Share2", "alice", "F2");
    const auto accented = makeShare("Accent", "nas", "MÉDIA", "alice", "F3");
    const auto inGroup = makeShare("Grouped", "nas", "Share4", "alice", "F4");
    const auto userOnly = makeShare("User", "nas", "Share5", "media", "media");
    const auto mounted = makeShare("item 10", "nas", "Docs", "", "Docs");
    const auto alsoItem = makeShare("Item 9", "nas", "Docs2", "", "Docs2");
    const std::vector<Share> library = {media,    onServer, accented, inGroup,
                                        userOnly, mounted,  alsoItem};
    const ShareGroup mediaGroup{Uuid::random(), "Media Library", {inGroup.id}};
    const ShareGroup ordered{Uuid::random(), "Ordered", {alsoItem.id, Uuid::random(), media.id}};
    const std::vector<ShareGroup> groups = {mediaGroup, ordered};
    const std::vector<MountRecord> records = {mountAt("/Volumes/item 10", "", "nas", "docs")};

    using Field = ShareComparator::Field;
    struct Case {
        const char* what;
        ShareScope scope;
        std::string search;
        bool statusAvailable;
        std::vector<ShareComparator> sort;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"all in library order",
         ShareScope::all(),
         "",
         true,
         {},
         {"Media", "Server", "Accent", "Grouped", "User", "item 10", "Item 9"}},
        {"search over name, server, share and group names",
         ShareScope::all(),
         " media\n",
         true,
         {},
         {"Media", "Server", "Accent", "Grouped"}},
        {"blank search shows the scope",
         ShareScope::all(),
         " \t",
         true,
         {},
         {"Media", "Server", "Accent", "Grouped", "User", "item 10", "Item 9"}},
        {"mounted", ShareScope::mounted(), "", true, {}, {"item 10"}},
        {"mounted while status is unavailable", ShareScope::mounted(), "", false, {}, {}},
        {"group in member order, unknown member skipped",
         ShareScope::group(ordered.id),
         "",
         true,
         {},
         {"Item 9", "Media"}},
        {"deleted group", ShareScope::group(Uuid::random()), "", true, {}, {}},
        {"group with search", ShareScope::group(ordered.id), "MEDIA", true, {}, {"Media"}},
        {"sort by name uses numeric order",
         ShareScope::all(),
         "item",
         true,
         {{Field::name, true}},
         {"Item 9", "item 10"}},
        {"sort by name descending",
         ShareScope::all(),
         "item",
         true,
         {{Field::name, false}},
         {"item 10", "Item 9"}},
        {"equal servers keep the filtered order",
         ShareScope::all(),
         "",
         true,
         {{Field::server, true}},
         {"Media", "Server", "Accent", "Grouped", "User", "item 10", "Item 9"}},
        {"second comparator breaks ties",
         ShareScope::all(),
         "",
         true,
         {{Field::server, false}, {Field::name, true}},
         {"Accent", "Grouped", "Item 9", "item 10", "User", "Server", "Media"}},
    };
    for (const auto& c : cases) {
        const auto shown =
            ShareScope::sortedShares(ShareScope::filteredShares(library, groups, c.scope, c.search,
                                                                records, c.statusAvailable),
                                     c.sort);
        EXPECT_EQ(names(shown), c.expected) << c.what;
    }
}

TEST(ShareScope, EqualityAndHash) {
    const auto id = Uuid::random();
    EXPECT_EQ(ShareScope::group(id), ShareScope::group(id));
    EXPECT_NE(ShareScope::group(id), ShareScope::group(Uuid::random()));
    EXPECT_NE(ShareScope::all(), ShareScope::mounted());
    EXPECT_NE(ShareScope::group(Uuid()), ShareScope::all());
    std::hash<ShareScope> hash;
    EXPECT_EQ(hash(ShareScope::group(id)), hash(ShareScope::group(id)));
}

TEST(ShareRowDensity, MapsOnlyTheExactTexts) {
    EXPECT_EQ(shareRowDensity("automatic"), ShareRowDensity::automatic);
    EXPECT_EQ(shareRowDensity("compact"), ShareRowDensity::compact);
    EXPECT_EQ(shareRowDensity("comfortable"), ShareRowDensity::comfortable);
    for (const auto* raw : {"Compact", "", " compact", "dense"})
        EXPECT_EQ(shareRowDensity(raw), std::nullopt) << raw;
    EXPECT_EQ(rawValue(ShareRowDensity::comfortable), "comfortable");
}

}  // namespace
}  // namespace drivlet
