/*
 * Checks the rules that decide whether a share's mount place is free, already holds the share's
 * own mount or must be refused, and how failures are worded and sorted. Tests mostly walk a table
 * of cases: a rule runs inside policyOutcomeOf, which turns a thrown failure into a reason and
 * message to compare. Two fakes replace the system readers, so rows and read errors are plain
 * fields. Rows still pass through the real MountIdentity parser, so its matching of server, share
 * and account is tested along with the policy.
 */
#include "mount/smb_mount_policy.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/error.hpp"
#include "library/mount_identity.hpp"
#include "library/pondrix_error.hpp"

namespace drivlet {
namespace {

using PolicyReason = ConnectionEventReason;

// A mount table the test writes; either read may be made to fail.
class FakeMountTable final : public MountTableReading {
  public:
    // Both reads draw on this one list, so records and entries describe the same state. A test
    // that needs them to disagree calls the rule with its own two lists, as OccupantTable does.
    std::vector<MountTableEntry> rows;
    // Kept apart from recordsFail because the rule words an automatic failure differently
    // depending on which of the two reads was refused.
    bool entriesFail = false;
    bool recordsFail = false;

    std::vector<MountTableEntry> entries() override {
        if (entriesFail) throw PondrixError::message("Unable to read the system mount table.");
        return rows;
    }
    std::vector<MountRecord> smbMounts() override {
        if (recordsFail) throw PondrixError::message("Unable to read the system mount table.");
        // Records are derived on every call, so changing rows between two calls is enough to move
        // the test to a new mount state.
        return MountIdentity::smbMounts(rows);
    }
};

class FakeVolumeNames final : public FinderVolumeNameReading {
  public:
    std::optional<std::string> name;
    // Takes precedence over name: with both set the read throws, which is how the "reader fails"
    // case can carry a matching name and still be refused.
    bool fails = false;
    std::optional<std::string> volumeName(const std::string&) override {
        if (fails) throw Error("no volume name");
        return name;
    }
};

// Default naming: the mount folder is the display name, "/Volumes/Media Library".
Share policyMedia() {
    // The server is spelled "FileServer" while the rows below mostly say "fileserver", so finding
    // the share's own mount already depends on a comparison that ignores letter case.
    return Share(Uuid(), "Media Library", "FileServer", "Media", "alice", "Media", false);
}

// Several expected messages below spell this path out instead of using the constant, so a change
// here has to be made in those strings too.
const std::string expected = "/Volumes/Media Library";

// Rows built without an identifier share "50:1", which lets a record and an entry made separately
// count as one mount. Pass another value to make a different mount with the same path and source.
MountTableEntry smb(std::string path, std::string source, std::string identifier = "50:1") {
    return {std::move(path), std::move(source), "smbfs", std::move(identifier)};
}

// The row that counts as the share's own mount: server, share and account match policyMedia() and
// the path is its default folder. own("50:7") looks the same but stands for a later mount at that
// place.
MountTableEntry own(std::string identifier = "50:1") {
    return smb(expected, "//alice@fileserver/Media", std::move(identifier));
}

// The failure's reason and message; none on success.
struct PolicyOutcome {
    std::optional<PolicyReason> reason;  // none for a PondrixError
    std::string message;
};

// Runs the rule and sorts what it throws; a normal return gives none. An exception that matches
// neither handler escapes and fails the test. The rule's return value is dropped, so a test that
// needs it must capture it by reference.
template <class F>
std::optional<PolicyOutcome> policyOutcomeOf(F&& rule) {
    try {
        rule();
    } catch (const MountFailure& failure) {
        return PolicyOutcome{failure.reason(), failure.message()};
    } catch (const PondrixError& error) {
        return PolicyOutcome{std::nullopt, error.description()};
    }
    return std::nullopt;
}

// Rethrows the stored error inside policyOutcomeOf so that one set of handlers serves thrown and
// returned errors alike. The pointer must not be null, as std::rethrow_exception requires. That
// call does not return, so the empty fallback merely satisfies the optional.
PolicyOutcome describe(std::exception_ptr error) {
    std::optional<PolicyOutcome> outcome = policyOutcomeOf([&] { std::rethrow_exception(error); });
    return outcome.value_or(PolicyOutcome{});
}

// The rule is given records and entries as separate lists, and an own mount is accepted when
// exactly one of each sits at the folder and they agree. A free folder returns nothing; the
// remaining cases are refused with a message that tells which kind of doubt arose.
TEST(SMBMountPolicy, OccupantTable) {
    const auto records = [](const std::vector<MountTableEntry>& rows) {
        return MountIdentity::smbMounts(rows);
    };
    // The three ambiguous wordings follow what is found at the folder: more than one volume, one
    // SMB record that is not proven to be this share's mount, or an entry for which there is no
    // record at all.
    const std::string multiple = "Multiple volumes occupy " + expected + ". Refresh mount status.";
    const std::string different =
        "A different or unverified volume occupies " + expected + ". Refresh mount status.";
    const std::string occupied =
        "A volume already occupies " + expected + ". Refresh mount status.";
    // Unlike the wordings above, this one does not ask for a refresh, because reading the table
    // again would not free a folder held by another account.
    const std::string taken = "“" + expected +
                              "” is mounted by another account. Mount this share at a custom "
                              "location, or have that account unmount it first.";
    struct Case {
        std::string name;
        std::vector<MountRecord> records;
        std::vector<MountTableEntry> entries;
        std::optional<std::string> failure;  // none: the own record is returned (or nothing)
        bool found;
        // Applies to the refusals that leave it out. The two cases with another account's volume
        // override it with configuration.
        PolicyReason reason = PolicyReason::ambiguousMount;
    };
    const MountTableEntry tmpfs{expected, "tmpfs", "tmpfs", "30:2"};
    // The same server, share and account, mounted by another account at this share's folder.
    MountTableEntry othersOwn = own();
    // This flag is the sole difference from own(), so the case shows that matching server, share
    // and account names do not make a mount the share's own when another account holds it.
    othersOwn.otherAccount = true;
    const MountTableEntry othersSSH{expected, "u@h:/x", "fuse.sshfs", "30:3", true};
    // "Identifier mismatch" pairs a record of 50:1 with an entry of 50:9 at the same path: the two
    // lists no longer speak of one mount, so the record is not accepted. The "other case" row
    // shows that letter case and the dot after FILESERVER do not matter, while a different or
    // absent account does.
    const std::vector<Case> cases = {
        {"own mount", records({own()}), {own()}, std::nullopt, true},
        {"own mount, account in other case",
         records({smb(expected, "//ALICE@FILESERVER./media")}),
         {smb(expected, "//ALICE@FILESERVER./media")},
         std::nullopt,
         true},
        {"free",
         records({smb("/Volumes/Other", "//alice@fileserver/Other")}),
         {smb("/Volumes/Other", "//alice@fileserver/Other")},
         std::nullopt,
         false},
        {"stacked",
         records({own("50:1"), own("50:2")}),
         {own("50:1"), own("50:2")},
         multiple,
         false},
        {"record plus another entry", records({own()}), {own(), tmpfs}, multiple, false},
        {"identifier mismatch", records({own("50:1")}), {own("50:9")}, different, false},
        {"no entry for the record", records({own()}), {}, different, false},
        {"another account",
         records({smb(expected, "//bob@fileserver/Media")}),
         {smb(expected, "//bob@fileserver/Media")},
         different,
         false},
        {"no account",
         records({smb(expected, "//fileserver/Media")}),
         {smb(expected, "//fileserver/Media")},
         different,
         false},
        {"another share",
         records({smb(expected, "//alice@fileserver/Photos")}),
         {smb(expected, "//alice@fileserver/Photos")},
         different,
         false},
        {"entry of another type",
         records({own()}),
         {{expected, "//alice@fileserver/Media", "nfs", "50:1"}},
         different,
         false},
        {"another file system", {}, {tmpfs}, occupied, false},
        {"unparsable smb source", {}, {smb(expected, "garbage")}, occupied, false},
        {"another account's volume of this share",
         records({othersOwn}),
         {othersOwn},
         taken,
         false,
         PolicyReason::configuration},
        {"another account's volume of another kind",
         records({othersSSH}),
         {othersSSH},
         taken,
         false,
         PolicyReason::configuration},
    };
    for (const Case& c : cases) {
        // Stays empty both when the rule throws and when it finds the folder free; the failure
        // value tells the two apart.
        std::optional<MountRecord> result;
        const auto failure = policyOutcomeOf([&] {
            result = SMBMountPolicy::occupant(policyMedia(), expected, c.records, c.entries);
        });
        if (c.failure) {
            // Must be an ASSERT, since the next lines read through the optional. It leaves the
            // whole test, so cases after a missing failure are not run.
            ASSERT_TRUE(failure) << c.name;
            EXPECT_EQ(failure->reason, c.reason) << c.name;
            EXPECT_EQ(failure->message, *c.failure) << c.name;
        } else {
            EXPECT_FALSE(failure) << c.name << ": " << (failure ? failure->message : "");
            EXPECT_EQ(result.has_value(), c.found) << c.name;
            if (c.found) {
                EXPECT_EQ(*result, c.records.front()) << c.name;
            }
        }
    }
}

TEST(SMBMountPolicy, MountedElsewhereOnlyForDefaultNamedShares) {
    // Six rows give two paths in the message. Media-1 appears for bob and for carol but is listed
    // once, after Media although it comes first here, and the account plays no part. The row at
    // the share's own folder, the Photos share and the other server are left out.
    const std::vector<MountRecord> records = MountIdentity::smbMounts({
        smb("/Volumes/Media-1", "//bob@FILESERVER./MEDIA"),
        smb("/Volumes/Media", "//alice@fileserver/Media"),
        smb("/Volumes/Media-1", "//carol@fileserver/media", "50:3"),
        smb(expected, "//alice@fileserver/Media"),
        smb("/Volumes/Photos", "//alice@fileserver/Photos"),
        smb("/Volumes/Elsewhere", "//alice@otherserver/Media"),
    });
    const auto failure = policyOutcomeOf(
        [&] { SMBMountPolicy::checkNotMountedElsewhere(policyMedia(), expected, records); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->reason, PolicyReason::configuration);
    EXPECT_EQ(failure->message,
              "This share is already mounted at /Volumes/Media, /Volumes/Media-1. Unmount it "
              "manually before mounting it at /Volumes/Media Library.");

    // A custom folder name or a full path switches the rule off: the records that were refused
    // above now pass, so such a share may be mounted a second time beside its other mounts.
    Share customFolder = policyMedia();
    customFolder.mountFolderName = "Media Files";
    Share mountAt = policyMedia();
    mountAt.mountAtPath = "/Users/alice/Media";
    for (const Share& share : {customFolder, mountAt}) {
        EXPECT_FALSE(policyOutcomeOf([&] {
            SMBMountPolicy::checkNotMountedElsewhere(share, "/Volumes/Media Files", records);
        }));
    }
    // The share's own mount at the wanted place is not "elsewhere", and neither is a different
    // share of the same server, so nothing is refused.
    EXPECT_FALSE(policyOutcomeOf([&] {
        SMBMountPolicy::checkNotMountedElsewhere(
            policyMedia(), expected,
            MountIdentity::smbMounts({own(), smb("/Volumes/Photos", "//alice@fileserver/Photos")}));
    }));
}

TEST(SMBMountPolicy, ExistingMountReadsTheTableByInteraction) {
    FakeMountTable table;
    // The ext4 row shows that unrelated file systems in the table do not disturb the search for
    // the share's mount.
    table.rows = {{"/", "/dev/sda1", "ext4", "8:1"}, own()};
    EXPECT_EQ(SMBMountPolicy::existingMount(policyMedia(), MountInteraction::automatic, table),
              MountIdentity::parseMountRecord(own()));

    table.rows = {{"/", "/dev/sda1", "ext4", "8:1"}};
    EXPECT_EQ(SMBMountPolicy::existingMount(policyMedia(), MountInteraction::manual, table),
              std::nullopt);

    // The default folder itself is free here. The refusal comes from the check for mounts
    // elsewhere, so existingMount covers that rule as well as the occupant rule.
    table.rows = {smb("/Volumes/Media", "//bob@fileserver/Media")};
    const auto elsewhere = policyOutcomeOf(
        [&] { SMBMountPolicy::existingMount(policyMedia(), MountInteraction::automatic, table); });
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(elsewhere->reason, PolicyReason::configuration);

    struct Case {
        bool recordsFail;
        bool entriesFail;
        MountInteraction interaction;
        PolicyOutcome expected;
    };
    // An automatic run gets a MountFailure with a reason and advice to refresh, while a manual one
    // gets the table's PondrixError unchanged. The fake throws the same text for both reads, so
    // "Unable to inspect mount folders." in the second case must come from the policy.
    const std::vector<Case> cases = {
        {true,
         false,
         MountInteraction::automatic,
         {PolicyReason::mountStatusUnavailable,
          "Unable to read the system mount table. Refresh mount status."}},
        {false,
         true,
         MountInteraction::automatic,
         {PolicyReason::mountStatusUnavailable,
          "Unable to inspect mount folders. Refresh mount status."}},
        {true,
         false,
         MountInteraction::manual,
         {std::nullopt, "Unable to read the system mount table."}},
        {false,
         true,
         MountInteraction::manual,
         {std::nullopt, "Unable to read the system mount table."}},
    };
    for (const Case& c : cases) {
        // Both flags are written for every case because the table is shared by the loop and would
        // otherwise keep the failure set by the case before.
        table.recordsFail = c.recordsFail;
        table.entriesFail = c.entriesFail;
        const auto failure = policyOutcomeOf(
            [&] { SMBMountPolicy::existingMount(policyMedia(), c.interaction, table); });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->reason, c.expected.reason);
        EXPECT_EQ(failure->message, c.expected.message);
    }
}

TEST(SMBMountPolicy, FinderNameVerification) {
    Share named = policyMedia();
    named.finderName = "Family Media";
    // Carries identifier 50:1. The "remounted meanwhile" row has the same path and source with
    // 50:7, so the identifier alone reveals that the volume whose name was read may not be the one
    // recorded.
    const MountRecord record = *MountIdentity::parseMountRecord(own());
    struct Case {
        std::string name;
        std::optional<std::string> volumeName;
        bool readerFails;
        std::vector<MountTableEntry> rows;
        bool tableFails;
        std::optional<PolicyOutcome> expected;
    };
    // The last two refusals but one have a matching name, which shows that the table is read again
    // even then: a good name counts only while the mount is still the recorded one. The final case
    // shows that volume names are compared exactly, unlike server, share and account, where letter
    // case is ignored.
    const std::vector<Case> cases = {
        {"same name", "Family Media", false, {own()}, false, std::nullopt},
        {"no name",
         std::nullopt,
         false,
         {own()},
         false,
         PolicyOutcome{PolicyReason::mountStatusUnavailable,
                       "Could not verify the volume name at /Volumes/Media Library. Refresh mount "
                       "status before retrying."}},
        {"reader fails",
         "Family Media",
         true,
         {own()},
         false,
         PolicyOutcome{PolicyReason::mountStatusUnavailable,
                       "Could not verify the volume name at /Volumes/Media Library. Refresh mount "
                       "status before retrying."}},
        {"remounted meanwhile",
         "Family Media",
         false,
         {own("50:7")},
         false,
         PolicyOutcome{PolicyReason::ambiguousMount,
                       "The mount changed while checking its volume name. Refresh mount status."}},
        {"table fails",
         "Family Media",
         false,
         {own()},
         true,
         PolicyOutcome{std::nullopt, "Unable to read the system mount table."}},
        {"letter case differs",
         "family media",
         false,
         {own()},
         false,
         PolicyOutcome{
             PolicyReason::configuration,
             "This share is mounted at /Volumes/Media Library with a different volume name. "
             "Unmount it manually, then mount it again to apply Family Media."}},
    };
    for (const Case& c : cases) {
        FakeMountTable table;
        table.rows = c.rows;
        table.entriesFail = c.tableFails;
        FakeVolumeNames names;
        names.name = c.volumeName;
        names.fails = c.readerFails;
        const auto failure =
            policyOutcomeOf([&] { SMBMountPolicy::verifyFinderName(record, named, table, names); });
        // Comparing presence first, and stopping on a difference, is what allows the block below
        // to read c.expected whenever there is a failure.
        ASSERT_EQ(failure.has_value(), c.expected.has_value()) << c.name;
        if (failure) {
            EXPECT_EQ(failure->reason, c.expected->reason) << c.name;
            EXPECT_EQ(failure->message, c.expected->message) << c.name;
        }
    }
    // Without a Finder name nothing is read.
    FakeMountTable broken;
    // With both fakes set to fail, a read of either would be noticed, so a clean return shows that
    // the check ends before it touches them.
    broken.entriesFail = true;
    FakeVolumeNames failing;
    failing.fails = true;
    EXPECT_FALSE(policyOutcomeOf(
        [&] { SMBMountPolicy::verifyFinderName(record, policyMedia(), broken, failing); }));
    // This system reports no volume names, so a custom name is never confirmed.
    SystemFinderVolumeName system;
    EXPECT_EQ(system.volumeName("/"), std::nullopt);
}

TEST(SMBMountPolicy, ReadyDestination) {
    // mkdtemp overwrites the six X characters in place, so the string must be writable and holds
    // the real folder name only after the call. That is why root is copied afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "volumes-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string root = pattern;
    // mkdtemp creates the folder with mode 0700; this lets other accounts read and enter it.
    chmod(root.c_str(), 0755);
    const MountDestinations destinations(root);
    const std::string folder = root + "/Media Library";

    FakeMountTable table;
    // The row sits at /Volumes/Media Library, not at the temporary folder, and that folder does
    // not exist yet. An existing mount is therefore returned before the destination folder is
    // looked at.
    table.rows = {own()};
    EXPECT_EQ(SMBMountPolicy::readyDestination(policyMedia(), folder, MountInteraction::manual,
                                               table, destinations),
              MountIdentity::parseMountRecord(own()));

    // With no mount to return, the folder is examined and found absent. In a manual run this
    // arrives as a PondrixError, hence the empty reason.
    table.rows = {};
    const auto missing = policyOutcomeOf([&] {
        SMBMountPolicy::readyDestination(policyMedia(), folder, MountInteraction::manual, table,
                                         destinations);
    });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->reason, std::nullopt);
    EXPECT_EQ(missing->message, "The mount folder is missing: " + folder + ".");

