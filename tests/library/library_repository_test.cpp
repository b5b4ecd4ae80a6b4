#include "library/library_repository.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/text.hpp"
#include "library/file_library_store.hpp"
#include "library/keychain_credential_store.hpp"
#include "library/library_document_codec.hpp"
#include "library/pondrix_error.hpp"
#include "platform/keychain/keychain_in_memory.hpp"
#include "support/in_memory_credential_store.hpp"
#include "support/in_memory_library_file_store.hpp"
#include "support/processes_at_once.hpp"
#include "support/temporary_folder.hpp"
#include "transfer/portable_library.hpp"
#include "transfer/share_export.hpp"

namespace drivlet {
namespace {

using testing::CallLog;
using testing::InjectedFailure;
using testing::InMemoryCredentialStore;
using testing::InMemoryLibraryFileStore;
using Call = InMemoryCredentialStore::Call;

Share makeRepositoryShare(const std::string& name, const std::string& server = "nas",
                          const std::string& user = "ann",
                          ShareConnectAs mode = ShareConnectAs::registeredUser) {
    return Share(Uuid::random(), name, server, name, user, name, true, std::nullopt, std::nullopt,
                 mode);
}

// The sentence of whatever the body throws.
std::string repositoryErrorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const Error& error) {
        return error.description();
    }
    return "(no error)";
}

class LibraryRepositoryTest : public ::testing::Test {
  protected:
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    std::shared_ptr<InMemoryCredentialStore> keychain =
        std::make_shared<InMemoryCredentialStore>(log);
    std::shared_ptr<InMemoryLibraryFileStore> file =
        std::make_shared<InMemoryLibraryFileStore>(log);
    LibraryRepository repository{"/nowhere/library.json", keychain, file};

    Share a = makeRepositoryShare("Alpha");
    Share b = makeRepositoryShare("Beta");
    Share guest = makeRepositoryShare("Guest", "nas", "guest", ShareConnectAs::guest);
    ShareGroup team{Uuid::random(), "Team", {}};

    void seed(std::vector<Share> shares, std::vector<ShareGroup> groups = {}) {
        file->contents = LibraryDocumentCodec::encode(LibraryDocument(shares, groups));
        for (const Share& share : shares) {
            if (share.connectAs == ShareConnectAs::registeredUser) {
                keychain->passwords[share.id] = "pw-" + share.name;
            }
        }
        log->clear();
    }
    LibraryDocument onDisk() const { return LibraryDocumentCodec::decode(*file->contents); }
    static std::string entry(std::string_view call, const Uuid& id) {
        return InMemoryCredentialStore::entry(call, id);
    }
};

TEST_F(LibraryRepositoryTest, LoadWithoutFileIsEmptyAndWritesNothing) {
    const LibraryDocument document = repository.load();
    EXPECT_EQ(document.version, 4);
    EXPECT_TRUE(document.shares.empty());
    EXPECT_TRUE(document.groups.empty());
    EXPECT_FALSE(file->contents.has_value());
}

TEST_F(LibraryRepositoryTest, LoadRefusesAnInvalidLibraryAndLeavesItAlone) {
    Share twin = makeRepositoryShare("alpha");
    twin.mountFolderName = "other";
    file->contents = LibraryDocumentCodec::encode(LibraryDocument({a, b}, {}));
    const std::string before = *file->contents;
    // Same name key as "Alpha": the file cannot be produced by the repository itself.
    auto bytes = json::parse(before);
    bytes["shares"].push_back(twin.toJson());
    file->contents = json::dump(bytes, true);
    EXPECT_EQ(repositoryErrorOf([&] { repository.load(); }), "Duplicate share name.");
    EXPECT_EQ(file->writes, 0);
}

