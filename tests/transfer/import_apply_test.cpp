/*
 * Tests that applyImport either brings the library file and the stored passwords to the new state
 * together or, when it refuses or fails, puts both back. A test turns portable JSON into a
 * preview, edits its rows as a user would, applies it, and then compares the returned document,
 * the bytes on disk and the log of keychain calls. The log is cleared once the library has been
 * loaded, so its entries come from applyImport alone. Tests that loop over cases call SetUp again
 * for a fresh start. The last test also keeps the file in memory, which puts file and password
 * calls in one log.
 */
#include "transfer/import_apply.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "library/file_library_store.hpp"
#include "library/library_document_codec.hpp"
#include "library/pondrix_error.hpp"
#include "support/in_memory_credential_store.hpp"
#include "support/in_memory_library_file_store.hpp"
#include "support/temporary_folder.hpp"
#include "transfer/import_test_support.hpp"
#include "transfer/portable_import.hpp"

namespace drivlet {
namespace {

using testing::CallLog;
using testing::errorOf;
using testing::fileGroup;
using testing::fileShare;
using testing::InMemoryCredentialStore;
using testing::InMemoryLibraryFileStore;
using testing::portableFile;
using testing::savedShare;
using Call = InMemoryCredentialStore::Call;
using D = ImportDestination;
using Json = json::Json;
using Entries = std::vector<std::string>;

// A library on disk (a real library file in a temporary folder) with passwords in memory:
// Alpha and Beta (registered, with passwords) and Guest; groups Team [Alpha, Beta] and
// Other [Beta].
class ImportApplyTest : public ::testing::Test {
  protected:
    // Looping tests call this again for each case. The shares and groups are built once with the
    // fixture and not here, so identifiers captured in a case table still match after a reset.
    // Injected keychain failures are not cleared here; the failure test does that itself.
    void SetUp() override {
        FileLibraryStore(path).write(
            LibraryDocumentCodec::encode(LibraryDocument({alpha, beta, guest}, {team, other})));
        keychain->passwords = {{alpha.id, "pw-Alpha"}, {beta.id, "pw-Beta"}};
        // Read back from disk instead of being kept from the encoder, so later comparisons are
        // against what the store really wrote.
        before = bytesOnDisk();
        log->clear();
    }

    // Goes through a new store and not through the repository, so a change that lived only in the
    // repository's memory would not satisfy a test. The result is dereferenced directly, so the
    // file must exist.
    std::string bytesOnDisk() const { return *FileLibraryStore(path).read(); }
    LibraryDocument onDisk() const { return LibraryDocumentCodec::decode(bytesOnDisk()); }
    // The library is loaded before the log is cleared, and the preview is computed from the
    // document alone. A test can therefore treat every later entry as the work of applyImport.
    // Edits made to the returned preview happen after the conflicts were worked out, as they would
    // in a review screen.
    ImportPreview previewOf(const std::string& file) {
        const LibraryDocument library = repository.load();
        log->clear();
        return PortableLibrary::preview(file, library);
    }
    static std::string entry(std::string_view call, const Uuid& id) {
        return InMemoryCredentialStore::entry(call, id);
    }
    // Matches the exact spelling, unlike the import rules, which treat "ALPHA" and "Alpha" as the
    // same name. The pointer refers into the given document, so that document must outlive it;
    // nullptr means no match.
    const Share* shareNamed(const LibraryDocument& document, const std::string& name) const {
        for (const Share& share : document.shares) {
            if (share.name == name) return &share;
        }
        return nullptr;
    }
    // Same contract as shareNamed. The membership test dereferences the result at once, which
    // relies on Team and Other surviving the import in each of its cases.
    const ShareGroup* groupNamed(const LibraryDocument& document, const std::string& name) const {
        for (const ShareGroup& group : document.groups) {
            if (group.name == name) return &group;
        }
        return nullptr;
    }
    // Nothing changed: the file byte for byte, and the passwords.
    void expectUntouched(const std::string& what) const {
        EXPECT_EQ(bytesOnDisk(), before) << what;
        EXPECT_EQ(keychain->passwords,
                  (std::map<Uuid, std::string>{{alpha.id, "pw-Alpha"}, {beta.id, "pw-Beta"}}))
            << what;
    }