    // Once an empty folder exists the result is none, which means that the place is ready and
    // nothing is mounted there.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    EXPECT_EQ(SMBMountPolicy::readyDestination(policyMedia(), folder, MountInteraction::manual,
                                               table, destinations),
              std::nullopt);

    // Another file system on the folder: the folder check refuses it.
    table.rows = {{folder, "tmpfs", "tmpfs", "30:2"}};
    // The row is placed on the temporary folder, outside the share's default place, so the search
    // for an existing mount passes over it and the refusal is left to the folder check.
    EXPECT_TRUE(policyOutcomeOf([&] {
        SMBMountPolicy::readyDestination(policyMedia(), folder, MountInteraction::manual, table,
                                         destinations);
    }));
    std::filesystem::remove_all(root);
}

// What failed comes first; the share's mounts at other places follow only where they may be what
// stood in the way.
TEST(SMBMountPolicy, NotMountedError) {
    // Of the five rows, two are named in the message: the ones mounted by alice away from the
    // share's own place, with letter case ignored. Bob's mount and the one without an account are
    // left out, whereas checkNotMountedElsewhere counts mounts of any account.
    FakeMountTable table;
    table.rows = {
        smb("/Volumes/Media", "//alice@fileserver/Media"),
        smb("/Volumes/Media-2", "//ALICE@FileServer/media"),
        smb("/Volumes/Media-1", "//bob@fileserver/Media"),
        smb("/Volumes/Media-3", "//fileserver/Media"),
        own(),
    };
    const std::string lead = "Could not mount this share at /Volumes/Media Library. ";
    // The leading space belongs to the text, because the sentence is joined directly to the end of
    // the cause.
    const std::string elsewhere =
        " The same share is mounted elsewhere at /Volumes/Media, /Volumes/Media-2.";

    // Comparing exception pointers tests for the same exception object, so a cancellation must
    // come back as it was, without the lead sentence or a new wrapper.
    const auto cancelled = std::make_exception_ptr(CancellationError());
    EXPECT_EQ(SMBMountPolicy::notMountedError(policyMedia(), cancelled, table), cancelled);
    const auto pondrixCancelled = std::make_exception_ptr(PondrixError::cancelled());
    EXPECT_EQ(SMBMountPolicy::notMountedError(policyMedia(), pondrixCancelled, table),
              pondrixCancelled);

    // The flag is false where the server, network, account, credentials, permission or table
    // reading stopped the mount, since another mount would not explain that. It is true for a busy
    // or occupied folder, unfitting settings, an unknown cause and a plain PondrixError.
    const struct {
        std::optional<PolicyReason> reason;  // none: a PondrixError
        const char* cause;
        bool mentionsElsewhere;
    } cases[] = {
        {PolicyReason::serverUnavailable, "Could not reach the SMB server.", false},
        {PolicyReason::networkUnavailable, "The network has no way to the server.", false},
        {PolicyReason::timedOut, "It timed out.", false},
        {PolicyReason::authentication, "The server did not accept this account and password.",
         false},
        {PolicyReason::credentialsUnavailable, "No saved password.", false},
        {PolicyReason::keychainLocked, "The keyring is locked.", false},
        {PolicyReason::authorizationRequired, "Permission needed.", false},
        {PolicyReason::mountStatusUnavailable, "Unable to read the system mount table.", false},
        {PolicyReason::busy, "The mount folder is in use.", true},
        {PolicyReason::ambiguousMount, "A volume already occupies it.", true},
        {PolicyReason::configuration, "The share settings do not fit.", true},
        {PolicyReason::unknown, "The SMB mount command failed (32).", true},
        {std::nullopt, "Invalid SMB address.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        // The failure is built with a status, an errno and tool output so that the checks below
        // can tell which details survive the rewording.
        const auto cause = c.reason
                               ? std::make_exception_ptr(MountFailure(
                                     *c.reason, c.cause, 0xC0000022u, 60, std::string("output")))
                               : std::make_exception_ptr(PondrixError::message(c.cause));
        const auto error = SMBMountPolicy::notMountedError(policyMedia(), cause, table);
        EXPECT_EQ(describe(error).reason, c.reason);
        EXPECT_EQ(describe(error).message,
                  lead + c.cause + (c.mentionsElsewhere ? elsewhere : std::string()));
        // A PondrixError is expected to remain one, without these details, so the remaining checks
        // apply to a MountFailure alone.
        if (!c.reason) continue;
        try {
            std::rethrow_exception(error);
        } catch (const MountFailure& mounted) {
            // Status and errno are carried over to the new failure, but the command output is
            // dropped.
            EXPECT_EQ(mounted.smbStatus(), 0xC0000022u);
            EXPECT_EQ(mounted.posixErrno(), 60);
            EXPECT_FALSE(mounted.commandOutput().has_value());
        } catch (...) {
            ADD_FAILURE() << "not a MountFailure";
        }
    }

    // The same kind of error gained the "elsewhere" sentence above; with an empty table the
    // message ends right after the cause.
    table.rows = {};
    EXPECT_EQ(
        describe(SMBMountPolicy::notMountedError(
                     policyMedia(), std::make_exception_ptr(PondrixError::message("Nope.")), table))
            .message,
        "Could not mount this share at /Volumes/Media Library. Nope.");

    // If the table cannot be read, the function throws instead of returning an error pointer, so a
    // caller has to be ready for both.
    table.recordsFail = true;
    EXPECT_THROW(SMBMountPolicy::notMountedError(
                     policyMedia(), std::make_exception_ptr(PondrixError::message("Nope.")), table),
                 PondrixError);
}

// Two library entries of one server and share, each mounted where the other wants to be, and the
// server away: each entry's reason begins with its own place and the server out of reach, and
// names the other entry's mount nowhere.
TEST(SMBMountPolicy, AnUnreachableServerIsTheReasonForEveryEntryOfItsShare) {
    // Both entries name the share Pub on one server for the same account, but their places differ:
    // this one takes its full path from mountAtPath, the other gets /Volumes/Custom1 from its
    // folder name.
    Share pub(Uuid(), "Pub", "FileServer", "Pub", "alice", "Pub", false);
    pub.mountAtPath = "/home/alice/Mounts/Pub";
    Share custom(Uuid(), "Custom1", "FileServer", "Pub", "alice", "Custom1", false);
    const std::string unreachable =
        "Could not reach the SMB server. Check the server address and that it is running, then "
        "retry.";
    const struct {
        const Share* share;
        std::string otherMount;
        std::string expected;
    } entries[] = {
        {&pub, "/Volumes/Custom1",
         "Could not mount this share at /home/alice/Mounts/Pub. " + unreachable},
        {&custom, "/home/alice/Mounts/Pub",
         "Could not mount this share at /Volumes/Custom1. " + unreachable},
    };
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.share->name);
        FakeMountTable table;
        // The row matches the entry's server, share and account at another place, so it would
        // qualify for the "elsewhere" sentence. The serverUnavailable reason is what keeps it out.
        table.rows = {smb(entry.otherMount, "//alice@fileserver/Pub")};
        const PolicyOutcome outcome = describe(SMBMountPolicy::notMountedError(
            *entry.share,
            std::make_exception_ptr(MountFailure(PolicyReason::serverUnavailable, unreachable)),
            table));
        EXPECT_EQ(outcome.reason, PolicyReason::serverUnavailable);
        EXPECT_EQ(outcome.message, entry.expected);
    }
}