// A library the codec cannot read is named by its path, with what is wrong inside it, and is
// left as it is.
TEST_F(LibraryRepositoryTest, AnUnreadableLibraryIsNamedByItsPath) {
    const struct {
        const char* name;
        std::string bytes;
        const char* inside;
    } cases[] = {
        {"no version", R"({"shares":[],"groups":[]})",
         "The data couldn't be read because the value at version is missing."},
        {"not JSON", "{\"version\": 4,",
         "The data couldn't be read because it isn't in the correct format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        file->contents = c.bytes;
        const std::string error = repositoryErrorOf([&] { repository.load(); });
        EXPECT_EQ(error.rfind("The library file /nowhere/library.json could not be read. ", 0), 0u)
            << error;
        EXPECT_NE(error.find(c.inside), std::string::npos) << error;
        EXPECT_EQ(file->contents, c.bytes);
        EXPECT_EQ(file->writes, 0);
    }
}

TEST_F(LibraryRepositoryTest, PasswordRulesComeFirst) {
    seed({a});
    Share moved = a;
    moved.server = "other-nas";
    Share guestWithPassword = guest;
    struct Case {
        std::function<void()> body;
        std::string message;
    };
    const Case cases[] = {
        {[&] { repository.saveShare(guest, SecretString("x"), {}, {}); },
         "Guest shares do not use a password."},
        {[&] { repository.saveShare(b, SecretString(""), {}, {}); },
         "A new share needs a password."},
        {[&] { repository.saveShare(b, std::nullopt, {}, {}); }, "A new share needs a password."},
        {[&] { repository.saveShare(moved, std::nullopt, {}, {}); },
         "Enter a new password after changing the server or account."},
        {[&] { repository.saveShare(a, std::nullopt, std::set<Uuid>{Uuid::random()}, {}); },
         "A selected group no longer exists."},
        {[&] { repository.saveShare(a, std::nullopt, {}, std::string(" \n")); },
         "Group name is required and cannot contain control characters."},
        {[&] { repository.saveShare(a, std::nullopt, {}, std::string("Te\x01am")); },
         "Group name is required and cannot contain control characters."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(repositoryErrorOf(c.body), c.message);
        EXPECT_EQ(file->writes, 0);
        EXPECT_EQ(log->entries(), std::vector<std::string>{"read"}) << c.message;
        log->clear();
    }
}

TEST_F(LibraryRepositoryTest, NewShareSavesPasswordBeforeTheFile) {
    const LibraryDocument document = repository.saveShare(a, SecretString("secret"), {}, {});
    EXPECT_EQ(document.shares, std::vector<Share>{a});
    EXPECT_EQ(onDisk(), document);
    EXPECT_EQ(keychain->passwords[a.id], "secret");
    EXPECT_EQ(keychain->labels[a.id], "Drivlet: Alpha (ann on nas)");
    EXPECT_EQ(log->entries(), (std::vector<std::string>{"read", entry("save", a.id), "write"}));

    // A new password for a renamed share renames its item too.
    Share renamed = a;
    renamed.name = "Alpha renamed";
    renamed.server = "files.local";
    repository.saveShare(renamed, SecretString("secret 2"), {}, {});
    EXPECT_EQ(keychain->labels[a.id], "Drivlet: Alpha renamed (ann on files.local)");
}

TEST_F(LibraryRepositoryTest, UnchangedScopeWithoutPasswordLeavesTheKeychainAlone) {
    seed({a});
    Share renamed = a;
    renamed.name = "Alpha renamed";
    renamed.server = "NAS";  // the same server ignoring case
    renamed.username = "ANN";
    repository.saveShare(renamed, std::nullopt, {}, {});
    EXPECT_EQ(onDisk().shares.at(0).name, "Alpha renamed");
    EXPECT_EQ(keychain->passwords[a.id], "pw-Alpha");
    EXPECT_EQ(log->entries(), (std::vector<std::string>{"read", "write"}));
}

TEST_F(LibraryRepositoryTest, GuestConversionDeletesThePasswordAndRestoresItOnWriteFailure) {
    seed({a});
    Share converted = a;
    converted.connectAs = ShareConnectAs::guest;

    file->failNextWrite();
    EXPECT_EQ(repositoryErrorOf([&] { repository.saveShare(converted, std::nullopt, {}, {}); }),
              "Share was not saved. Any attempted keyring change was restored.");
    EXPECT_EQ(keychain->passwords[a.id], "pw-Alpha");
    EXPECT_EQ(onDisk().shares.at(0).connectAs, ShareConnectAs::registeredUser);
    EXPECT_EQ(log->entries(),
              (std::vector<std::string>{"read", entry("password", a.id), entry("remove", a.id),
                                        "write failed", entry("save", a.id)}));

    repository.saveShare(converted, std::nullopt, {}, {});
    EXPECT_FALSE(keychain->passwords.contains(a.id));
    EXPECT_EQ(onDisk().shares.at(0).connectAs, ShareConnectAs::guest);
}

TEST_F(LibraryRepositoryTest, GuestConversionKeychainFailureWritesNothingAndRestoresNothing) {
    seed({a});
    Share converted = a;
    converted.connectAs = ShareConnectAs::guest;
    for (Call failing : {Call::password, Call::remove}) {
        keychain->failNext(failing);
        EXPECT_EQ(repositoryErrorOf([&] { repository.saveShare(converted, std::nullopt, {}, {}); }),
                  "Could not remove the saved password from the keyring. Share was not saved.");
        EXPECT_EQ(file->writes, 0);
        for (const std::string& line : log->entries()) EXPECT_FALSE(line.starts_with("save"));
        log->clear();
    }
}

TEST_F(LibraryRepositoryTest, PersistFailureOfAGuestShareWithoutKeychainChangeIsPassedOn) {
    file->failNextWrite();
    EXPECT_EQ(repositoryErrorOf([&] { repository.saveShare(guest, std::nullopt, {}, {}); }),
              "Injected file write failure.");
    EXPECT_EQ(log->entries(), (std::vector<std::string>{"read", "write failed"}));
}

TEST_F(LibraryRepositoryTest, PasswordChangeIsRestoredWhenSaveOrWriteFails) {
    struct Case {
        bool existing;
        std::function<void()> script;
        std::string message;
        std::optional<std::string> passwordAfter;
    };
    const Case cases[] = {
        // New share, the password set fails: the item is deleted again.
        {false, [&] { keychain->failNext(Call::save); },
         "Share was not saved. Any attempted keyring change was restored.", std::nullopt},
        // New share, the file write fails: the new password is deleted again.
        {false, [&] { file->failNextWrite(); },
         "Share was not saved. Any attempted keyring change was restored.", std::nullopt},
        // Existing share, the file write fails: the old password is set again.
        {true, [&] { file->failNextWrite(); },
         "Share was not saved. Any attempted keyring change was restored.", "pw-Alpha"},
        // ... and setting it again fails too.
        {true,
         [&] {
             file->failNextWrite();
             keychain->failNext(Call::save, 1, 1);
         },
         "Library save failed and the keyring change could not be restored. Review the saved "
         "password before retrying.",
         "new"},
        // Existing share, its password cannot be read.
        {true, [&] { keychain->failNext(Call::password); },
         "Could not read the existing password from the keyring. Share was not saved.", "pw-Alpha"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        keychain->passwords.clear();
        keychain->clearFailures();
        keychain->failuresTakeEffect = false;
        file->contents.reset();
        if (c.existing) seed({a});
        const std::optional<std::string> fileBefore = file->contents;
        c.script();
        EXPECT_EQ(repositoryErrorOf([&] { repository.saveShare(a, SecretString("new"), {}, {}); }),
                  c.message);
        EXPECT_EQ(file->contents, fileBefore);
        const auto it = keychain->passwords.find(a.id);
        EXPECT_EQ(
            it == keychain->passwords.end() ? std::nullopt : std::optional<std::string>(it->second),
            c.passwordAfter);
    }
}

TEST_F(LibraryRepositoryTest, GroupMembershipFollowsGroupIDs) {
    ShareGroup other{Uuid::random(), "Other", {}};
    team.memberIDs = {b.id, a.id};
    other.memberIDs = {a.id};
    seed({a, b}, {team, other});

    // Absent: memberships stay.
    LibraryDocument document = repository.saveShare(a, std::nullopt, std::nullopt, {});
    EXPECT_EQ(document.groups[0].memberIDs, (std::vector<Uuid>{b.id, a.id}));
    EXPECT_EQ(document.groups[1].memberIDs, (std::vector<Uuid>{a.id}));

    // Only "Other": removed from Team (others keep order), kept in Other.
    document = repository.saveShare(a, std::nullopt, std::set<Uuid>{other.id}, {});
    EXPECT_EQ(document.groups[0].memberIDs, (std::vector<Uuid>{b.id}));
    EXPECT_EQ(document.groups[1].memberIDs, (std::vector<Uuid>{a.id}));

    // Empty set: out of every group; the empty group stays.
    document = repository.saveShare(a, std::nullopt, std::set<Uuid>{}, {});
    EXPECT_EQ(document.groups.size(), 2u);
    EXPECT_TRUE(document.groups[1].memberIDs.empty());

    // Team again: appended at the end.
    document = repository.saveShare(a, std::nullopt, std::set<Uuid>{team.id}, {});
    EXPECT_EQ(document.groups[0].memberIDs, (std::vector<Uuid>{b.id, a.id}));
    EXPECT_EQ(onDisk(), document);
}

TEST_F(LibraryRepositoryTest, NewGroupNameIsStoredAsTypedAndClashesByNameKey) {
    seed({a, b});
    LibraryDocument document =
        repository.saveShare(a, std::nullopt, std::set<Uuid>{}, std::string("  Media "));
    ASSERT_EQ(document.groups.size(), 1u);
    EXPECT_EQ(document.groups[0].name, "  Media ");
    EXPECT_EQ(document.groups[0].memberIDs, std::vector<Uuid>{a.id});

    for (const char* clash : {"media", "MEDIA ", "Ｍｅｄｉａ"}) {
        EXPECT_EQ(repositoryErrorOf(
                      [&] { repository.saveShare(b, std::nullopt, {}, std::string(clash)); }),
                  "A group with this name already exists.")
            << clash;
    }
}

TEST_F(LibraryRepositoryTest, SaveGroupRules) {
    ShareGroup other{Uuid::random(), "Other", {a.id}};
    seed({a, b}, {team, other});
    struct Case {
        ShareGroup group;
        std::string message;
    };
    const Case cases[] = {
        {{team.id, "\t", {}}, "Group name is required and cannot contain control characters."},
        {{team.id, " other", {}}, "A group with this name already exists."},
        {{team.id, "Team", {a.id, a.id}}, "Group members must be unique saved shares."},
        {{team.id, "Team", {Uuid::random()}}, "Group members must be unique saved shares."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(repositoryErrorOf([&] { repository.saveGroup(c.group); }), c.message);
    EXPECT_EQ(file->writes, 0);

    // Renaming in place keeps the index; a new group goes to the end.
    LibraryDocument document = repository.saveGroup({team.id, "team", {b.id, a.id}});
    EXPECT_EQ(document.groups[0].name, "team");
    EXPECT_EQ(document.groups[0].memberIDs, (std::vector<Uuid>{b.id, a.id}));
    const ShareGroup added{Uuid::random(), "Added", {}};
    document = repository.saveGroup(added);
    EXPECT_EQ(document.groups.back(), added);
    EXPECT_EQ(onDisk(), document);
    for (const std::string& line : log->entries()) {
        EXPECT_TRUE(line == "read" || line == "write") << line;  // no Keychain call
    }
}

TEST_F(LibraryRepositoryTest, AddShareToGroup) {
    team.memberIDs = {a.id};
    seed({a, b}, {team});
    EXPECT_EQ(repositoryErrorOf([&] { repository.addShareToGroup(Uuid::random(), team.id); }),
              "Share no longer exists.");
    EXPECT_EQ(repositoryErrorOf([&] { repository.addShareToGroup(a.id, Uuid::random()); }),
              "Group no longer exists.");
    EXPECT_EQ(repository.addShareToGroup(a.id, team.id).groups[0].memberIDs,
              std::vector<Uuid>{a.id});
    EXPECT_EQ(file->writes, 0);
    EXPECT_EQ(repository.addShareToGroup(b.id, team.id).groups[0].memberIDs,
              (std::vector<Uuid>{a.id, b.id}));
    EXPECT_EQ(file->writes, 1);
}

TEST_F(LibraryRepositoryTest, DeleteShareRemovesPasswordAndMemberships) {
    team.memberIDs = {a.id, b.id};
    seed({a, b}, {team});
    EXPECT_EQ(repositoryErrorOf([&] { repository.deleteShare(Uuid::random()); }),
              "Share no longer exists.");
    log->clear();

    const LibraryDocument document = repository.deleteShare(a.id);
    EXPECT_EQ(document.shares, std::vector<Share>{b});
    EXPECT_EQ(document.groups[0].memberIDs, std::vector<Uuid>{b.id});
    EXPECT_FALSE(keychain->passwords.contains(a.id));
    EXPECT_EQ(log->entries(), (std::vector<std::string>{"read", entry("password", a.id),
                                                        entry("remove", a.id), "write"}));
}

TEST_F(LibraryRepositoryTest, DeleteShareRestoresThePasswordWhenTheWriteFails) {
    seed({a, b});
    file->failNextWrite();
    EXPECT_EQ(repositoryErrorOf([&] { repository.deleteShare(a.id); }),
              "Injected file write failure.");
    EXPECT_EQ(keychain->passwords[a.id], "pw-Alpha");
    EXPECT_EQ(onDisk().shares.size(), 2u);

    file->failNextWrite();
    keychain->failNext(Call::save);
    EXPECT_EQ(repositoryErrorOf([&] { repository.deleteShare(a.id); }),
              "Library save failed and the keyring change could not be restored. Review the "
              "saved password before retrying.");

    keychain->failNext(Call::password);
    EXPECT_EQ(repositoryErrorOf([&] { repository.deleteShare(b.id); }),
              "Injected Keychain failure.");
    EXPECT_EQ(keychain->passwords[b.id], "pw-Beta");
}

TEST_F(LibraryRepositoryTest, DeleteGroupKeepsItsShares) {
    team.memberIDs = {a.id};
    seed({a}, {team});
    EXPECT_EQ(repositoryErrorOf([&] { repository.deleteGroup(Uuid::random()); }),
              "Group no longer exists.");
    const LibraryDocument document = repository.deleteGroup(team.id);
    EXPECT_TRUE(document.groups.empty());
    EXPECT_EQ(document.shares, std::vector<Share>{a});
}

TEST_F(LibraryRepositoryTest, PasswordIDsAskEveryShareAndFailAsAWhole) {
    seed({a, guest, b});
    keychain->passwords.erase(b.id);
    EXPECT_EQ(repository.passwordIDs(), std::set<Uuid>{a.id});
    EXPECT_EQ(log->entries(), (std::vector<std::string>{"read", entry("hasPassword", a.id),
                                                        entry("hasPassword", guest.id),
                                                        entry("hasPassword", b.id)}));
    keychain->failNext(Call::hasPassword, 1, 1);
    EXPECT_EQ(repositoryErrorOf([&] { repository.passwordIDs(); }), "Injected Keychain failure.");
}

// A look at the keyring taken ahead of the query's turn answers it alone, unless a change that
// may touch passwords ran while it was taken or began after: then the turn looks again and sees
// the password that change saved.
TEST_F(LibraryRepositoryTest, PasswordIDsFromAnEarlierListingAskAgainAfterAChangeMeanwhile) {
    enum class Meanwhile { nothing, changeBegunAfter, changeRunningDuring };
    for (const Meanwhile meanwhile :
         {Meanwhile::nothing, Meanwhile::changeBegunAfter, Meanwhile::changeRunningDuring}) {
        SCOPED_TRACE(static_cast<int>(meanwhile));
        auto store = std::make_shared<InMemoryCredentialStore>(log);
        store->lists = true;
        LibraryRepository subject{"/nowhere/library.json", store, file};
        const Share older = makeRepositoryShare("Older");
        const Share added = makeRepositoryShare("Added");
        file->contents = LibraryDocumentCodec::encode(LibraryDocument({older}, {}));
        store->passwords[older.id] = "pw";
        const auto save = [&] { subject.saveShare(added, SecretString("new"), {}, {}); };

        std::set<Uuid> answer;
        if (meanwhile == Meanwhile::nothing) {
            answer = subject.passwordIDs(subject.listSavedPasswords());
        } else if (meanwhile == Meanwhile::changeBegunAfter) {
            store->afterLook = save;
            answer = subject.passwordIDs(subject.listSavedPasswords());
        } else {
            // The save begins, the look is taken while it runs, then the save ends.
            LibraryRepository::SavedPasswordListing listing;
            store->beforeSave = [&] { listing = subject.listSavedPasswords(); };
            save();
            answer = subject.passwordIDs(listing);
        }
        store->afterLook = nullptr;
        store->beforeSave = nullptr;
        const std::vector<std::string> entries = log->entries();
        const auto looks = std::count(entries.begin(), entries.end(), "savedAccounts");
        if (meanwhile == Meanwhile::nothing) {
            EXPECT_EQ(answer, std::set<Uuid>{older.id});
            EXPECT_EQ(looks, 1);
        } else {
            EXPECT_EQ(answer, (std::set<Uuid>{older.id, added.id}));
            EXPECT_EQ(looks, 2);
        }
        log->clear();
    }
}

// Over the Keychain store, the start's question costs one listing however many shares there
// are, and the answer is the one hasPassword gives share by share.
TEST(LibraryRepositoryKeychainTest, PasswordIDsOfAThousandSharesTakeOneKeychainCall) {
    auto keychain = std::make_shared<platform::InMemoryKeychain>();
    auto credentials = std::make_shared<KeychainCredentialStore>(
        std::string(applicationKeychainService), KeychainCredentialStore::Policy::modern,
        std::make_shared<SystemKeychainItemClient>(keychain), keychain);
    auto file = std::make_shared<InMemoryLibraryFileStore>(std::make_shared<CallLog>());
    std::vector<Share> shares;
    std::set<Uuid> expected;
    for (int i = 0; i < 1000; ++i) {
        shares.push_back(makeRepositoryShare("Share " + std::to_string(i)));
        const Share& share = shares.back();
        if (i % 3 != 2) {
            keychain->insert({std::string(applicationKeychainService), share.id.text(), i % 3 == 0,
                              SecretString("pw"), ""});
            expected.insert(share.id);
        }
    }
    file->contents = LibraryDocumentCodec::encode(LibraryDocument(shares, {}));
    LibraryRepository repository{"/nowhere/library.json", credentials, file};
    keychain->clearCalls();
    EXPECT_EQ(repository.passwordIDs(), expected);
    EXPECT_EQ(keychain->calls().size(), 1u);

    keychain->scriptStatus(platform::KeychainOperation::listItems, platform::errSecNotAvailable);
    EXPECT_EQ(repositoryErrorOf([&] { repository.passwordIDs(); }),
              KeychainCredentialStore::errorMessage(platform::errSecNotAvailable));
}

TEST_F(LibraryRepositoryTest, ExportNarrowsGroupsAndReadsOnlyRegisteredPasswords) {
    Share c = makeRepositoryShare("Gamma");
    ShareGroup onlyC{Uuid::random(), "Only C", {c.id}};
    team.memberIDs = {b.id, c.id, a.id};
    seed({a, b, c, guest}, {team, onlyC});
    keychain->passwords.erase(b.id);
    keychain->passwords[a.id] = "";

    EXPECT_EQ(repositoryErrorOf([&] { exportShares(repository, {}, false); }),
              "Choose one or more saved shares to export.");
    EXPECT_EQ(repositoryErrorOf([&] {
                  exportShares(repository, {a.id, Uuid::random()}, false);
              }),
              "Choose one or more saved shares to export.");
    log->clear();

    const std::string bytes = exportShares(repository, {a.id, b.id, guest.id}, true);
    const PortableLibraryDocument exported = PortableLibraryDocument::fromJson(json::parse(bytes));
    ASSERT_EQ(exported.shares.size(), 3u);
    EXPECT_EQ(exported.shares[0].name, "Alpha");
    EXPECT_EQ(exported.shares[2].name, "Guest");
    for (const PortableShare& share : exported.shares) EXPECT_FALSE(share.password.has_value());
    ASSERT_EQ(exported.groups.size(), 1u);
    EXPECT_EQ(exported.groups[0].memberNames, (std::vector<std::string>{"Beta", "Alpha"}));
    EXPECT_EQ(log->entries(),
              (std::vector<std::string>{"read", entry("password", a.id), entry("password", b.id)}));

    keychain->passwords[a.id] = "alpha secret";
    const PortableLibraryDocument withPassword =
        PortableLibraryDocument::fromJson(json::parse(exportShares(repository, {a.id}, true)));
    EXPECT_EQ(withPassword.shares[0].password, SecretString("alpha secret"));

    keychain->failNext(Call::password);
    EXPECT_EQ(repositoryErrorOf([&] { exportShares(repository, {a.id}, true); }),
              "Could not read the selected passwords from the keyring. Export was not created.");
}

class CommitImportTest : public LibraryRepositoryTest {
  protected:
    void commit(const std::vector<Share>& shares,
                const std::vector<std::pair<Uuid, SecretString>>& writes,
                const std::vector<Uuid>& deletions, const std::set<Uuid>& existing) {
        repository.perform(
            [&] { repository.commitImport(4, shares, {}, writes, deletions, existing); });
    }
};

TEST_F(CommitImportTest, WritesPasswordsAndFile) {
    seed({a, b});
    commit({a, b, guest}, {{a.id, SecretString("new a")}}, {b.id}, {a.id, b.id});
    EXPECT_EQ(keychain->passwords[a.id], "new a");
    EXPECT_EQ(keychain->labels[a.id], "Drivlet: Alpha (ann on nas)");
    EXPECT_FALSE(keychain->passwords.contains(b.id));
    EXPECT_EQ(onDisk().shares.size(), 3u);
    EXPECT_EQ(log->entries(),
              (std::vector<std::string>{entry("password", a.id), entry("password", b.id),
                                        entry("remove", b.id), entry("save", a.id), "write"}));
}

TEST_F(CommitImportTest, RollsBackInReverseOrderAfterAFailedWrite) {
    seed({a, b});
    Share fresh = makeRepositoryShare("Fresh");
    file->failNextWrite();
    EXPECT_EQ(repositoryErrorOf([&] {
                  commit({a, b, fresh},
                         {{a.id, SecretString("new a")}, {fresh.id, SecretString("fresh")}}, {b.id},
                         {a.id, b.id});
              }),
              "Import failed. Any attempted keyring changes were restored.");
    EXPECT_EQ(keychain->passwords,
              (std::map<Uuid, std::string>{{a.id, "pw-Alpha"}, {b.id, "pw-Beta"}}));
    EXPECT_EQ(onDisk().shares.size(), 2u);
    EXPECT_EQ(log->entries(),
              (std::vector<std::string>{
                  entry("password", a.id), entry("password", b.id), entry("remove", b.id),
                  entry("save", a.id), entry("save", fresh.id), "write failed",
                  // undone from the last change to the first: writes before deletions
                  entry("remove", fresh.id), entry("save", a.id), entry("save", b.id)}));
}

TEST_F(CommitImportTest, HalfDoneCallIsUndoneAndFailedRestoresAreReported) {
    seed({a, b});
    keychain->failNext(Call::save, 1, 0);
    keychain->failuresTakeEffect = true;
    EXPECT_EQ(repositoryErrorOf([&] {
                  commit({a, b}, {{a.id, SecretString("new a")}}, {}, {a.id, b.id});
              }),
              "Import failed. Any attempted keyring changes were restored.");
    EXPECT_EQ(keychain->passwords[a.id], "pw-Alpha");

    keychain->failuresTakeEffect = false;
    file->failNextWrite();
    keychain->failNext(Call::save, 1, 2);  // both writes succeed, undoing the last one fails
    EXPECT_EQ(repositoryErrorOf([&] {
                  commit({a, b}, {{a.id, SecretString("new a")}, {b.id, SecretString("new b")}}, {},
                         {a.id, b.id});
              }),
              "Import failed and some keyring changes could not be restored. Review saved "
              "passwords before retrying.");
    // The rollback went on past the failed restore.
    EXPECT_EQ(keychain->passwords[a.id], "pw-Alpha");
}

TEST_F(CommitImportTest, SnapshotFailureChangesNothingAndCallsOutsideAnOperationAreRefused) {
    seed({a});
    keychain->failNext(Call::password);
    EXPECT_EQ(repositoryErrorOf([&] {
                  commit({a}, {{a.id, SecretString("x")}}, {}, {a.id});
              }),
              "Could not read an existing password from the keyring. Import was not applied.");
    EXPECT_EQ(keychain->passwords[a.id], "pw-Alpha");
    EXPECT_EQ(file->writes, 0);

    EXPECT_THROW(repository.commitImport(4, {a}, {}, {}, {}, {}), std::logic_error);
    EXPECT_THROW(repository.persist(4, {a}, {}), std::logic_error);
}

TEST_F(LibraryRepositoryTest, AStopRequestedBeforeTheOperationStartsCancelsIt) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(repository.saveShare(a, SecretString("x"), {}, {}, stop.get_token()),
                 CancellationError);
    EXPECT_TRUE(log->entries().empty());
}

// Whatever single call fails, a change either completes or leaves file and Keychain as they
// were.
TEST_F(LibraryRepositoryTest, FileAndKeychainStayInStepAfterEveryInjectedFailure) {
    Share converted = a;
    converted.connectAs = ShareConnectAs::guest;
    Share fresh = makeRepositoryShare("Fresh");
    const std::vector<std::pair<std::string, std::function<void()>>> operations = {
        {"save new", [&] { repository.saveShare(fresh, SecretString("f"), {}, {}); }},
        {"save new password", [&] { repository.saveShare(a, SecretString("n"), {}, {}); }},
        {"guest conversion", [&] { repository.saveShare(converted, std::nullopt, {}, {}); }},
        {"delete", [&] { repository.deleteShare(a.id); }},
        {"export",
         [&] {
             exportShares(repository, {a.id, b.id}, true);
         }},
        {"import",
         [&] {
             repository.perform([&] {
                 repository.commitImport(4, {a, b, fresh}, {},
                                         {{fresh.id, SecretString("f")}, {a.id, SecretString("n")}},
                                         {b.id}, {a.id, b.id});
             });
         }},
    };
    for (const auto& [name, operation] : operations) {
        for (int failure = 0; failure < 8; ++failure) {
            for (int skip = 0; skip < 3; ++skip) {
                SCOPED_TRACE(name + " failure " + std::to_string(failure) + " skip " +
                             std::to_string(skip));
                keychain->passwords.clear();
                keychain->clearFailures();
                file->failNextWrite(0);
                seed({a, b});
                const auto fileBefore = file->contents;
                const auto keychainBefore = keychain->passwords;
                keychain->failuresTakeEffect = failure >= 4;
                switch (failure % 4) {
                    case 0:
                        keychain->failNext(Call::password, 1, skip);
                        break;
                    case 1:
                        keychain->failNext(Call::save, 1, skip);
                        break;
                    case 2:
                        keychain->failNext(Call::remove, 1, skip);
                        break;
                    case 3:
                        file->failNextWrite(1, skip);
                        break;
                }
                try {
                    operation();
                } catch (const Error& error) {
                    // A restore call that fails as well is reported as such.
                    if (error.description().find("could not be restored") != std::string::npos) {
                        continue;
                    }
                    // A guest conversion whose delete failed half way is not restored.
                    if (name == "guest conversion" && failure == 6) continue;
                    EXPECT_EQ(file->contents, fileBefore);
                    EXPECT_EQ(keychain->passwords, keychainBefore);
                }
            }
        }
    }
}

// A failed change leaves the document the repository keeps as the file has it: the next load
// gives what is on disk, not what the failed operation had built.
TEST_F(LibraryRepositoryTest, AFailedChangeLeavesTheKeptDocumentAsTheFileHasIt) {
    team.memberIDs = {b.id};
    seed({a, b}, {team});
    const LibraryDocument before = onDisk();
    ASSERT_EQ(repository.load(), before);
    Share renamed = a;
    renamed.name = "Alpha 2";
    Share clashing = a;
    clashing.name = "Beta";
    const std::vector<std::pair<std::string, std::function<void()>>> failures = {
        {"share write fails",
         [&] {
             file->failNextWrite();
             repository.saveShare(renamed, std::nullopt, {}, {});
         }},
        {"group deletion write fails",
         [&] {
             file->failNextWrite();
             repository.deleteGroup(team.id);
         }},
        {"new group, then a clashing name",
         [&] { repository.saveShare(clashing, std::nullopt, {}, std::string("Other")); }},
        {"group member missing",
         [&] {
             repository.saveGroup(ShareGroup{team.id, "Team", {Uuid::random()}});
         }},
    };
    for (const auto& [name, failure] : failures) {
        SCOPED_TRACE(name);
        EXPECT_THROW(failure(), Error);
        EXPECT_EQ(onDisk(), before);
        EXPECT_EQ(repository.load(), before);
    }
}

// A file whose stamp stays the same whatever is written to it, as when writes fall within one
// tick of a coarse file-system clock.
class SameStampFile final : public InMemoryLibraryFileStore {
  public:
    std::optional<LibraryFileStamp> stamp() override { return fixed; }
    LibraryFileStamp fixed{1, 2, 3, 4, 5, false};
};

// A stamp vouches for the bytes the repository keeps only when it was settled as they were read.
// This file changes its bytes under an unchanged stamp: unsettled, the change is read and seen;
// settled (which a real file's stamp cannot stay through a write), the kept document is trusted
// and the file not read at all.
TEST(LibraryRepositoryStampTest, OnlyASettledStampVouchesForTheKeptDocument) {
    const Share alpha = makeRepositoryShare("Alpha");
    const Share omega = makeRepositoryShare("Omega");
    for (const bool settled : {false, true}) {
        SCOPED_TRACE(settled ? "settled" : "not settled");
        auto file = std::make_shared<SameStampFile>();
        file->fixed.settled = settled;
        LibraryRepository repository("/nowhere/library.json",
                                     std::make_shared<InMemoryCredentialStore>(), file);
        file->contents = LibraryDocumentCodec::encode(LibraryDocument({alpha}, {}));
        ASSERT_EQ(repository.load().shares.at(0).name, "Alpha");
        file->contents = LibraryDocumentCodec::encode(LibraryDocument({omega}, {}));
        const int reads = file->reads;
        EXPECT_EQ(repository.load().shares.at(0).name, settled ? "Alpha" : "Omega");
        EXPECT_EQ(file->reads, settled ? reads : reads + 1);
    }
}

// The repository over the real file store, whose reads of the file are counted.
class CountingLibraryStore final : public FileLibraryStore {
  public:
    using FileLibraryStore::FileLibraryStore;
    std::optional<std::string> read() override {
        ++reads;
        return FileLibraryStore::read();
    }
    int reads = 0;
};

// Sets the file's times a minute back, as for a library saved in an earlier session.
void ageLibraryFile(const std::string& path) {
    const timespec minuteAgo[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), minuteAgo, 0), 0);
}

class LibraryRepositoryKeptFileTest : public ::testing::Test {
  protected:
    testing::TemporaryFolder home;
    std::string path = home / "library.json";
    std::shared_ptr<CountingLibraryStore> store = std::make_shared<CountingLibraryStore>(path);
    std::shared_ptr<InMemoryCredentialStore> keychain = std::make_shared<InMemoryCredentialStore>();
    LibraryRepository repository{path, keychain, store};
    Share alpha = makeRepositoryShare("Alpha");

    LibraryRepositoryKeptFileTest() {
        keychain->passwords[alpha.id] = "pw";
        std::ofstream(path, std::ios::binary)
            << LibraryDocumentCodec::encode(LibraryDocument({alpha}, {}));
    }
};

// Start loads the library and then asks which shares have a password: one read of the file.
TEST_F(LibraryRepositoryKeptFileTest, StartReadsTheLibraryFileOnce) {
    ageLibraryFile(path);
    EXPECT_EQ(repository.load().shares.size(), 1u);
    EXPECT_EQ(repository.passwordIDs(), std::set<Uuid>{alpha.id});
    EXPECT_EQ(repository.load().shares.size(), 1u);
    EXPECT_EQ(store->reads, 1);
}

// Every way another program can change the file under the repository is seen by the next
// operation, also a rewrite of the same size in the same instant and one whose times were put
// back.
TEST_F(LibraryRepositoryKeptFileTest, ChangesMadeUnderTheRepositoryAreSeen) {
    Share omega = alpha;
    omega.name = "Omega";  // as long as "Alpha": the file keeps its size
    const std::string changed = LibraryDocumentCodec::encode(LibraryDocument({omega}, {}));
    const auto rewriteInPlace = [&] {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file << changed;
    };
    struct Case {
        std::string name;
        bool aged;  // the repository read a file saved in an earlier session
        std::function<void()> change;
        std::size_t shares;
    };
    const std::vector<Case> cases = {
        {"replaced", true,
         [&] {
             std::ofstream(home / "new.json", std::ios::binary) << changed;
             std::filesystem::rename(home / "new.json", path);
         },
         1},
        {"rewritten in place at once", false, rewriteInPlace, 1},
        {"rewritten in place, times put back", true,
         [&] {
             rewriteInPlace();
             ageLibraryFile(path);
         },
         1},
        {"removed", true, [&] { std::filesystem::remove(path); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            << LibraryDocumentCodec::encode(LibraryDocument({alpha}, {}));
        if (c.aged) ageLibraryFile(path);
        ASSERT_EQ(repository.load().shares.at(0).name, "Alpha");
        ASSERT_EQ(std::filesystem::file_size(path), changed.size());
        c.change();
        const LibraryDocument seen = repository.load();
        ASSERT_EQ(seen.shares.size(), c.shares);
        if (c.shares > 0) {
            EXPECT_EQ(seen.shares.at(0).name, "Omega");
        }
    }
}

// After its own write the repository reads the file again, but finds it unchanged: the save's
// result is what the next operation starts from, and what is on disk.
TEST_F(LibraryRepositoryKeptFileTest, AWrittenDocumentIsWhatTheNextOperationStartsFrom) {
    Share renamed = alpha;
    for (const std::string name : {"Beta", "Gamma", "Delta"}) {
        renamed.name = name;
        const LibraryDocument saved = repository.saveShare(renamed, std::nullopt, {}, {});
        EXPECT_EQ(repository.load(), saved);
        EXPECT_EQ(LibraryDocumentCodec::decode(*FileLibraryStore(path).read()), saved);
    }
}

// The repository over a real library folder: a version-2 file is migrated on load and upgraded,
// with its backup, on the first write.
TEST(LibraryRepositoryFileTest, FirstWriteUpgradesAVersion2FileAndKeepsItsBackup) {
    testing::TemporaryFolder home;
    const std::string folder = home / "Pondrix";
    const std::string path = folder + "/library.json";
    std::filesystem::create_directories(folder);
    const Share share = makeRepositoryShare("Media");
    json::Json old = json::parse(LibraryDocumentCodec::encode(LibraryDocument({share}, {})));
    old["version"] = 2;
    const std::string oldBytes = json::dump(old, true);
    std::ofstream(path, std::ios::binary) << oldBytes;
    ::chmod(path.c_str(), 0644);
    const auto modeOf = [](const std::string& file) {
        struct stat status {};
        EXPECT_EQ(::lstat(file.c_str(), &status), 0);
        return status.st_mode & 07777;
    };
    auto keychain = std::make_shared<InMemoryCredentialStore>();
    keychain->passwords[share.id] = "pw";
    LibraryRepository repository("file://" + path, keychain);

    EXPECT_EQ(repository.load().version, 4);
    Share renamed = share;
    renamed.name = "Media 2";
    repository.saveShare(renamed, std::nullopt, {}, {});

    const auto stored = FileLibraryStore(path).read();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(LibraryDocumentCodec::decode(*stored).shares.at(0).name, "Media 2");
    EXPECT_EQ(json::parse(*stored)["version"], 4);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(FileLibraryStore(path + ".v2-backup").read(), oldBytes);
    EXPECT_EQ(modeOf(path + ".v2-backup"), 0600u);
    EXPECT_EQ(keychain->passwords[share.id], "pw");

    // A symbolic link at the library path is refused, and nothing is written through it.
    std::filesystem::rename(path, home / "moved.json");
    std::filesystem::create_symlink(home / "moved.json", path);
    EXPECT_EQ(repositoryErrorOf([&] { repository.load(); }),
              "The library path is not a regular file.");
    EXPECT_EQ(repositoryErrorOf([&] { repository.saveShare(share, std::nullopt, {}, {}); }),
              "The library path is not a regular file.");
    EXPECT_TRUE(std::filesystem::is_symlink(path));
}

// Two processes saving into one library at once, as two copies of the application would: each
// save starts from the file as the other left it, so no acknowledged save is lost.
// The children are forked while this process has no other thread (no repository of its own
// runs yet), so that none of them can find a lock taken forever.
TEST(LibraryRepositoryProcessesTest, TwoProcessesSavingAtOnceLoseNoSave) {
    constexpr int perProcess = 60;
    testing::TemporaryFolder home;
    const std::string path = home / "library.json";
    std::ofstream(path, std::ios::binary)
        << LibraryDocumentCodec::encode(LibraryDocument({makeRepositoryShare("Alpha")}, {}));
    std::vector<std::function<int()>> bodies;
    for (const std::string prefix : {"First", "Second"}) {
        bodies.emplace_back([path, prefix] {
            LibraryRepository own(path, std::make_shared<InMemoryCredentialStore>(),
                                  std::make_shared<FileLibraryStore>(path));
            for (int i = 0; i < perProcess; ++i) {
                try {
                    own.saveShare(makeRepositoryShare(prefix + std::to_string(i), "nas", "guest",
                                                      ShareConnectAs::guest),
                                  std::nullopt, std::nullopt, std::nullopt);
                } catch (...) {
                    return 1;
                }
            }
            return 0;
        });
    }
    ASSERT_TRUE(testing::isSingleThreaded());
    for (const int status : testing::runAtOnce(bodies)) {
        EXPECT_TRUE(testing::exitedCleanly(status)) << "a save failed";
    }
    LibraryRepository repository(path, std::make_shared<InMemoryCredentialStore>(),
                                 std::make_shared<FileLibraryStore>(path));
    EXPECT_EQ(repository.load().shares.size(), 1u + 2 * perProcess);
}

// What a save killed mid-way leaves (a full copy of the library under a temporary name) is
// removed when the library is next loaded; nothing else in the folder is touched.
TEST_F(LibraryRepositoryKeptFileTest, StaleTemporariesOfTheLibraryAreRemovedAtLoad) {
    const std::string stale = home / (".pondrix-library-" + Uuid::random().text() + ".tmp");
    const std::string events =
        home / (".pondrix-connection-events-" + Uuid::random().text() + ".tmp");
    const std::string lowerCase =
        home / (".pondrix-library-" + text::lowercased(Uuid::random().text()) + ".tmp");
    for (const std::string& name : {stale, events, lowerCase}) {
        std::ofstream(name) << LibraryDocumentCodec::encode(LibraryDocument({alpha}, {}));
        testing::backdate(name);
    }
    EXPECT_EQ(repository.load().shares.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(events));
    EXPECT_TRUE(std::filesystem::exists(lowerCase));
}

}  // namespace
}  // namespace drivlet