    // Members are initialised in the order they are declared, and later ones read earlier ones:
    // path needs folder, keychain needs log, and repository needs path and keychain. Reordering
    // them would read objects that do not exist yet.
    testing::TemporaryFolder folder{"drivlet-import"};
    std::string path = folder / "library.json";
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    std::shared_ptr<InMemoryCredentialStore> keychain =
        std::make_shared<InMemoryCredentialStore>(log);
    LibraryRepository repository{path, keychain};

    // The groups below take their member identifiers from these shares, so the shares have to be
    // declared first. A test that changes a field here must write the library again before the
    // change reaches the disk.
    Share alpha = savedShare("Alpha");
    Share beta = savedShare("Beta");
    Share guest = savedShare("Guest", "nas", "guest", ShareConnectAs::guest);
    ShareGroup team{Uuid::random(), "Team", {alpha.id, beta.id}};
    ShareGroup other{Uuid::random(), "Other", {beta.id}};
    // The file's bytes as SetUp left them, the reference for "nothing changed".
    std::string before;
};

// Each case starts from a good preview and breaks one thing before applying it. Besides the
// message, the test demands that the file and passwords are unchanged and that the keychain was
// asked nothing beyond whether a password exists, so a refusal has to come before any password is
// read or written.
TEST_F(ImportApplyTest, RefusalsChangeNothing) {
    struct Case {
        const char* what;
        std::string file;
        std::function<void(ImportPreview&)> edit;
        std::string message;
    };
    const std::string two = portableFile(1, {fileShare("Delta"), fileShare("Echo")});
    const Json otherServer{{"server", "other-nas"}};
    const Case cases[] = {
        {"rows in another order", two, [](ImportPreview& p) { std::swap(p.rows[0], p.rows[1]); },
         "Import preview no longer matches its source."},
        {"a row missing", two, [](ImportPreview& p) { p.rows.pop_back(); },
         "Import preview no longer matches its source."},
        {"a row's password differs", two,
         [](ImportPreview& p) { p.rows[1].source.password = SecretString("x"); },
         "Import preview no longer matches its source."},
        {"a row's Boolean differs", two,
         [](ImportPreview& p) { p.rows[0].source.autoReconnect = false; },
         "Import preview no longer matches its source."},
        {"an invalid file", two,
         [](ImportPreview& p) {
             // With every row skipped there is nothing to import, yet the unsupported version is
             // still reported. The check of the file therefore has to come before the shortcut for
             // an import with nothing to do.
             p.source.version = 4;
             for (ImportRow& row : p.rows) row.action = ImportAction::skip();
         },
         "Unsupported import version 4."},
        {"two rows replace one share",
         portableFile(
             1, {fileShare("alpha"), fileShare("Zulu", "nas", "ann", {{"shareName", "ALPHA"}})}),
         [&](ImportPreview& p) {
             // Both rows aim at Alpha's identifier. One saved share cannot become two, so the
             // second claim is refused whatever name its row carries.
             p.rows[0].action = ImportAction::replace(alpha.id);
             p.rows[1].action = ImportAction::replace(alpha.id);
         },
         "An import replacement is missing, duplicated, or no longer conflicts."},
        {"a replacement target that is gone", portableFile(1, {fileShare("Alpha")}),
         [](ImportPreview& p) { p.rows[0].action = ImportAction::replace(Uuid::random()); },
         "An import replacement is missing, duplicated, or no longer conflicts."},
        {"a gone target without the file's groups", portableFile(1, {fileShare("Alpha")}),
         [](ImportPreview& p) {
             // The same missing target as in the case before, but with the file's groups turned
             // off. That alone changes the expected message, so the two settings are checked
             // separately.
             p.preserveGroups = false;
             p.rows[0].action = ImportAction::replace(Uuid::random());
         },
         "An import replacement no longer exists."},
        {"a replacement that no longer conflicts", portableFile(1, {fileShare("Zulu", "x")}),
         [&](ImportPreview& p) { p.rows[0].action = ImportAction::replace(alpha.id); },
         "An import replacement is missing, duplicated, or no longer conflicts."},
        {"a saved password for another account without approval",
         portableFile(1, {fileShare("Alpha", "other-nas")}),
         [&](ImportPreview& p) { p.rows[0].action = ImportAction::replace(alpha.id); },
         "Review saved password reuse for this replacement before importing."},
        {"an approval for another incoming account",
         portableFile(1, {fileShare("Alpha", "other-nas")}),
         [&](ImportPreview& p) {
             // The approval covers a move from ann on nas to ann on third-nas, while the row
             // brings other-nas. An approval counts only for the exact pair of accounts that was
             // reviewed, so this one gives the same refusal as having none.
             p.rows[0].action = ImportAction::replace(alpha.id);
             p.rows[0].reuseApproval = {alpha.id, "nas", "ann", "third-nas", "ann"};
         },
         "Review saved password reuse for this replacement before importing."},
        {"an added share under a taken name", portableFile(1, {fileShare("Delta")}),
         [](ImportPreview& p) { p.rows[0].action = ImportAction::add("ALPHA", "Delta"); },
         "A share with this name already exists."},
        {"an added share at a taken folder",
         portableFile(1, {fileShare("Delta", "nas", "ann", {{"shareName", "d"}})}),
         [](ImportPreview& p) { p.rows[0].action = ImportAction::add("Delta", "alpha"); },
         "A share with this mount folder already exists."},
        {"an added share whose name cannot be a default folder",
         portableFile(1, {fileShare("Delta")}),
         [](ImportPreview& p) { p.rows[0].action = ImportAction::add("De:lta", "Delta"); },
         "This Drivlet name cannot be used as a default mount folder. Change the name or choose "
         "Custom location."},
        {"two additions under one name", two,
         [](ImportPreview& p) { p.rows[1].action = ImportAction::add("delta", "Echo"); },
         "A share with this name already exists."},
        {"a renamed addition under a later row's own name", two,
         [](ImportPreview& p) { p.rows[0].action = ImportAction::add("ECHO", "Delta"); },
         "A share with this name already exists."},
        {"a destination group that was deleted", portableFile(1, {fileShare("Delta")}),
         [](ImportPreview& p) {
             // A random identifier stands for a group deleted between the review and the import.
             // The import must stop instead of quietly dropping the destination.
             p.rows[0].destinationOverride = ImportDestinationSet{D::existingGroup(Uuid::random())};
         },
         "An import destination group no longer exists. Review the destinations before "
         "importing."},
    };
    for (const Case& c : cases) {
        ImportPreview preview = previewOf(c.file);
        c.edit(preview);
        EXPECT_EQ(errorOf([&] { applyImport(repository, preview); }), c.message) << c.what;
        expectUntouched(c.what);
        // The file store in this fixture does not write to the log, so these are keychain calls
        // only. Asking whether a password exists reads no secret and changes nothing, which is why
        // it alone is tolerated.
        for (const std::string& call : log->entries()) {
            EXPECT_TRUE(call.starts_with("hasPassword")) << c.what << ": " << call;
        }
    }
}

TEST_F(ImportApplyTest, NothingToDoLeavesEverythingAlone) {
    // Every row skipped, even with the file's groups on and an empty group in the file.
    ImportPreview preview = previewOf(portableFile(
        1, {fileShare("Alpha")}, {fileGroup("New", {}), fileGroup("Alpha Group", {"Alpha"})}));
    // The preview skips a conflicting share by default, and the rest of this part depends on that.
    // Were the row anything else, the checks below would test a real import.
    ASSERT_TRUE(preview.rows[0].action.isSkip());
    EXPECT_EQ(applyImport(repository, preview), onDisk());
    EXPECT_EQ(bytesOnDisk(), before);
    // A skipped share must not even cause a question to the keychain.
    EXPECT_TRUE(log->entries().empty());

    // No shares and no groups.
    preview = previewOf(portableFile(2, {}));
    EXPECT_EQ(applyImport(repository, preview), onDisk());
    EXPECT_EQ(bytesOnDisk(), before);

    // No shares, groups, but the file's groups off.
    preview = previewOf(portableFile(2, {}, {fileGroup("New", {})}));
    // Without this switch the group "New" would be created, as the next test shows for a file that
    // holds only groups.
    preview.preserveGroups = false;
    applyImport(repository, preview);
    EXPECT_EQ(bytesOnDisk(), before);
}

// The second group is "TEAM" in full-width letters with a trailing space. It has to be recognised
// as the library's Team, so only Trips is new and the count goes from 2 to 3.
TEST_F(ImportApplyTest, AFileOfGroupsAloneCreatesTheGroupsTheLibraryLacks) {
    const ImportPreview preview =
        previewOf(portableFile(1, {}, {fileGroup("Trips", {}), fileGroup("ＴＥＡＭ ", {})}));
    const LibraryDocument result = applyImport(repository, preview);
    EXPECT_EQ(result, onDisk());
    ASSERT_EQ(result.groups.size(), 3u);
    // Existing groups keep their places, members and spelling; a new group is appended after them.
    EXPECT_EQ(result.groups[0], team);
    EXPECT_EQ(result.groups[1], other);
    EXPECT_EQ(result.groups[2].name, "Trips");
    EXPECT_TRUE(result.groups[2].memberIDs.empty());
    EXPECT_TRUE(log->entries().empty());
}

// For each kind of replacement this pins the exact keychain calls and their order as well as the
// final password. The order matters because the old password must be read before it is overwritten
// or removed; otherwise a later failure could not restore it.
TEST_F(ImportApplyTest, PasswordsOfReplacementsAndAdditions) {
    struct Case {
        const char* what;
        Json incoming;  // replaces Alpha
        std::optional<SavedPasswordReuseApproval> approval;
        Entries calls;                        // with "A" standing for Alpha's identifier
        std::optional<std::string> password;  // Alpha's afterwards
    };
    // The approval in the last case says NAS, ANN, "other-nas." and BOB while the shares say nas,
    // ann, other-nas and bob. It still applies, so accounts are compared without regard to case or
    // a server's trailing dot. The existing password then stays in place and is never read, only
    // asked about.
    const Case cases[] = {
        {"a guest share deletes the password",
         fileShare("Alpha", "nas", "guest", {{"connectAs", "guest"}, {"password", "ignored"}}),
         {},
         {"password A", "remove A"},
         std::nullopt},
        {"the same account in other spelling keeps it",
         fileShare("Alpha", "NAS", "ANN"),
         {},
         {},
         "pw-Alpha"},
        {"a new password is written after the snapshot",
         fileShare("Alpha", "other-nas", "bob", {{"password", "pw-new"}}),
         {},
         {"password A", "save A"},
         "pw-new"},
        {"an approved reuse keeps it untouched",
         fileShare("Alpha", "other-nas", "bob"),
         SavedPasswordReuseApproval{alpha.id, "NAS", "ANN", "other-nas.", "BOB"},
         {"hasPassword A"},
         "pw-Alpha"},
    };
    for (const Case& c : cases) {
        // Undoes the previous case, which may have removed or replaced Alpha's password and has
        // rewritten the file.
        SetUp();
        ImportPreview preview = previewOf(portableFile(1, {c.incoming}));
        preview.rows[0].action = ImportAction::replace(alpha.id);
        preview.rows[0].reuseApproval = c.approval;
        const LibraryDocument result = applyImport(repository, preview);
        EXPECT_EQ(result, onDisk()) << c.what;
        // A replacement keeps the identifier and the position of the share it replaces. The
        // password is stored under that identifier, so a new one would orphan it.
        EXPECT_EQ(result.shares.at(0).id, alpha.id) << c.what;
        Entries expected;
        // The loop variable is a copy because the case is const. Its last character, the
        // placeholder, is swapped for the real identifier: "save A" becomes "save " followed by
        // Alpha's identifier text.
        for (std::string call : c.calls) {
            expected.push_back(call.replace(call.size() - 1, 1, alpha.id.text()));
        }
        EXPECT_EQ(log->entries(), expected) << c.what;
        const auto saved = keychain->passwords.find(alpha.id);
        EXPECT_EQ(saved == keychain->passwords.end() ? std::nullopt
                                                     : std::optional<std::string>(saved->second),
                  c.password)
            << c.what;
        // Beta is in no file of this test, so its password must come through each case unchanged.
        EXPECT_EQ(keychain->passwords.at(beta.id), "pw-Beta");
    }

    // A guest share replaced by a guest share touches no password; without a saved password
    // no approval is needed.
    SetUp();
    // Alpha moves to another server below without an approval. That is allowed only because there
    // is no saved password left to reuse, which the import finds out through the single
    // hasPassword call.
    keychain->passwords.erase(alpha.id);
    ImportPreview preview =
        previewOf(portableFile(1, {fileShare("Guest", "nas", "guest", {{"connectAs", "guest"}}),
                                   fileShare("Alpha", "other")}));
    preview.rows[0].action = ImportAction::replace(guest.id);
    preview.rows[1].action = ImportAction::replace(alpha.id);
    applyImport(repository, preview);
    EXPECT_EQ(log->entries(), Entries{entry("hasPassword", alpha.id)});
    EXPECT_EQ(onDisk().shares.at(0).server, "other");
}

TEST_F(ImportApplyTest, ReplacedAndAddedSharesTakeTheirFieldsByTheRules) {
    alpha.finderName = "Alpha Disk";
    alpha.autoReconnect = true;
    alpha.mountAtPath = "/Users/ann/Alpha";
    team.memberIDs = {alpha.id, beta.id};
    FileLibraryStore(path).write(
        LibraryDocumentCodec::encode(LibraryDocument({alpha, beta, guest}, {team, other})));

    // The expected values show which fields a file format can speak for. The Finder name survives
    // versions 1 and 2 but is cleared by version 3. The saved mount path survives version 1, while
    // versions 2 and 3 clear it when the file gives none. Reconnection follows the file only if
    // useSettings is on and the file has a value; otherwise a replaced share keeps its own setting
    // and an added one gets false.
    struct Case {
        int version;
        bool useSettings;
        std::optional<bool> fileReconnect;
        bool replacedReconnect;
        bool addedReconnect;
        std::optional<std::string> replacedFinder;
        std::optional<std::string> replacedMountAt;
    };
    // Alpha starts with reconnection on. In the third case the file says false and settings are
    // used, so it turns off; in the last case the file also says false but settings are not used,
    // so it stays on.
    const Case cases[] = {
        {1, false, true, true, false, "Alpha Disk", "/Users/ann/Alpha"},
        {1, true, std::nullopt, true, false, "Alpha Disk", "/Users/ann/Alpha"},
        {2, true, false, false, false, "Alpha Disk", std::nullopt},
        {2, true, true, true, true, "Alpha Disk", std::nullopt},
        {3, false, false, true, false, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        Json extra = Json::object();
        // The key is left out when there is no value, so the case without one tests a missing
        // setting and not a null one.
        if (c.fileReconnect) extra["autoReconnect"] = *c.fileReconnect;
        ImportPreview preview =
            previewOf(portableFile(c.version, {fileShare("Alpha", "nas", "ann", extra),
                                               fileShare("Delta", "nas", "ann", extra)}));
        preview.useReconnectionSettings = c.useSettings;
        preview.rows[0].action = ImportAction::replace(alpha.id);
        const LibraryDocument result = applyImport(repository, preview);
        const std::string what = "version " + std::to_string(c.version);
        const Share& replaced = result.shares.at(0);
        EXPECT_EQ(replaced.autoReconnect, c.replacedReconnect) << what;
        EXPECT_EQ(replaced.finderName, c.replacedFinder) << what;
        EXPECT_EQ(replaced.mountAtPath, c.replacedMountAt) << what;
        const Share* added = shareNamed(result, "Delta");
        // Stops the test here, because the lines below dereference the pointer.
        ASSERT_NE(added, nullptr);
        EXPECT_EQ(added->autoReconnect, c.addedReconnect) << what;
        EXPECT_EQ(added->finderName, std::nullopt) << what;
        // Back to the starting library for the next case.
        FileLibraryStore(path).write(
            LibraryDocumentCodec::encode(LibraryDocument({alpha, beta, guest}, {team, other})));
    }
}

TEST_F(ImportApplyTest, SharesAndGroupsInTheirOrders) {
    // Alpha replaced (with a password), Delta added under another name (with a password),
    // Echo added; file groups "team" (Delta, Alpha) and "Trips" (Echo); Beta untouched.
    const std::string file =
        portableFile(1,
                     {fileShare("Alpha", "nas", "ann", {{"password", "pw-A2"}}),
                      fileShare("Delta", "nas", "ann", {{"password", "pw-D"}}), fileShare("Echo")},
                     {fileGroup("team", {"Delta", "ALPHA"}), fileGroup("Trips", {"Echo"}),
                      fileGroup("Unused", {})});
    // The third row is left as the preview made it: Echo conflicts with nothing, so it is already
    // an addition.
    ImportPreview preview = previewOf(file);
    preview.rows[0].action = ImportAction::replace(alpha.id);
    // Only the name in the library changes. The file's group still lists "Delta", so membership
    // has to be resolved through the file's name and not through the new one.
    preview.rows[1].action = ImportAction::add("Delta Renamed", "Delta");
    const LibraryDocument result = applyImport(repository, preview);
    EXPECT_EQ(result, onDisk());

    // Three saved shares plus two additions. Alpha is replaced in place, and the additions follow
    // at the end in row order.
    ASSERT_EQ(result.shares.size(), 5u);
    EXPECT_EQ(result.shares[0].id, alpha.id);
    EXPECT_EQ(result.shares[1], beta);
    EXPECT_EQ(result.shares[2], guest);
    EXPECT_EQ(result.shares[3].name, "Delta Renamed");
    EXPECT_EQ(result.shares[4].name, "Echo");
    // Identifiers of added shares are created during the import, so the test can only learn them
    // from the result.
    const Uuid delta = result.shares[3].id;
    const Uuid echo = result.shares[4].id;

    // The library's Team stands for the file's "team": Beta stays, Delta (by its file name)
    // and Alpha follow in the file's order, Alpha moving to the end. Empty file groups are
    // created with the file's groups on.
    ASSERT_EQ(result.groups.size(), 4u);
    EXPECT_EQ(result.groups[0].memberIDs, (std::vector<Uuid>{beta.id, delta, alpha.id}));
    EXPECT_EQ(result.groups[1], other);
    EXPECT_EQ(result.groups[2].name, "Trips");
    EXPECT_EQ(result.groups[2].memberIDs, std::vector<Uuid>{echo});
    EXPECT_EQ(result.groups[3].name, "Unused");

    // Alpha's old password is read before the new one is saved. Delta is new and has nothing to
    // preserve, so it gets a save without a read, and Echo brings no password and causes no call.
    EXPECT_EQ(log->entries(), (Entries{entry("password", alpha.id), entry("save", alpha.id),
                                       entry("save", delta)}));
    EXPECT_EQ(keychain->passwords.at(alpha.id), "pw-A2");
    EXPECT_EQ(keychain->passwords.at(delta), "pw-D");
}

TEST_F(ImportApplyTest, MembershipsOfAReplacedShare) {
    // Beta is in Team and Other; the file lists it in Team only.
    const std::string file = portableFile(1, {fileShare("Beta")}, {fileGroup("TEAM", {"Beta"})});
    // The last three fields are what is expected afterwards: the members of Team, the members of
    // Other, and the number of groups.
    struct Case {
        const char* what;
        bool preserveGroups;
        std::optional<ImportDestinationSet> override;
        std::vector<Uuid> team;
        std::vector<Uuid> other;
        std::size_t groups;
    };
    // With the file's groups on, Beta ends up in exactly the groups the file lists, so it leaves
    // Other. With them off it stays where it was. An override wins over both: naming only Other
    // takes Beta out of Team. In the last case "TEAM" resolves to the library's Team, so the count
    // stays at 2.
    const Case cases[] = {
        {"the file's groups decide", true, std::nullopt, {alpha.id, beta.id}, {}, 2},
        {"kept in place without them", false, std::nullopt, {alpha.id, beta.id}, {beta.id}, 2},
        {"an override decides",
         false,
         ImportDestinationSet{D::existingGroup(other.id)},
         {alpha.id},
         {beta.id},
         2},
        {"an override to a file group creates it",
         true,
         ImportDestinationSet{D::sourceGroup("TEAM")},
         {alpha.id, beta.id},
         {},
         2},
    };
    for (const Case& c : cases) {
        SetUp();
        ImportPreview preview = previewOf(file);
        preview.preserveGroups = c.preserveGroups;
        preview.rows[0].action = ImportAction::replace(beta.id);
        preview.rows[0].destinationOverride = c.override;
        const LibraryDocument result = applyImport(repository, preview);
        EXPECT_EQ(result.groups.size(), c.groups) << c.what;
        EXPECT_EQ(groupNamed(result, "Team")->memberIDs, c.team) << c.what;
        EXPECT_EQ(groupNamed(result, "Other")->memberIDs, c.other) << c.what;
    }
}

// Injects a failure at each stage: the check for a saved password, the snapshot of old passwords,
// the writes, and the restoring itself. The file has to be unchanged in each case, because it is
// written only after the passwords have succeeded.
TEST_F(ImportApplyTest, FailuresOfTheCheckAndTheCommitRestoreEverything) {
    const std::string file =
        portableFile(1, {fileShare("Alpha", "nas", "ann", {{"password", "new-A"}}),
                         fileShare("Beta", "other-nas", "ann", {{"password", "new-B"}}),
                         fileShare("Delta", "nas", "ann", {{"password", "new-D"}})});
    const auto replaceBoth = [&](ImportPreview& p) {
        p.rows[0].action = ImportAction::replace(alpha.id);
        p.rows[1].action = ImportAction::replace(beta.id);
    };
    struct Case {
        const char* what;
        std::function<void()> inject;
        std::function<void(ImportPreview&)> edit;
        std::string message;
    };
    const Case cases[] = {
        {"the saved-password question fails", [&] { keychain->failNext(Call::hasPassword); },
         [&](ImportPreview& p) {
             // The keychain is asked about a saved password only when a replacement changes the
             // account and brings no password of its own. Beta's new password is therefore
             // dropped, from the row and from the source alike, since a difference between the two
             // would be refused first as a preview that no longer matches.
             replaceBoth(p);
             p.rows[1].source.password.reset();
             p.source.shares[1].password.reset();
         },
         "Could not check the saved password. Import was not applied."},
        {"a snapshot read fails", [&] { keychain->failNext(Call::password, 1, 1); }, replaceBoth,
         "Could not read an existing password from the keyring. Import was not applied."},
        {"the second password write fails", [&] { keychain->failNext(Call::save, 1, 1); },
         replaceBoth, "Import failed. Any attempted keyring changes were restored."},
        {"the last write fails half way",
         [&] {
             // The failing save still stores its value although it reports an error. Restoring
             // must therefore also cover the write that failed, or Delta's password would be left
             // behind.
             keychain->failuresTakeEffect = true;
             keychain->failNext(Call::save, 1, 2);
         },
         replaceBoth, "Import failed. Any attempted keyring changes were restored."},
        {"a restore fails too", [&] { keychain->failNext(Call::save, 2, 1); }, replaceBoth,
         "Import failed and some keyring changes could not be restored. Review saved "
         "passwords before retrying."},
    };
    for (const Case& c : cases) {
        SetUp();
        // A case may end before its injected failures are used up, and SetUp does not clear them,
        // so they would strike in the next case.
        keychain->clearFailures();
        keychain->failuresTakeEffect = false;
        ImportPreview preview = previewOf(file);
        c.edit(preview);
        // Injected last, so that the failure hits applyImport and not the preparation.
        c.inject();
        EXPECT_EQ(errorOf([&] { applyImport(repository, preview); }), c.message) << c.what;
        EXPECT_EQ(bytesOnDisk(), before) << c.what;
        // When a restore fails the passwords cannot be expected to match, so for that case only
        // the file is compared. The conversion to std::string makes this a comparison of text
        // instead of pointers.
        if (std::string(c.what) != "a restore fails too") expectUntouched(c.what);
    }
}

// File and keychain share one log here, which makes the order between them visible. Saving the
// file is the last step, so its failure forces every password change made before it to be undone.
TEST(ImportApplyFileTest, AFailedFileWriteRestoresReplacedAndRemovesAddedPasswords) {
    auto log = std::make_shared<CallLog>();
    auto keychain = std::make_shared<InMemoryCredentialStore>(log);
    auto file = std::make_shared<InMemoryLibraryFileStore>(log);
    LibraryRepository repository("/nowhere/library.json", keychain, file);
    const Share alpha = savedShare("Alpha");
    file->contents = LibraryDocumentCodec::encode(LibraryDocument({alpha}, {}));
    keychain->passwords[alpha.id] = "pw-Alpha";
    const std::string before = *file->contents;

    // Alpha's row is turned into a replacement below, while Delta keeps its default of being
    // added. That covers both kinds of undoing: putting an old password back and removing one that
    // did not exist before.
    ImportPreview preview = PortableLibrary::preview(
        portableFile(1, {fileShare("Alpha", "nas", "ann", {{"password", "new-A"}}),
                         fileShare("Delta", "nas", "ann", {{"password", "new-D"}})}),
        repository.load());
    preview.rows[0].action = ImportAction::replace(alpha.id);
    file->failNextWrite();
    // Drops the read made by the load above, so the first entry is the read applyImport makes for
    // itself.
    log->clear();
    EXPECT_EQ(errorOf([&] { applyImport(repository, preview); }),
              "Import failed. Any attempted keyring changes were restored.");
    EXPECT_EQ(*file->contents, before);
    EXPECT_EQ(keychain->passwords, (std::map<Uuid, std::string>{{alpha.id, "pw-Alpha"}}));
    const Entries calls = log->entries();
    // The entries are read by index below, so a different count has to end the test here.
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[0], "read");
    EXPECT_EQ(calls[1], InMemoryCredentialStore::entry("password", alpha.id));
    EXPECT_EQ(calls[2], InMemoryCredentialStore::entry("save", alpha.id));
    EXPECT_TRUE(calls[3].starts_with("save "));
    EXPECT_EQ(calls[4], "write failed");
    // Delta's identifier never reaches a result because the import fails, so it is taken from its
    // own save entry: skipping the 5 characters of "save " leaves the identifier. The undoing runs
    // backwards, Delta first and then Alpha.
    EXPECT_EQ(calls[5], "remove " + calls[3].substr(5));
    EXPECT_EQ(calls[6], InMemoryCredentialStore::entry("save", alpha.id));
}

}  // namespace
}  // namespace drivlet