// The text of the output decides the reason, not the exit status: status 1 leads to three
// different reasons, and "Authentication error" with 77 stays unknown.
TEST(SMBMountPolicy, CommandFailureClassification) {
    struct Case {
        std::int32_t status;
        std::string output;
        PolicyReason reason;
        std::string message;
    };
    // Phrases match in any letter case, as "HOST IS DOWN" shows. "Host is down, then timed out"
    // gives timedOut although the other phrase comes first, so the time-out is given precedence.
    // Empty output is replaced by a sentence with the status, negative values included.
    const std::vector<Case> cases = {
        {68, "mount_smbfs: Operation timed out", PolicyReason::timedOut,
         "mount_smbfs: Operation timed out"},
        {1, "Network is unreachable", PolicyReason::networkUnavailable, "Network is unreachable"},
        {1, "connect: No route to host", PolicyReason::networkUnavailable,
         "connect: No route to host"},
        {1, "Connection refused", PolicyReason::serverUnavailable, "Connection refused"},
        {1, "server: HOST IS DOWN", PolicyReason::serverUnavailable, "server: HOST IS DOWN"},
        {1, "could not resolve fileserver", PolicyReason::serverUnavailable,
         "could not resolve fileserver"},
        {1, "Host is down, then timed out", PolicyReason::timedOut, "Host is down, then timed out"},
        {77, "Authentication error", PolicyReason::unknown, "Authentication error"},
        {64, "", PolicyReason::unknown, "The SMB mount command failed (64)."},
        {-1, "", PolicyReason::unknown, "The SMB mount command failed (-1)."},
    };
    for (const Case& c : cases) {
        const MountFailure failure = SMBMountPolicy::classifyCommandFailure(c.status, c.output);
        EXPECT_EQ(failure.reason(), c.reason) << c.output;
        EXPECT_EQ(failure.message(), c.message);
        // The output serves as the message here and is not stored a second time as command output.
        EXPECT_FALSE(failure.smbStatus() || failure.posixErrno() || failure.commandOutput());
    }
}

