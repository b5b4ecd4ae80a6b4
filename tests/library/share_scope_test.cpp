/*
 * Checks which mount records a share owns, and which shares a scope and a search text show. The
 * first test runs one mixed mount table against several small libraries, so the owner of a record
 * can change with the library around it. The second filters by scope and search, sorts the result
 * and compares the names in order. The remaining tests pin equality and hashing of scopes and the
 * exact texts accepted for row density.
 */
#include "library/share_scope.hpp"

#include <gtest/gtest.h>

#include "library/share_matching.hpp"

namespace drivlet {
namespace {

Share makeScopeShare(std::string name, std::string server, std::string shareName,
                     std::string username, std::string folder,
                     std::optional<std::string> scopedMount = std::nullopt) {
    return Share(Uuid::random(), std::move(name), std::move(server), std::move(shareName),
                 std::move(username), std::move(folder), false, std::move(scopedMount));
}

MountRecord scopedMount(std::string path, std::optional<std::string> username,
                        std::string server = "nas", std::string shareName = "Media") {
    return {std::move(server), std::move(shareName), std::move(username), std::move(path),
            "9:" + std::to_string(path.size())};
}

// Server and share name are left out; the records below differ in path or account, so the text
// still tells them apart. A missing account prints as "(none)", an empty one as nothing.
std::vector<std::string> describeScoped(const std::vector<MountRecord>& records) {
    std::vector<std::string> out;
    for (const auto& record : records)
        out.push_back(record.path + " as " + record.username.value_or("(none)"));
    return out;
}

TEST(MatchingMountRecords, OwnPathFirstThenTheSoleIdentityRule) {
    // Default-located: folder name equals share name, so the folder is "/Volumes/Home Media".
    const auto home = makeScopeShare("Home Media", "NAS", "Media", "DOMAIN\\Alice", "Media");
    // A record without an account is accepted at the share's own path but not elsewhere, so this
    // one is home's and the next is not.
    const auto atOwnPathNoUser = scopedMount("/Volumes/Home Media", std::nullopt);
    const auto elsewhereNoUser = scopedMount("/Volumes/Media", std::nullopt);
    const auto elsewhereSameUser = scopedMount("/Volumes/Media-1", "domain;ALICE");
    const auto elsewhereOtherUser = scopedMount("/Volumes/Media-2", "bob");
    const auto elsewhereEmptyUser = scopedMount("/Volumes/Media-3", "");
    // Lies at home's own path but is of another share on that server: the path alone does not give
    // ownership.
    const auto otherShare = scopedMount("/Volumes/Home Media", "alice", "nas", "Photos");
    const auto atOwnPathWithUser = scopedMount("/Volumes/Home Media", "Domain\\alice");

    // This share and the next have home's server, share name and account. The first case leaves
    // them out of its library, so there home is the sole share of the identity and the mounts at
    // MediaA and MediaB fall to it.
    const auto folderNamed = makeScopeShare("Media A", "nas", "Media", "domain;alice", "MediaA");
    const auto folderNamedMate =
        makeScopeShare("Media B", "nas.", "MEDIA", "Domain;Alice", "MediaB");
    const auto mountAtShare =
        makeScopeShare("Mine", "nas", "Media", "alice", "Media", std::string("/srv/media"));
    // Belongs at /Volumes/Loose. Its account has no domain, so home and folderNamed are not its
    // mates.
    const auto notInLibrary = makeScopeShare("Loose", "nas", "Media", "alice", "Media");

    // Order matters: the cases pick records 8 to 12 by index, and owned records keep table order
    // within each group, own path first. So home gets records 1 and 6, then 0, 9 and 10, although
    // 0 opens the table.
    const std::vector<MountRecord> records = {
        elsewhereSameUser,
        atOwnPathNoUser,
        elsewhereNoUser,
        elsewhereOtherUser,
        otherShare,
        elsewhereEmptyUser,
        atOwnPathWithUser,
        scopedMount("/srv/media", "x"),
        scopedMount("/srv/media", std::nullopt),
        scopedMount("/Volumes/MediaA", "Domain;alice"),
        scopedMount("/Volumes/MediaB", "Domain;alice"),
        scopedMount("/Volumes/Loose", "alice"),
        scopedMount("/Volumes/Elsewhere", "ALICE"),
    };
    struct Case {
        const char* what;
        Share share;
        std::vector<Share> library;
        std::vector<MountRecord> expected;
    };
    // mountAtShare, with account alice, gets record 8, which has no account, but not record 7 at
    // the same path under "x". notInLibrary gets 11 at its own path and 12 elsewhere; once Dup
    // shares its identity, 12 drops out and 11 stays.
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
         {notInLibrary, makeScopeShare("Dup", "nas", "media", "ALICE", "Media")},
         {records[11]}},
        {"the same share listed twice counts as a mate",
         home,
         {home, home},
         {atOwnPathNoUser, atOwnPathWithUser}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describeScoped(matchingMountRecords(c.share, c.library, records)),
                  describeScoped(c.expected))
            << c.what;
}

// Names are unique in the test library, so a list of names shows both the choice and the order.
std::vector<std::string> scopedNames(const std::vector<Share>& shares) {
    std::vector<std::string> out;
    for (const auto& share : shares) out.push_back(share.name);
    return out;
}

TEST(ShareScope, ScopesSearchAndSort) {
    const auto media = makeScopeShare("Media", "fileserver", "Share1", "alice", "F1");
    const auto onServer = makeScopeShare("Server", "media-nas", "Share2", "alice", "F2");
    // Found by "media" only if the search ignores both accents and case.
    const auto accented = makeScopeShare("Accent", "nas", "MÉDIA", "alice", "F3");
    const auto inGroup = makeScopeShare("Grouped", "nas", "Share4", "alice", "F4");
    // Has "media" in account and folder alone, which the search does not look at, so it must be
    // missing from that result.
    const auto userOnly = makeScopeShare("User", "nas", "Share5", "media", "media");
    const auto mounted = makeScopeShare("item 10", "nas", "Docs", "", "Docs");
    // Together with "item 10" this shows numeric order: compared character by character without
    // regard to case, "item 10" would come before "Item 9".
    const auto alsoItem = makeScopeShare("Item 9", "nas", "Docs2", "", "Docs2");
    const std::vector<Share> library = {media,    onServer, accented, inGroup,
                                        userOnly, mounted,  alsoItem};
    // Brings inGroup into the search for "media", though nothing in the share itself contains the
    // word.
    const ShareGroup mediaGroup{Uuid::random(), "Media Library", {inGroup.id}};
    // The members run against library order and one belongs to no share, so the group scope must
    // follow the member list and skip the unknown one: Item 9, Media.
    const ShareGroup ordered{Uuid::random(), "Ordered", {alsoItem.id, Uuid::random(), media.id}};
    const std::vector<ShareGroup> groups = {mediaGroup, ordered};
    const std::vector<MountRecord> records = {scopedMount("/Volumes/item 10", "", "nas", "docs")};

    using Field = ShareComparator::Field;
    struct Case {
        const char* what;
        ShareScope scope;
        std::string search;
        // When false, the mounted scope comes out empty even though "item 10" has a record.
        bool statusAvailable;
        std::vector<ShareComparator> sort;
        std::vector<std::string> expected;
    };
    // The server sorts also test stability. Ascending gives fileserver, media-nas, then the five
    // shares on nas in library order. Descending puts nas first, and there the name decides:
    // Accent, Grouped, Item 9, item 10, User.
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
        // Filtering comes first and sets the order that sorting starts from; an empty comparator
        // list leaves it as it is.
        const auto shown =
            ShareScope::sortedShares(ShareScope::filteredShares(library, groups, c.scope, c.search,
                                                                records, c.statusAvailable),
                                     c.sort);
        EXPECT_EQ(scopedNames(shown), c.expected) << c.what;
    }
}

