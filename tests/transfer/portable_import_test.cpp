/*
 * Checks how an import file's text and the current library become an ImportPreview, and how the
 * choices in that preview are later resolved. PortableLibrary::preview validates the file and the
 * library, then gives one row per file share with a proposed action and the ids of the saved
 * shares it conflicts with. Destinations are worked out from a row, the preview and the library
 * together, so they can fail if the library has changed since. Effective passwords, names and
 * paths come from the row's overrides, the file's version and the share being replaced. Names are
 * compared loosely for conflicts but exactly, up to Unicode composition, for destination groups.
 */
#include "transfer/portable_import.hpp"

#include <gtest/gtest.h>

#include "library/pondrix_error.hpp"
#include "transfer/import_test_support.hpp"

namespace drivlet {
namespace {

using testing::errorOf;
using testing::fileGroup;
using testing::fileShare;
using testing::portableFile;
using testing::savedShare;
using Json = json::Json;

// When a file breaks several rules, the message tells which check ran first, so changing the order
// of the checks changes what the user reads. The table fixes both the texts and that order.
TEST(PortableImportTest, FileChecksInTheirOrder) {
    const Json nullFinder{{"finderName", nullptr}};
    const Json nullMountAt{{"mountAtPath", nullptr}};
    struct Case {
        std::string file;
        std::string message;  // empty: the preview succeeds
    };
    // Some literals are split after a hex escape because such an escape takes in every hex digit
    // that follows: without the split, the "e" of "edia" or the "a" of "am" would become part of
    // the escaped value. The three bytes before "edia" are a full-width M, which folds to the
    // plain letter.
    const Case cases[] = {
        // Keys count even with null values, for the versions that cannot hold them.
        {portableFile(2, {fileShare("Media", "nas", "ann", nullFinder)}),
         "Volume names require a version-3 import file."},
        {portableFile(1, {fileShare("Media", "nas", "ann", nullMountAt)}),
         "Version-1 imports cannot include Mount At paths."},
        {portableFile(3, {fileShare("Media", "nas", "ann", nullFinder)}), ""},
        {portableFile(2, {fileShare("Media", "nas", "ann", nullMountAt)}), ""},
        // The key checks run before the version check, Finder names first.
        {portableFile(0, {fileShare("Media", "nas", "ann", nullFinder)}),
         "Volume names require a version-3 import file."},
        {portableFile(1, {fileShare("Media", "nas", "ann",
                                    {{"mountAtPath", nullptr}, {"finderName", nullptr}})}),
         "Volume names require a version-3 import file."},
        {portableFile(4, {}), "Unsupported import version 4."},
        {portableFile(0, {}), "Unsupported import version 0."},
        {portableFile(-3, {}), "Unsupported import version -3."},
        {portableFile(2, {fileShare("Media", "nas", "ann", {{"mountAtPath", "Volumes/x"}})}),
         "Mount At must be a canonical absolute folder path."},
        {portableFile(3, {fileShare("Media", "nas", "ann", {{"finderName", "a:b"}})}),
         "Volume name must be 1–255 UTF-8 bytes without path separators, a colon, or control "
         "characters."},
        {portableFile(1, {fileShare("Media", "nas/x")}),
         "Server must be a host name or IP address without a URL, port or credentials."},
        // The default-folder-name rule is not applied to the file.
        {portableFile(
             1, {fileShare("a:b", "nas", "ann", {{"shareName", "ab"}, {"mountFolderName", "ab"}})}),
         ""},
        // Names equal by case, width or surrounding space are duplicates; by accent they are not.
        {portableFile(1, {fileShare("Media"), fileShare("MEDIA", "other")}),
         "Import has duplicate share names."},
        {portableFile(1, {fileShare("Media"), fileShare("\xEF\xBC\xAD"
                                                        "edia",
                                                        "other")}),
         "Import has duplicate share names."},
        {portableFile(
             1, {fileShare("Media"), fileShare(" Media ", "other", "ann",
                                               {{"shareName", "m"}, {"mountFolderName", "m"}})}),
         "Import has duplicate share names."},
        {portableFile(1, {fileShare("Media"), fileShare("M\xC3\xA9"
                                                        "dia",
                                                        "other")}),
         ""},
        {portableFile(1, {fileShare("Media")}, {fileGroup(" \t", {})}),
         "Group name is required and cannot contain control characters."},
        {portableFile(1, {fileShare("Media")},
                      {fileGroup("Te\x01"
                                 "am",
                                 {})}),
         "Group name is required and cannot contain control characters."},
        {portableFile(1, {fileShare("Media")}, {fileGroup("Team", {}), fileGroup("TEAM ", {})}),
         "Import has duplicate group names."},
        {portableFile(1, {fileShare("Media")}, {fileGroup("Team", {"Other"})}),
         "Import group references a missing share."},
        {portableFile(1, {fileShare("Media")}, {fileGroup("Team", {"media"})}), ""},
        {portableFile(1, {fileShare("Media")}, {fileGroup("Team", {"Media", " MEDIA"})}),
         "Import lists a share twice within a group."},
    };
    for (const Case& c : cases) {
        // errorOf gives "(no error)" when nothing is thrown, so an empty expected message is
        // mapped to that text and accepted files share the same comparison.
        EXPECT_EQ(errorOf([&] { PortableLibrary::preview(c.file, LibraryDocument{}); }),
                  c.message.empty() ? "(no error)" : c.message)
            << c.file;
    }
}

TEST(PortableImportTest, VersionOneWithBothKeysNamesTheFinderNameFirst) {
    // Version 1 can hold neither key, so both checks would fail here. The answer follows the order
    // of the checks, even though the other key is listed first.
    const std::string file = portableFile(
        1, {fileShare("Media", "nas", "ann", {{"mountAtPath", nullptr}, {"finderName", nullptr}})});
    EXPECT_EQ(errorOf([&] { PortableLibrary::preview(file, LibraryDocument{}); }),
              "Volume names require a version-3 import file.");
}

TEST(PortableImportTest, AnInvalidLibraryStopsThePreviewWithItsOwnMessage) {
    Share twin = savedShare("MEDIA", "other");
    // The two names differ by case only, which makes them duplicates. Building the document does
    // not report this; the preview does. The import file has no shares, so the error can come only
    // from the library.
    const LibraryDocument library({savedShare("Media"), twin}, {});
    EXPECT_EQ(errorOf([&] { PortableLibrary::preview(portableFile(1, {}), library); }),
              "Duplicate share name.");
}

// The file's passwords never reach an error text, whatever breaks the file around them.
TEST(PortableImportTest, ErrorsNeverQuoteThePasswordOfABrokenFile) {
    const std::string secret = "hunter2-import";
    const std::string whole =
        portableFile(1, {fileShare("Media", "nas", "ann", {{"password", secret}})});
    // The offset is seven characters into the password, just past the fragment searched for below.
    // The cut files therefore still hold the whole fragment, and an error text quoting what is
    // left would be caught.
    const std::size_t inside = whole.find(secret) + 7;
    // The files fail in different stages: wrong value types and unknown values, a null username,
    // text cut off in the middle of a string, bytes that are not UTF-8, and a group that refers to
    // a missing share. In some the secret sits in another field, because an error could just as
    // well quote that field's value.
    const std::string files[] = {
        portableFile(1, {fileShare("Media", "nas", "ann",
                                   {{"password", secret}, {"autoReconnect", "yes"}})}),
        portableFile(1, {fileShare("Media", "nas", "ann", {{"autoReconnect", secret}})}),
        portableFile(1, {fileShare("Media", "nas", "ann", {{"connectAs", secret}})}),
        portableFile(
            1, {fileShare("Media", "nas", "ann", {{"password", secret}, {"username", nullptr}})}),
        whole.substr(0, inside),
        whole.substr(0, inside) + "\xFF\xFE" + whole.substr(inside),
        portableFile(1, {fileShare("Media", "nas", "ann", {{"password", secret}})},
                     {fileGroup(secret, {"x"})}),
    };
    for (const std::string& file : files) {
        const std::string message =
            errorOf([&] { PortableLibrary::preview(file, LibraryDocument{}); });
        // Without this check a file that was accepted by mistake would pass the search below,
        // having no error text to search.
        EXPECT_NE(message, "(no error)") << file;
        EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
    }
}

TEST(PortableImportTest, AVeryDeepValueUnderAnUnknownKeyPreviews) {
    // About 5 MB: the largest file the import picker reads, nested as deep as it can be.
    const std::string head = portableFile(1, {fileShare("Media")});
    // The 16 bytes leave room for what is added besides brackets. Dropping the closing brace,
    // adding the 8-character key part and putting the brace back adds 8 bytes, so the file ends at
    // 4,999,992 bytes or one less.
    const std::size_t depth = (5'000'000 - head.size() - 16) / 2;
    // Removes the last character, which must be the closing brace of the outer object; a helper
    // that ended its text with a newline would break this splice.
    std::string file = head.substr(0, head.size() - 1) + ",\"deep\":";
    file.reserve(5'000'000);
    file.append(depth, '[');
    file.append(depth, ']');
    file += '}';
    ASSERT_LE(file.size(), 5'000'000u);
    // Guards the point of the test: if the head grew, the nesting would shrink. At this depth,
    // code that used one call per level to parse, copy or destroy the value would run out of
    // stack.
    ASSERT_GT(depth, 2'400'000u);
    const ImportPreview preview = PortableLibrary::preview(file, LibraryDocument{});
    ASSERT_EQ(preview.rows.size(), 1u);
    EXPECT_EQ(preview.rows[0].action, ImportAction::add("Media", "Media"));
}

TEST(PortableImportTest, PreviewProposesAddOrSkipPerFileShare) {
    const Share saved = savedShare("Media");
    const LibraryDocument library({saved}, {});
    // The first share matches nothing saved, so it is proposed as an addition under its own name
    // and folder. The second matches the saved share by name despite the case and the other
    // server, so it is proposed as a skip that lists that share's id.
    const std::string file = portableFile(
        2,
        {fileShare("Photos", "nas", "ann", {{"mountFolderName", "Pics"}, {"password", "pw"}}),
         fileShare("media", "other")},
        {fileGroup("Team", {"Photos"})});
    const ImportPreview preview = PortableLibrary::preview(file, library);
    EXPECT_TRUE(preview.preserveGroups);
    EXPECT_FALSE(preview.useReconnectionSettings);
    // The preview keeps the whole parsed file, and each row carries its own copy of the share, so
    // a row can be judged without looking the share up again.
    EXPECT_EQ(preview.source, PortableLibraryDocument::fromJson(json::parse(file)));
    ASSERT_EQ(preview.rows.size(), 2u);
    EXPECT_EQ(preview.rows[0].source, preview.source.shares[0]);
    EXPECT_EQ(preview.rows[0].action, ImportAction::add("Photos", "Pics"));
    EXPECT_TRUE(preview.rows[0].conflictingShareIDs.empty());
    EXPECT_EQ(preview.rows[0].source.password, SecretString("pw"));
    EXPECT_EQ(preview.rows[1].action, ImportAction::skip());
    EXPECT_EQ(preview.rows[1].conflictingShareIDs, std::vector<Uuid>{saved.id});
    // A new preview holds proposals only; overrides and the approval to reuse a password are
    // absent until something sets them.
    for (const ImportRow& row : preview.rows) {
        EXPECT_FALSE(row.passwordOverride || row.mountAtPathOverride || row.destinationOverride ||
                     row.reuseApproval);
    }

    // Even when no share is to be added and the group has no members, the file's groups stay
    // switched on.
    const ImportPreview allSkipped = PortableLibrary::preview(
        portableFile(1, {fileShare("MEDIA", "x")}, {fileGroup("Team", {})}), library);
    EXPECT_EQ(allSkipped.rows.at(0).action, ImportAction::skip());
    EXPECT_TRUE(allSkipped.preserveGroups);
}

TEST(PortableImportTest, ConflictsByNameMountPathOrServerAndShare) {
    // The first three saved shares each have a different trait to be found by: a display name, a
    // server with a share name, and an explicit mount path. Their other fields are kept apart so
    // that a match can be traced to one rule. The fourth is there to be matched by name in the
    // case with several conflicts.
    Share byName = savedShare("Media", "far", "x");
    byName.shareName = "films";
    byName.mountFolderName = "Films Folder";
    Share byServer = savedShare("Something Else", "NAS.Example.", "x");
    byServer.shareName = "PHOTOS";
    byServer.mountFolderName = "Elsewhere";
    Share byPath = savedShare("Another", "far", "x");
    byPath.mountAtPath = "/Volumes/pics folder";
    Share unrelated = savedShare("Unrelated", "far");
    const std::vector<Share> shares{byName, byServer, byPath, unrelated};

    struct Case {
        PortableShare incoming;
        std::vector<Uuid> expected;
    };
    // The username is the same in all incoming shares, so differing results come from the other
    // fields.
    const auto incoming = [](std::string name, std::string server, std::string shareName,
                             std::string folder, std::optional<std::string> mountAt = {}) {
        PortableShare share;
        share.name = std::move(name);
        share.server = std::move(server);
        share.shareName = std::move(shareName);
        share.username = "ann";
        share.mountFolderName = std::move(folder);
        share.mountAtPath = std::move(mountAt);
        return share;
    };
    // The default naming row shows the less obvious path rule: folder and share name are both
    // "ff", so the display name "Films Folder" becomes the folder, and that is the folder the
    // first saved share uses. In the last row the accents keep the name from matching "Media".
    const Case cases[] = {
        {incoming(" MEDIA", "n1", "s1", "f1"), {byName.id}},
        {incoming("n2", "nas.example", "photos", "f2"), {byServer.id}},
        {incoming("n3", "[NAS.EXAMPLE]", "Photos", "f3"), {byServer.id}},
        // Without Mount At, a folder that differs from the SMB share name is the path.
        {incoming("n4", "x", "pics", "Pics Folder"), {byPath.id}},
        {incoming("n5", "x", "other", "f5", "/Volumes/PICS FOLDER"), {byPath.id}},
        // Default naming: the display name is the folder.
        {incoming("Films Folder", "x", "ff", "ff"), {byName.id}},
        // Several conflicts, each once, in library order.
        {incoming("Unrelated", "nas.example.", "photos", "f6", "/Volumes/Pics Folder"),
         {byServer.id, byPath.id, unrelated.id}},
        {incoming("Médiä", "x", "y", "z"), {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PortableLibrary::conflictingShareIDs(c.incoming, shares), c.expected)
            << c.incoming.name;
        // The one-to-one rule must agree with the list for each pair, both for the shares that are
        // listed and for those that are not.
        for (const Share& saved : shares) {
            const bool listed =
                std::find(c.expected.begin(), c.expected.end(), saved.id) != c.expected.end();
            EXPECT_EQ(PortableLibrary::conflicts(c.incoming, saved), listed) << c.incoming.name;
        }
    }

    // The preview's prepared lookups agree with the plain rule (for the servers that pass the
    // file's and the library's own checks).
    std::vector<Share> valid = shares;
    // The trailing dot would make the library fail its own validation and stop the preview. The
    // copy keeps its id, so the expected lists still hold.
    valid[1].server = "NAS.Example";
    std::vector<Json> fileShares;
    std::vector<std::vector<Uuid>> expected;
    for (const Case& c : cases) {
        // Leaves out the bracketed server and the one with a trailing dot, so six of the eight
        // cases go into the file. The index into the string is valid because no case has an empty
        // server.
        if (c.incoming.server.front() == '[' || c.incoming.server.back() == '.') continue;
        Json share = fileShare(
            c.incoming.name, c.incoming.server, "ann",
            {{"shareName", c.incoming.shareName}, {"mountFolderName", c.incoming.mountFolderName}});
        // The key is added only when there is a path, which is why the file below is version 2:
        // version 1 refuses the key.
        if (c.incoming.mountAtPath) share["mountAtPath"] = *c.incoming.mountAtPath;
        fileShares.push_back(share);
        // Filled in step with the file's shares, so row i of the preview belongs to entry i here
        // even after cases are left out.
        expected.push_back(c.expected);
    }
    const ImportPreview preview =
        PortableLibrary::preview(portableFile(2, fileShares), LibraryDocument(valid, {}));
    ASSERT_EQ(preview.rows.size(), expected.size());
    for (std::size_t i = 0; i < preview.rows.size(); ++i) {
        EXPECT_EQ(preview.rows[i].conflictingShareIDs, expected[i]) << i;
    }
}

// Gives each test a library with one share that belongs to two groups, and a way to preview a file
// with two other shares and chosen groups.
class DestinationTest : public ::testing::Test {
  protected:
    ShareGroup office{Uuid::random(), "Office", {}};
    ShareGroup team{Uuid::random(), "Team", {}};
    Share saved = savedShare("Media");
    LibraryDocument library{{saved}, {}};

    void SetUp() override {
        // Members are set before the groups are copied into the library. A change made to these
        // two objects afterwards would not reach the library's copies.
        office.memberIDs = {saved.id};
        team.memberIDs = {saved.id};
        library.groups = {office, team};
    }

    // Previews against an empty library, so both rows start as additions. The fixture's library is
    // handed separately to the call under test, as if it had gained its groups after the preview.
    ImportPreview preview(std::vector<Json> groups) {
        return PortableLibrary::preview(
            portableFile(1, {fileShare("Photos"), fileShare("Music")}, std::move(groups)),
            LibraryDocument{});
    }
};

TEST_F(DestinationTest, EffectiveDestinations) {
    // The first file group matches the library's "Team" once case is ignored, so it resolves to
    // that group's id. "Travel" has no counterpart and stays a group to be created from the file.
    ImportPreview p = preview(
        {fileGroup("TEAM", {"photos"}), fileGroup("Travel", {"Photos"}), fileGroup("Empty", {})});
    // A reference into the preview, so the changes made to the row below are also seen through the
    // preview.
    ImportRow& row = p.rows[0];
    using D = ImportDestination;

    // The file's groups, a library group standing in for the one with the same name key.
    EXPECT_EQ(PortableLibrary::effectiveDestinations(row, p, library),
              (ImportDestinationSet{D::existingGroup(team.id), D::sourceGroup("Travel")}));
    // The second share is listed in none of the file's groups.
    EXPECT_TRUE(PortableLibrary::effectiveDestinations(p.rows[1], p, library).empty());

    // Without the file's groups: an added share gets none, a replacing one its target's.
    p.preserveGroups = false;
    EXPECT_TRUE(PortableLibrary::effectiveDestinations(row, p, library).empty());
    // The replaced share is a member of both library groups, so the incoming one takes over both
    // memberships.
    row.action = ImportAction::replace(saved.id);
    EXPECT_EQ(PortableLibrary::effectiveDestinations(row, p, library),
              (ImportDestinationSet{D::existingGroup(office.id), D::existingGroup(team.id)}));
    // An id that is not in the library stands for a share deleted after the choice was made; this
    // must be an error and not an empty set.
    row.action = ImportAction::replace(Uuid::random());
    EXPECT_EQ(errorOf([&] { PortableLibrary::effectiveDestinations(row, p, library); }),
              "An import replacement no longer exists.");

    // An override wins and is validated.
    row.destinationOverride = ImportDestinationSet{D::sourceGroup("Empty"), D::sourceGroup("team"),
                                                   D::existingGroup(office.id)};
    // The override says "team" where the file says "TEAM". Override names must match the file's
    // spelling, although the library lookup that follows ignores case.
    EXPECT_EQ(errorOf([&] { PortableLibrary::effectiveDestinations(row, p, library); }),
              "An import destination no longer matches a group in the file.");
    // With the exact name the group is accepted and then turned into the library's own group. The
    // row still asks to replace a share that does not exist, and since no error comes of it, the
    // override is used without looking at the target.
    row.destinationOverride = ImportDestinationSet{D::sourceGroup("Empty"), D::sourceGroup("TEAM"),
                                                   D::existingGroup(office.id)};
    EXPECT_EQ(PortableLibrary::effectiveDestinations(row, p, library),
              (ImportDestinationSet{D::sourceGroup("Empty"), D::existingGroup(team.id),
                                    D::existingGroup(office.id)}));
    // Group ids in an override are checked as well, so a group removed in the meantime is reported
    // and not silently dropped.
    row.destinationOverride = ImportDestinationSet{D::existingGroup(Uuid::random())};
    EXPECT_EQ(errorOf([&] { PortableLibrary::effectiveDestinations(row, p, library); }),
              "An import destination group no longer exists. Review the destinations before "
              "importing.");
}

TEST_F(DestinationTest, ValidateDestinationFindsFileGroupsByExactName) {
    const ImportPreview p = preview({fileGroup("Trip", {}), fileGroup("Caf\xC3\xA9", {})});
    using D = ImportDestination;
    // The file group has no counterpart in the library, so the destination comes back as it was
    // given.
    EXPECT_EQ(PortableLibrary::validateDestination(D::sourceGroup("Trip"), library, p),
              D::sourceGroup("Trip"));
    // Canonically equal spellings are the same name; other case or spacing is not.
    EXPECT_EQ(PortableLibrary::validateDestination(D::sourceGroup("Cafe\xCC\x81"), library, p),
              D::sourceGroup("Caf\xC3\xA9"));
    // The three names differ from the file's by case, by a trailing space and by a missing accent,
    // and each is enough to reject it.
    for (const char* name : {"trip", "Trip ", "Cafe"}) {
        EXPECT_EQ(errorOf([&] {
                      PortableLibrary::validateDestination(D::sourceGroup(name), library, p);
                  }),
                  "An import destination no longer matches a group in the file.")
            << name;
    }
    EXPECT_EQ(PortableLibrary::validateDestination(D::existingGroup(team.id), library, p),
              D::existingGroup(team.id));
}

TEST_F(DestinationTest, OptionsOfferLibraryGroupsThenUnmatchedFileGroups) {
    // Replaces the fixture's groups, so the options below depend on these two alone.
    library.groups = {{Uuid::random(), "A", {}}, {Uuid::random(), "B", {}}};
    // The file's "b" counts as the library's "B" and is not offered a second time. Only "C" is
    // added, after the library's groups and in its file spelling.
    const ImportPreview p = preview({fileGroup("b", {}), fileGroup("C", {})});
    using D = ImportDestination;
    EXPECT_EQ(PortableLibrary::destinationOptions(p, library.groups),
              (std::vector<ImportDestinationOption>{{D::existingGroup(library.groups[0].id), "A"},
                                                    {D::existingGroup(library.groups[1].id), "B"},
                                                    {D::sourceGroup("C"), "C"}}));
}

TEST(ImportDestinationTest, SourceGroupsDifferByCaseButNotByComposition) {
    const ImportDestinationSet set{ImportDestination::sourceGroup("a"),
                                   ImportDestination::sourceGroup("A"),
                                   ImportDestination::sourceGroup("Caf\xC3\xA9"),
                                   ImportDestination::sourceGroup("Cafe\xCC\x81")};
    // Four names give three entries: the two spellings of the accented name, one with a single
    // character and one with a combining accent, are equal, while upper and lower case stay apart.
    EXPECT_EQ(set.size(), 3u);
    EXPECT_NE(ImportAction::add("a", "f"), ImportAction::add("A", "f"));
    EXPECT_EQ(ImportAction::add("Caf\xC3\xA9", "f"), ImportAction::add("Cafe\xCC\x81", "f"));
    // Equal actions must have equal hashes, or an unordered container would treat the two
    // spellings as different keys.
    EXPECT_EQ(std::hash<ImportAction>{}(ImportAction::add("Caf\xC3\xA9", "f")),
              std::hash<ImportAction>{}(ImportAction::add("Cafe\xCC\x81", "f")));
}

// The checks build on each other: each one sees the row as all earlier assignments left it, so
// moving a line changes what the later ones test.
TEST(ImportRowTest, EffectiveValues) {
    ImportRow row;
    row.source.name = "Media";
    row.source.password = SecretString("file-pw");
    row.source.mountAtPath = "/Users/ann/Media";
    row.source.finderName = std::nullopt;
    Share replaced = savedShare("Media");
    replaced.mountAtPath = "/Users/ann/Old";
    replaced.finderName = "Old Name";

    EXPECT_EQ(row.effectivePassword(), SecretString("file-pw"));
    // An empty password override counts as none given, and the file's password remains in force.
    row.passwordOverride = SecretString("");
    EXPECT_EQ(row.effectivePassword(), SecretString("file-pw"));
    row.passwordOverride = SecretString("typed");
    EXPECT_EQ(row.effectivePassword(), SecretString("typed"));
    // Guest access has no password, so even the typed one is ignored.
    row.source.connectAs = ShareConnectAs::guest;
    EXPECT_EQ(row.effectivePassword(), std::nullopt);
    row.source.connectAs = ShareConnectAs::registeredUser;
    row.passwordOverride.reset();
    // With the override gone, an empty password in the file gives no value at all and not an empty
    // one.
    row.source.password = SecretString("");
    EXPECT_EQ(row.effectivePassword(), std::nullopt);

    // A version-3 file can hold a volume name, so leaving it out means there is none and the
    // replaced share's name is dropped. A version-2 file cannot say so, and the old name is kept
    // when there is a share to take it from.
    EXPECT_EQ(row.effectiveFinderName(3, &replaced), std::nullopt);
    EXPECT_EQ(row.effectiveFinderName(2, &replaced), "Old Name");
    EXPECT_EQ(row.effectiveFinderName(2, nullptr), std::nullopt);
    row.source.finderName = "New";
    EXPECT_EQ(row.effectiveFinderName(3, nullptr), "New");

    EXPECT_EQ(row.effectiveMountAtPath(2, &replaced), "/Users/ann/Media");
    // Version 1 cannot hold a mount path, so the row's own value is passed over in favour of the
    // replaced share's.
    EXPECT_EQ(row.effectiveMountAtPath(1, &replaced), "/Users/ann/Old");
    row.source.mountAtPath.reset();
    EXPECT_EQ(row.effectiveMountAtPath(1, nullptr), std::nullopt);
    row.source.mountAtPath = "/Users/ann/Media";
    // Unlike an empty password override, an empty path override is a choice in itself: it clears
    // the path, whatever the file or the replaced share holds and whatever the version.
    row.mountAtPathOverride = "";
    EXPECT_EQ(row.effectiveMountAtPath(2, &replaced), std::nullopt);
    EXPECT_EQ(row.effectiveMountAtPath(1, &replaced), std::nullopt);
    // A chosen path wins even for version 1, because it does not come from the file.
    row.mountAtPathOverride = "/Users/ann/Chosen";
    EXPECT_EQ(row.effectiveMountAtPath(1, &replaced), "/Users/ann/Chosen");
}

// An approval is tied to the saved share's id and to the server and account on both sides, so it
// lapses when one of them changes in a way that means a different login.
TEST(SavedPasswordReuseApprovalTest, MatchesTheAccountsItWasGivenFor) {
    Share saved = savedShare("Media", "NAS.local.", "corp;Ann");
    PortableShare incoming;
    incoming.server = "backup";
    incoming.username = "bob";
    // The spellings differ on purpose. Case, the trailing dot of the server, and a semicolon or a
    // backslash between domain and user make no difference to the match.
    const SavedPasswordReuseApproval approval{saved.id, "nas.local", "CORP\\ann", "BACKUP", "Bob"};
    EXPECT_TRUE(approval.matches(saved, incoming));

    struct Case {
        const char* what;
        std::function<void(Share&, PortableShare&)> change;
    };
    // Each change alters one thing and must be enough to void the approval. The last one adds only
    // a leading space to the account, which is not trimmed before comparing.
    const Case cases[] = {
        {"other target", [](Share& s, PortableShare&) { s.id = Uuid::random(); }},
        {"saved server changed", [](Share& s, PortableShare&) { s.server = "nas2.local"; }},
        {"saved account changed", [](Share& s, PortableShare&) { s.username = "corp;bob"; }},
        {"saved share is a guest share",
         [](Share& s, PortableShare&) { s.connectAs = ShareConnectAs::guest; }},
        {"incoming server changed", [](Share&, PortableShare& p) { p.server = "backup2"; }},
        {"incoming account changed", [](Share&, PortableShare& p) { p.username = " bob"; }},
    };
    for (const Case& c : cases) {
        // Fresh copies for each case keep one change from carrying over and hiding whether the
        // next matters by itself.
        Share s = saved;
        PortableShare p = incoming;
        c.change(s, p);
        EXPECT_FALSE(approval.matches(s, p)) << c.what;
    }
}

}  // namespace
}  // namespace drivlet