TEST(SMBMountPolicy, RedactedCommandOutput) {
    // Display name, folder name, Finder name and share name all differ, so each replacement can be
    // seen on its own. The account has a domain part, and the expected output replaces alice but
    // keeps CORP.
    Share share(Uuid(), "Family Files", "fileserver.local", "Media", "CORP\\alice", "Media Folder",
                false, std::nullopt, std::string("Our Media"));
    const std::optional<SecretString> password = SecretString("hunter2");
    struct Case {
        std::string output;
        std::optional<std::string> expected;
    };
    // Names are replaced as whole words, so "mediafiles" and "Mediaeval" stay, and the password is
    // hidden outside an address too. Runs of white space become one space and the ends are
    // trimmed; if nothing is left the result is none, not an empty string. Long output is cut,
    // here from 500 characters to 200.
    const std::vector<Case> cases = {
        {"mount_smbfs: //CORP;alice:hunter2@fileserver.local/Media: Authentication error",
         "mount_smbfs: //CORP;<user>:[redacted]@<server>/<share>: Authentication error"},
        {"  line one\t\n\n\tline two  \r\n  ", "line one line two"},
        {"Family Files at Media Folder named Our Media for alice",
         "<share> at <share> named <share> for <user>"},
        {"mediafiles and Mediaeval stay", "mediafiles and Mediaeval stay"},
        {"password hunter2 typed", "password [redacted] typed"},
        {" \n\t\n  \r\n", std::nullopt},
        {"", std::nullopt},
        {std::string(500, 'x'), std::string(200, 'x')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SMBMountPolicy::redactedCommandOutput(c.output, share, password), c.expected)
            << c.output;
    }
}