TEST(ShareScope, EqualityAndHash) {
    const auto id = Uuid::random();
    EXPECT_EQ(ShareScope::group(id), ShareScope::group(id));
    EXPECT_NE(ShareScope::group(id), ShareScope::group(Uuid::random()));
    EXPECT_NE(ShareScope::all(), ShareScope::mounted());
    // The identifier alone must not decide: a group scope with a default-constructed one is still
    // a group scope.
    EXPECT_NE(ShareScope::group(Uuid()), ShareScope::all());
    // Equal scopes must hash alike, or unordered containers could not find them. Unequal ones may
    // collide, so nothing is checked for them.
    std::hash<ShareScope> hash;
    EXPECT_EQ(hash(ShareScope::group(id)), hash(ShareScope::group(id)));
}

TEST(ShareRowDensity, MapsOnlyTheExactTexts) {
    EXPECT_EQ(shareRowDensity("automatic"), ShareRowDensity::automatic);
    EXPECT_EQ(shareRowDensity("compact"), ShareRowDensity::compact);
    EXPECT_EQ(shareRowDensity("comfortable"), ShareRowDensity::comfortable);
    // No case folding, trimming or fallback value: these texts give nullopt, and the caller has to
    // handle it.
    for (const auto* raw : {"Compact", "", " compact", "dense"})
        EXPECT_EQ(shareRowDensity(raw), std::nullopt) << raw;
    EXPECT_EQ(rawValue(ShareRowDensity::comfortable), "comfortable");
}

}  // namespace
}  // namespace drivlet
