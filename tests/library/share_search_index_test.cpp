/*
 * Checks searches made through a prebuilt ShareSearchIndex against ShareScope::filteredShares,
 * which works out the same answer from the plain lists of shares, groups and mount records. A test
 * builds a Library, makes a search index and a mount index from copies of its lists, and compares
 * the results as lists of strings, so order and repeats count as well as membership. One test adds
 * answers written out by hand, one pairs the search index with mount indexes built from other
 * share lists, and one runs the comparison over generated libraries.
 */
#include "library/share_search_index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/generated_library.hpp"
#include "library/share_mount_index.hpp"
#include "library/share_scope.hpp"

namespace drivlet {
namespace {

// Each call draws a new random identifier, so two shares made with the same text still differ. The
// default user name is one that a test searches for, expecting to find nothing.
Share makeSearchShare(std::string name, std::string server, std::string shareName,
                      std::string username = "alice", std::string folder = "F") {
    return Share(Uuid::random(), std::move(name), std::move(server), std::move(shareName),
                 std::move(username), std::move(folder), false);
}

// Identifier and every searched field byte for byte.
std::vector<std::string> describeFound(const std::vector<Share>& shares) {
    std::vector<std::string> out;
    for (const auto& s : shares)
        out.push_back(s.id.text() + "|" + s.name + "|" + s.server + "|" + s.shareName);
    return out;
}

// Identifiers are random per run, so answers written by hand can only name shares. Order and
// repeats are kept.
std::vector<std::string> foundNames(const std::vector<Share>& shares) {
    std::vector<std::string> out;
    for (const auto& share : shares) out.push_back(share.name);
    return out;
}

// The lists both sides of a comparison start from. The indexes are given copies of them, so a
// Library must be complete before its indexes are built: later changes would reach the reference
// alone.
struct Library {
    std::vector<Share> shares;
    std::vector<ShareGroup> groups;
    std::vector<MountRecord> records;
};

// The index's answer, checked against ShareScope::filteredShares.
std::vector<Share> expectSearchMatchesReference(const Library& library,
                                                const ShareSearchIndex& index,
                                                const ShareMountIndex& mounts,
                                                const ShareScope& scope, const std::string& search,
                                                bool statusAvailable, const std::string& what) {
    // The index takes the mounts through the mount index, while the reference takes the raw
    // records, so a mismatch may come from either index. EXPECT_EQ lets the function go on and
    // return what was found, even after a mismatch.
    const auto found = filteredShares(index, scope, search, mounts, statusAvailable);
    EXPECT_EQ(describeFound(found),
              describeFound(ShareScope::filteredShares(library.shares, library.groups, scope,
                                                       search, library.records, statusAvailable)))
        << what << ", search '" << search << "'";
    return found;
}

TEST(ShareSearchIndex, AgreesWithTheScopeRulesOnTheFixtureTable) {
    const auto plain = makeSearchShare("Media", "fileserver", "Share1");
    const auto onServer = makeSearchShare("Server", "MEDIA-nas", "Share2");
    const auto accented = makeSearchShare("Accent", "nas", "M\u00C9DIA");
    const auto decomposed = makeSearchShare("Cafe\u0301 Cr\u00E8me", "nas", "Share3");
    const auto inGroupOnly = makeSearchShare("Grouped", "nas", "Share4");
    // The searched word stands only in the user name and the folder, so this share turning up for
    // "media" would show that a field outside the search was read.
    const auto userOnly = makeSearchShare("User", "nas", "Share5", "media", "media");
    const auto mounted = makeSearchShare("Docs", "nas", "Docs", "", "Docs");
    const std::vector<Share> shares = {plain,       onServer, accented, decomposed,
                                       inGroupOnly, userOnly, mounted};
    // Used twice: as a group member that no share answers to, and as the scope of a group that
    // does not exist.
    const auto deletedID = Uuid::random();
    // Listed twice, and beside an identifier no share has.
    const ShareGroup mediaGroup{
        Uuid::random(), "Media Library", {inGroupOnly.id, deletedID, inGroupOnly.id, plain.id}};
    // Neither member has the group's name in its own fields, so a search for it can find them only
    // through the group.
    const ShareGroup office{Uuid::random(), "\u00C9quipe", {decomposed.id, mounted.id}};
    // A second group with the same identifier is never the one shown.
    const ShareGroup shadow{mediaGroup.id, "Shadow", {userOnly.id}};
    // The record writes the share name in lower case and has no user name, and the Docs share is
    // still expected to count as mounted.
    const Library library{shares,
                          {mediaGroup, office, shadow},
                          {{"nas", "docs", std::nullopt, "/Volumes/Docs", "9:1"}}};
    const ShareSearchIndex index(std::make_shared<const std::vector<Share>>(library.shares),
                                 std::make_shared<const std::vector<ShareGroup>>(library.groups));
    const ShareMountIndex mounts(std::make_shared<const std::vector<Share>>(library.shares),
                                 std::make_shared<const std::vector<MountRecord>>(library.records));

    // The order of the expected names matters: library order for the whole library, member order
    // for a group.
    struct Case {
        const char* what;
        ShareScope scope;
        std::string search;
        bool statusAvailable;
        std::vector<std::string> expected;
    };
    // In the first case " media\n" finds Media by its name, Server by MEDIA-nas, Accent by its
    // accented share name and Grouped by the group Media Library. Grouped is listed twice in that
    // group but appears once here, because the scope is the whole library and not the group.
    const std::vector<Case> cases = {
        {"name, server, share name and group name, ignoring case and diacritics",
         ShareScope::all(),
         " media\n",
         true,
         {"Media", "Server", "Accent", "Grouped"}},
        {"only a group name matches",
         ShareScope::all(),
         "EQUIPE",
         true,
         {"Cafe\u0301 Cr\u00E8me", "Docs"}},
        {"decomposed needle against a precomposed name",
         ShareScope::all(),
         "cre\u0300me",
         true,
         {"Cafe\u0301 Cr\u00E8me"}},
        {"user names and folders are not searched", ShareScope::all(), "alice", true, {}},
        {"group in member order, repeats kept, unknown member skipped",
         ShareScope::group(mediaGroup.id),
         "",
         true,
         {"Grouped", "Grouped", "Media"}},
        {"group with a search", ShareScope::group(mediaGroup.id), "share1", true, {"Media"}},
        {"deleted group", ShareScope::group(deletedID), "", true, {}},
        {"mounted", ShareScope::mounted(), "", true, {"Docs"}},
        {"mounted with a search over its group",
         ShareScope::mounted(),
         "\u00E9quipe",
         true,
         {"Docs"}},
        {"mounted while status is unavailable", ShareScope::mounted(), "", false, {}},
        {"a blank search shows the whole scope",
         ShareScope::all(),
         " \t\n",
         true,
         {"Media", "Server", "Accent", "Cafe\u0301 Cr\u00E8me", "Grouped", "User", "Docs"}},
        {"a needle that folds to nothing matches everything",
         ShareScope::group(office.id),
         "\u0301",
         true,
         {"Cafe\u0301 Cr\u00E8me", "Docs"}},
    };
    // The hand-written names are a second check: agreement with the reference alone would also
    // pass if both sides made the same mistake.
    for (const auto& c : cases) {
        const auto found = expectSearchMatchesReference(library, index, mounts, c.scope, c.search,
                                                        c.statusAvailable, c.what);
        EXPECT_EQ(foundNames(found), c.expected) << c.what;
    }
}

TEST(ShareSearchIndex, MountedScopeAsksAMountIndexOfAnotherLibraryShareByShare) {
    const auto docs = makeSearchShare("Docs", "nas", "Docs", "", "Docs");
    const auto media = makeSearchShare("Media", "nas", "Media", "", "Media");
    const Library library{
        {docs, media}, {}, {{"nas", "media", std::nullopt, "/Volumes/Media", "9:1"}}};
    const ShareSearchIndex index(std::make_shared<const std::vector<Share>>(library.shares),
                                 std::make_shared<const std::vector<ShareGroup>>());
    // Another copy of the library, and one in which Media's mount is elsewhere.
    const ShareMountIndex copy(std::make_shared<const std::vector<Share>>(library.shares),
                               std::make_shared<const std::vector<MountRecord>>(library.records));
    EXPECT_EQ(foundNames(filteredShares(index, ShareScope::mounted(), "", copy, true)),
              std::vector<std::string>{"Media"});
    // The copy keeps Media's identifier and changes only its mount path. The search index still
    // holds the unchanged Media and the record still says /Volumes/Media, so Media is expected
    // again.
    auto moved = media;
    moved.mountAtPath = "/srv/media";
    const ShareMountIndex other(
        std::make_shared<const std::vector<Share>>(std::vector{docs, moved}),
        std::make_shared<const std::vector<MountRecord>>(library.records));
    EXPECT_EQ(foundNames(filteredShares(index, ShareScope::mounted(), "", other, true)),
              std::vector<std::string>{"Media"});
}

TEST(ShareSearchIndex, AgreesWithTheScopeRulesOnGeneratedLibraries) {
    testing::LibraryGenerator generate(1214);
    std::size_t nonEmpty = 0;
    for (int round = 0; round < 300; ++round) {
        Library library;
        // The shares come first because the groups and records are generated from them.
        library.shares = generate.shares(8);
        library.groups = generate.groups(library.shares, 4);
        library.records = generate.records(library.shares, 8);
        const ShareSearchIndex index(
            std::make_shared<const std::vector<Share>>(library.shares),
            std::make_shared<const std::vector<ShareGroup>>(library.groups));
        const ShareMountIndex mounts(
            std::make_shared<const std::vector<Share>>(library.shares),
            std::make_shared<const std::vector<MountRecord>>(library.records));
        // Besides the library's own groups, one group scope uses an identifier drawn separately
        // from them.
        std::vector<ShareScope> scopes = {ShareScope::all(), ShareScope::mounted(),
                                          ShareScope::group(generate.id())};
        for (const auto& group : library.groups) scopes.push_back(ShareScope::group(group.id));
        for (const auto& scope : scopes) {
            const auto search = generate.search();
            const bool statusAvailable = generate.chance(85);
            const auto found =
                expectSearchMatchesReference(library, index, mounts, scope, search, statusAvailable,
                                             "round " + std::to_string(round));
            if (!found.empty()) ++nonEmpty;
        }
        // Failed expectations do not end the test by themselves. Stopping after the first failing
        // round keeps the output to that round, whose number is in the message.
        if (::testing::Test::HasFailure()) break;
    }
    // Two empty answers agree trivially. With at least three scopes in each of 300 rounds there
    // are at least 900 searches, and more than 300 of them must find something for the comparison
    // to mean much.
    EXPECT_GT(nonEmpty, 300u);
}

}  // namespace
}  // namespace drivlet