TEST(SMBMountPolicy, GuestAccessError) {
    // The rewording applies when the share connects as guest and the error is a MountFailure with
    // the authentication reason; the list further down holds the exceptions.
    Share guest = policyMedia();
    guest.connectAs = ShareConnectAs::guest;
    const auto refused =
        std::make_exception_ptr(MountFailure(PolicyReason::authentication, "Authentication error",
                                             0xC000006Du, 80, std::string("tool output")));
    try {
        std::rethrow_exception(SMBMountPolicy::guestAccessError(refused, guest));
    } catch (const MountFailure& failure) {
        EXPECT_EQ(failure.reason(), PolicyReason::authentication);
        EXPECT_EQ(failure.message(),
                  "The server does not allow guest access. Choose Registered User and enter an "
                  "account. (SMB status 0xC000006D, errno 80)");
        // Unlike notMountedError, this rewording keeps the command output along with the status
        // and errno, which also appear in the message.
        EXPECT_EQ(failure.smbStatus(), 0xC000006Du);
        EXPECT_EQ(failure.posixErrno(), 80);
        EXPECT_EQ(failure.commandOutput(), "tool output");
    } catch (...) {
        ADD_FAILURE() << "not a MountFailure";
    }
    // Without a status or errno the message ends at the advice, with no empty parentheses.
    EXPECT_EQ(describe(SMBMountPolicy::guestAccessError(std::make_exception_ptr(MountFailure(
                                                            PolicyReason::authentication, "No.")),
                                                        guest))
                  .message,
              "The server does not allow guest access. Choose Registered User and enter an "
              "account.");

    // The restricted-account message is passed on even though its reason is authentication, so its
    // more exact advice is not lost. The PondrixError shows that wording about authentication is
    // not enough: the type and reason count.
    const std::vector<std::exception_ptr> unchanged = {
        std::make_exception_ptr(MountFailure(
            PolicyReason::authentication,
            "The server restricts this account. Ask the server's owner to allow it. (NetFS "
            "-5999)")),
        std::make_exception_ptr(MountFailure(PolicyReason::timedOut, "Timed out.")),
        std::make_exception_ptr(PondrixError::message("Authentication failed.")),
        std::make_exception_ptr(CancellationError()),
    };
    for (const auto& error : unchanged) {
        EXPECT_EQ(SMBMountPolicy::guestAccessError(error, guest), error);
    }
    // The very error that was reworded for the guest comes back untouched for a share that does
    // not connect as guest.
    EXPECT_EQ(SMBMountPolicy::guestAccessError(refused, policyMedia()), refused);
}

TEST(SMBMountPolicy, AutomaticFailure) {
    // Cancellations must stay recognisable and a MountFailure already carries a reason, so these
    // return as the same exception object.
    const std::vector<std::exception_ptr> unchanged = {
        std::make_exception_ptr(CancellationError()),
        std::make_exception_ptr(PondrixError::cancelled()),
        std::make_exception_ptr(MountFailure(PolicyReason::busy, "Busy.")),
    };
    for (const auto& error : unchanged) EXPECT_EQ(SMBMountPolicy::automaticFailure(error), error);

    // Other errors become a MountFailure with their own text. PondrixError::busy also ends up as
    // unknown, not as the busy reason, so its meaning survives only in the message.
    const std::vector<std::pair<std::exception_ptr, std::string>> converted = {
        {std::make_exception_ptr(PondrixError::message("Invalid SMB address.")),
         "Invalid SMB address."},
        {std::make_exception_ptr(PondrixError::busy("/Volumes/Media")),
         "The share at /Volumes/Media is in use."},
        {std::make_exception_ptr(std::runtime_error("broken")), "broken"},
    };
    for (const auto& [error, message] : converted) {
        const PolicyOutcome outcome = describe(SMBMountPolicy::automaticFailure(error));
        // A reason being present also proves the conversion, since describe leaves it empty for a
        // PondrixError.
        EXPECT_EQ(outcome.reason, PolicyReason::unknown);
        EXPECT_EQ(outcome.message, message);
    }
}

}  // namespace
}  // namespace drivlet
