/*
 * Drives the decisions behind an import's review screen: which rows come in, where they mount,
 * which groups they join and when a saved password may be reused. A test writes a portable file as
 * JSON text, previews it against a library and then edits the preview's rows through
 * ImportRowEdits. ImportReview is given the preview anew with its questions, so row edits show up
 * at once. The library and the password ids are held by the review instead, and a change to them
 * counts only after setLibrary. A preview is not recomputed then, which lets tests age it against
 * a newer library.
 */
#include "transfer/import_review.hpp"

#include <gtest/gtest.h>

#include "library/library_validation.hpp"
#include "transfer/import_test_support.hpp"
#include "transfer/portable_import.hpp"

namespace drivlet {
namespace {

using testing::fileGroup;
using testing::fileShare;
using testing::portableFile;
using testing::savedShare;
using Json = json::Json;

// A preview of the file against the library, with the review over both.
struct Review {
    // Members are initialized in the order declared here. The library must come before the
    // preview, whose initializer reads it, and the preview before the review, which is built from
    // preview.source.
    LibraryDocument library;
    // Ids of the saved shares that count as having a stored password. Left empty, nothing can be
    // reused and no reuse approval is asked for.
    std::set<Uuid> passwordIDs;
    ImportPreview preview;
    ImportReview review;

    Review(const std::string& file, LibraryDocument lib = {}, std::set<Uuid> passwords = {})
        : library(std::move(lib)),
          passwordIDs(std::move(passwords)),
          preview(PortableLibrary::preview(file, library)),
          review(preview.source) {
        // The review's constructor gets just the file's source, so the library and password ids
        // have to be handed over before the first question.
        review.setLibrary(library, passwordIDs);
    }
    // Swaps the library under an existing preview. Rows keep the actions, overrides and conflict
    // ids they had, as when the library changes while a review is open.
    void setLibrary(LibraryDocument lib, std::set<Uuid> passwords) {
        library = std::move(lib);
        passwordIDs = std::move(passwords);
        review.setLibrary(library, passwordIDs);
    }
    bool canImport() const { return review.canImport(preview, false); }
    // Turns a missing message into "(none)", so that tables can compare plain strings and a failed
    // canImport check can print the reason.
    std::string conflict() const {
        return review.mountAtConflictMessage(preview).value_or("(none)");
    }
};

LibraryDocument libraryOf(std::vector<Share> shares, std::vector<ShareGroup> groups = {}) {
    return LibraryDocument(std::move(shares), std::move(groups));
}

TEST(ImportReviewTest, RowActionsDropWhatBelongedToTheOldAction) {
    const Share saved = savedShare("Media");
    // The file says bob where the saved share says ann, so replacing would carry the saved
    // password to another account. That gives the approval set below something to approve.
    Review r(portableFile(3, {fileShare("Media", "nas", "bob")}), libraryOf({saved}), {saved.id});
    // A row that conflicts with a saved share starts as Skip, so the tests that want it imported
    // must choose an action first.
    ASSERT_TRUE(r.preview.rows[0].action.isSkip());

    ImportRowEdits::chooseRowAction(r.preview, 0, "replace");  // the one conflict at once
    EXPECT_EQ(r.preview.rows[0].action, ImportAction::replace(saved.id));
    ImportRowEdits::setPasswordText(r.preview, 0, SecretString("pw"));
    ImportRowEdits::setMountAtOverride(r.preview, 0, "/Users/x/Media");
    // An empty set is still an override, unlike nullopt, so the later check can tell that it was
    // dropped.
    ImportRowEdits::setDestinationOverride(r.preview, 0, ImportDestinationSet{});
    // The approval is set last because a password edit discards it.
    ImportRowEdits::setReuseApproval(r.preview, 0, expectedReuseApproval(r.preview.rows[0], saved));

    // The same action again changes nothing.
    EXPECT_FALSE(ImportRowEdits::setRowAction(r.preview, 0, ImportAction::replace(saved.id)));
    EXPECT_TRUE(r.preview.rows[0].mountAtPathOverride.has_value());

    ImportRowEdits::chooseRowAction(r.preview, 0, "new");
    const ImportRow& row = r.preview.rows[0];
    EXPECT_EQ(row.action, ImportAction::add("Media", "Media"));
    EXPECT_FALSE(row.mountAtPathOverride || row.destinationOverride || row.reuseApproval);
    EXPECT_EQ(row.passwordOverride, SecretString("pw"));  // only Skip drops it

    // Changes the name alone. Choosing "new" on a row that is already an add must not rebuild the
    // action from the file, or the typed text would be lost.
    ImportRowEdits::setAddActionText(r.preview, 0, ImportAddText::name, "Typed");
    ImportRowEdits::chooseRowAction(r.preview, 0, "new");  // already New: keeps the typed name
    EXPECT_EQ(ImportRowEdits::addActionText(r.preview, 0, ImportAddText::name), "Typed");

    ImportRowEdits::setIncluded(r.preview, 0, false);
    EXPECT_FALSE(r.preview.rows[0].passwordOverride);
    EXPECT_EQ(ImportRowEdits::actionWord(r.preview, 0), "skip");
    ImportRowEdits::setIncluded(r.preview, 0, true);  // the file's name, not the typed one
    EXPECT_EQ(r.preview.rows[0].action, ImportAction::add("Media", "Media"));
    // Text edits apply to an add action only.
    ImportRowEdits::setIncluded(r.preview, 0, false);
    EXPECT_FALSE(ImportRowEdits::setAddActionText(r.preview, 0, ImportAddText::folder, "x"));
    // Reading the text of a row that is not an add gives an empty string instead of failing.
    EXPECT_EQ(ImportRowEdits::addActionText(r.preview, 0, ImportAddText::folder), "");
}

TEST(ImportReviewTest, ReplaceWithSeveralConflictsWaitsForATarget) {
    // Conflicts by its name alone: the server differs, and the folder MediaOld keeps its default
    // path away from /Volumes/Media.
    Share byName = savedShare("Media", "other");
    byName.mountFolderName = "MediaOld";
    Share byPath = savedShare("Films", "other2");
    // Conflicts by path alone: the incoming share's default is /Volumes/Media, and paths are
    // compared without regard to case.
    byPath.mountAtPath = "/Volumes/media";
    // No password ids are passed. The later target is on another server, so a stored password
    // would add a pending approval and keep the final canImport false.
    Review r(portableFile(3, {fileShare("Media")}), libraryOf({byPath, byName}));
    ASSERT_EQ(r.preview.rows[0].conflictingShareIDs.size(), 2u);

    // With one conflict "replace" picks the target itself; with two it leaves the row waiting, and
    // that alone blocks the import.
    ImportRowEdits::chooseRowAction(r.preview, 0, "replace");
    EXPECT_TRUE(ImportRowEdits::awaitsReplacementTarget(r.preview, 0));
    EXPECT_TRUE(r.review.hasUnchosenReplacement(r.preview));
    EXPECT_FALSE(r.canImport());
    // The picker lists the saved shares in library order.
    const auto choices = r.review.replacementChoices(r.preview, 0);
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[0]->id, byPath.id);
    EXPECT_EQ(choices[1]->id, byName.id);

    ImportRowEdits::setReplacementTarget(r.preview, 0, byName.id);
    EXPECT_FALSE(r.review.hasUnchosenReplacement(r.preview));
    // The other saved share keeps its path, which the incoming share would take.
    EXPECT_EQ(r.conflict(), "Media: Mount At destination is already used by Films.");
    // Moves the row off /Volumes/media, which Films keeps because it is not the share being
    // replaced.
    ImportRowEdits::setMountAtOverride(r.preview, 0, "/Users/ann/Media");
    EXPECT_TRUE(r.canImport()) << r.conflict();
}

TEST(ImportReviewTest, ImportEnablingRules) {
    struct Case {
        const char* what;
        std::string file;
        // May be empty, for a file judged as it was read; the loop tests it first because calling
        // an empty std::function throws.
        std::function<void(Review&)> edit;
        bool enabled;
    };
    // The first two cases mark a boundary: a file with no shares but some groups can be imported,
    // while a file whose rows are all skipped cannot.
    const Case cases[] = {
        {"a file of groups only",
         portableFile(3, {}, {fileGroup("A", {}), fileGroup("B", {})}),
         {},
         true},
        {"every row skipped", portableFile(3, {fileShare("A"), fileShare("B")}),
         [](Review& r) {
             ImportRowEdits::setIncluded(r.preview, 0, false);
             ImportRowEdits::setIncluded(r.preview, 1, false);
         },
         false},
        {"one of two rows skipped", portableFile(3, {fileShare("A"), fileShare("B")}),
         [](Review& r) { ImportRowEdits::setIncluded(r.preview, 0, false); }, true},
        {"a default-named row whose name holds a slash",
         portableFile(
             3, {fileShare("A/B", "nas", "ann", {{"shareName", "AB"}, {"mountFolderName", "AB"}})}),
         [](Review& r) {
             // The folder AB equals the share name AB, so the row counts as default-named and its
             // folder follows the name. "A/B" cannot be a single folder name, though the file's
             // own folder text is fine.
             ImportRowEdits::setAddActionText(r.preview, 0, ImportAddText::name, "A/B");
         },
         false},
        {"the same row renamed", portableFile(3, {fileShare("AB")}),
         [](Review& r) {
             // Here the default folder becomes "A B"; a space is accepted where a slash is not.
             ImportRowEdits::setAddActionText(r.preview, 0, ImportAddText::name, "A B");
         },
         true},
        {"a rejected Mount At path", portableFile(3, {fileShare("A")}),
         [](Review& r) { ImportRowEdits::setMountAtOverride(r.preview, 0, "relative/path"); },
         false},
        {"a destination group deleted from the file", portableFile(3, {fileShare("A")}),
         [](Review& r) {
             // The file has no groups, so a source group called "Gone" cannot be resolved.
             ImportRowEdits::setDestinationOverride(
                 r.preview, 0, ImportDestinationSet{ImportDestination::sourceGroup("Gone")});
         },
         false},
        {"the same bad destination on a skipped row", portableFile(3, {fileShare("A")}),
         [](Review& r) {
             ImportRowEdits::setDestinationOverride(
                 r.preview, 0, ImportDestinationSet{ImportDestination::sourceGroup("Gone")});
             ImportRowEdits::setReuseApproval(r.preview, 0, std::nullopt);
             // Assigned directly because changing the action through ImportRowEdits drops the
             // destination override, and this case needs a skipped row that still carries a bad
             // one.
             r.preview.rows[0].action = ImportAction::skip();
             // A second row that does come in is needed, since a file with all its rows skipped is
             // disabled anyway. Passing push_back an element of the same vector is allowed by the
             // standard.
             r.preview.rows.push_back(r.preview.rows[0]);
             // The copy gets its own names so that it does not clash with the first row, and its
             // override is reset below so that the bad destination stays on the skipped row.
             r.preview.rows.back().source.name = "B";
             r.preview.rows.back().source.shareName = "B";
             r.preview.rows.back().source.mountFolderName = "B";
             r.preview.rows.back().action = ImportAction::add("B", "B");
             r.preview.rows.back().destinationOverride.reset();
         },
         true},
    };
    for (const Case& c : cases) {
        // A fresh preview for each case keeps one case's edits out of the next.
        Review r(c.file);
        if (c.edit) c.edit(r);
        EXPECT_EQ(r.canImport(), c.enabled) << c.what << ": " << r.conflict();
    }
    // A default-built preview has neither rows nor groups to bring in, unlike the groups-only file
    // above. This is also the one check that passes true as the second argument.
    EXPECT_FALSE(Review(portableFile(3, {})).review.canImport(ImportPreview{}, true));
}

TEST(ImportReviewTest, AttentionCountsRowsWhoseDefaultFolderIsUnusable) {
    // Folder and share name are both X, which makes the rows default-named. Their folders then
    // come from the names a/1 and a/2, and the slash makes those unusable.
    const Json slash{{"shareName", "X"}, {"mountFolderName", "X"}};
    Review r(portableFile(
        3, {fileShare("a/1", "nas", "ann", slash), fileShare("a/2", "nas2", "ann", slash)}));
    EXPECT_TRUE(r.review.hasUnusableDefaultFolder(r.preview, 0));
    EXPECT_EQ(r.review.unusableDefaultFolderCount(r.preview), 2u);
    EXPECT_EQ(attentionSummary(2), "2 shares need attention.");
    // A custom path means the default folder is no longer used, so the row stops counting although
    // its name still holds a slash.
    ImportRowEdits::setMountAtOverride(r.preview, 0, "/Users/x/a");  // a custom location
    EXPECT_FALSE(r.review.hasUnusableDefaultFolder(r.preview, 0));
    // Y differs from the share name X, so it is the row's own folder and the name no longer
    // matters. With row 0 already settled, the count falls from 2 to 0.
    ImportRowEdits::setAddActionText(r.preview, 1, ImportAddText::folder, "Y");  // own folder
    EXPECT_EQ(r.review.unusableDefaultFolderCount(r.preview), 0u);
    EXPECT_EQ(attentionSummary(0), std::nullopt);
    EXPECT_EQ(attentionSummary(1), "1 share needs attention.");
}

TEST(ImportReviewTest, DestinationKeysIgnoreCaseWidthCompositionAndSpaces) {
    struct Case {
        const char* second;  // the second row's Mount At path, the first's is "/Users/Ann/Café"
        bool same;
    };
    // A hex escape takes in all the hex digits that follow it. The n after \xa1 ends that escape,
    // but a letter from a to f there would be swallowed and would need a split literal.
    const Case cases[] = {
        {"/users/ANN/CAFÉ", true},
        {"/Users/Ann/Cafe\xcc\x81", true},     // decomposed é
        {"/Users/\xef\xbc\xa1nn/Café", true},  // full-width A
        {"  /Users/Ann/Café\n", true},         // surrounding space
        {"/Users/Ann/Cafe", false},            // accents are not folded
    };
    for (const Case& c : cases) {
        Review r(portableFile(3, {fileShare("One"), fileShare("Two")}));
        // Spelled with a composed é, so the decomposed spelling in the table matches only if both
        // are brought to one form.
        ImportRowEdits::setMountAtOverride(r.preview, 0, "/Users/Ann/Café");
        ImportRowEdits::setMountAtOverride(r.preview, 1, c.second);
        // The first row's path is valid, so the second's (even one rejected for its spaces)
        // is found as the same destination.
        EXPECT_EQ(r.conflict(),
                  c.same ? "One: Mount At destination is also selected for Two." : "(none)")
            << c.second;
    }
}

TEST(ImportReviewTest, MountAtConflictMessages) {
    // On server nas while the file's rows are on nas2, and with a name of its own, so it conflicts
    // with neither row until a path is typed.
    Share saved = savedShare("Old");
    saved.mountAtPath = "/Volumes/Elsewhere";
    struct Case {
        const char* what;
        std::function<void(Review&)> edit;
        std::string message;
    };
    const Case cases[] = {
        {"two rows with the same default folder",
         [](Review& r) {
             // Photos now mounts at /Volumes/Media, the default of row 0. The message leads with
             // the earlier row and names the later one second.
             ImportRowEdits::setAddActionText(r.preview, 1, ImportAddText::folder, "Media");
         },
         "Media: Mount At destination is also selected for Photos."},
        {"skipping either clears it",
         [](Review& r) {
             ImportRowEdits::setAddActionText(r.preview, 1, ImportAddText::folder, "Media");
             ImportRowEdits::setIncluded(r.preview, 0, false);
         },
         "(none)"},
        {"a saved share's path",
         [](Review& r) { ImportRowEdits::setMountAtOverride(r.preview, 1, "/volumes/elsewhere"); },
         "Photos: Mount At destination is already used by Old."},
        {"a rejected path comes first",
         [](Review& r) {
             // The trailing slash makes this path non-canonical. Row 1 clashes with Old at the
             // same time, but a single message is returned and it is the one for row 0.
             ImportRowEdits::setMountAtOverride(r.preview, 0, "/Volumes/");
             ImportRowEdits::setMountAtOverride(r.preview, 1, "/volumes/elsewhere");
         },
         "Media: Mount At must be a canonical absolute folder path."},
    };
    for (const Case& c : cases) {
        Review r(portableFile(3, {fileShare("Media", "nas2"), fileShare("Photos", "nas2")}),
                 libraryOf({saved}));
        // Row 0 has to take part, because the messages that begin with "Media" depend on it.
        ImportRowEdits::setIncluded(r.preview, 0, true);
        c.edit(r);
        EXPECT_EQ(r.conflict(), c.message) << c.what;
    }
}

TEST(ImportReviewTest, AReplacedSavedShareDoesNotOccupyItsPath) {
    const Share saved = savedShare("Media");
    // Another name and server, so it conflicts with no row; it holds /Volumes/Other for the last
    // check.
    const Share other = savedShare("Other", "nas9");
    Review r(portableFile(3, {fileShare("Media"), fileShare("Fresh", "nas2")}),
             libraryOf({saved, other}));
    // The row will mount at /Volumes/Media, the very path the saved Media holds. Counting that
    // share as an occupant would make a plain replacement clash with itself.
    ImportRowEdits::chooseRowAction(r.preview, 0, "replace");
    EXPECT_EQ(r.conflict(), "(none)");
    // The new row taking the replaced share's path still meets the replacing row.
    ImportRowEdits::setMountAtOverride(r.preview, 1, "/Volumes/Media");
    EXPECT_EQ(r.conflict(), "Media: Mount At destination is also selected for Fresh.");
    // A saved share that is not replaced still counts.
    ImportRowEdits::setMountAtOverride(r.preview, 1, "/Volumes/other");
    // Moving row 1 ended its clash with the replacing row, so what is left is the saved share that
    // stays.
    EXPECT_EQ(r.conflict(), "Fresh: Mount At destination is already used by Other.");
}

TEST(ImportReviewTest, ReuseNeedsApprovalOnlyForAnotherAccount) {
    struct Case {
        const char* server;
        const char* user;
        // Whether replacing the saved nas/ann share would send its password to another account.
        // The first three cases differ from it in letter case or a trailing dot, which do not make
        // another account.
        bool candidate;
    };
    const Case cases[] = {
        {"NAS", "ann", false}, {"nas.", "ann", false}, {"nas", "ANN", false},
        {"nas", "bob", true},  {"nas2", "ann", true},  {"nas", "dom\\ann", true},
    };
    for (const Case& c : cases) {
        Share saved = savedShare("Media", "nas", "ann");
        // Applies to the last case alone, where the saved side is spelled in upper case with ";"
        // in place of "\".
        if (std::string(c.user) == "dom\\ann") saved.username = "DOM;ANN";  // folds equal
        Review r(portableFile(3, {fileShare("Media", "nas", "ann")}), libraryOf({saved}),
                 {saved.id});
        // Set after the file checks: a trailing dot or "\" never passes them, but the rule
        // must still hold for such texts.
        r.preview.rows[0].source.server = c.server;
        r.preview.rows[0].source.username = c.user;
        ImportRowEdits::chooseRowAction(r.preview, 0, "replace");
        // For dom\ann the expected answer is false instead of the table's value, because the saved
        // username was changed above to one that matches it.
        const bool expected = std::string(c.user) == "dom\\ann" ? false : c.candidate;
        EXPECT_EQ(r.review.reuseCandidate(r.preview, 0) != nullptr, expected)
            << c.server << " " << c.user;
        EXPECT_EQ(r.review.hasPendingReuseApproval(r.preview), expected);
        // True in all six cases: the password is kept whether or not approval is needed, so the
        // account decides about the approval and not about the keeping.
        EXPECT_TRUE(r.review.keepsSavedPassword(r.preview, 0));
    }
}

TEST(ImportReviewTest, ApprovalIsLostWithAPasswordEditAndAnAccountChange) {
    Share saved = savedShare("Media", "nas", "ann");
    Review r(portableFile(3, {fileShare("Media", "nas", "bob")}), libraryOf({saved}), {saved.id});
    ImportRowEdits::chooseRowAction(r.preview, 0, "replace");
    const Share* candidate = r.review.reuseCandidate(r.preview, 0);
    // Stops the test here on null, since the pointer is dereferenced next.
    ASSERT_NE(candidate, nullptr);
    // The approval is derived from the row and the saved share together, so it stands for this
    // exact pairing and stops matching when the saved side changes.
    ImportRowEdits::setReuseApproval(r.preview, 0,
                                     expectedReuseApproval(r.preview.rows[0], *candidate));
    EXPECT_TRUE(r.review.isReuseApproved(r.preview, 0));
    EXPECT_TRUE(r.canImport()) << r.conflict();

    // Typing a password removes the need; clearing it again brings it back, unapproved.
    ImportRowEdits::setPasswordText(r.preview, 0, SecretString("x"));
    // A typed password takes the place of the saved one, so nothing is reused and there is no
    // candidate.
    EXPECT_EQ(r.review.reuseCandidate(r.preview, 0), nullptr);
    ImportRowEdits::setPasswordText(r.preview, 0, SecretString(""));
    EXPECT_FALSE(r.review.isReuseApproved(r.preview, 0));
    EXPECT_TRUE(r.review.hasPendingReuseApproval(r.preview));

    // An approval given for an older state of the saved share no longer counts.
    candidate = r.review.reuseCandidate(r.preview, 0);
    ImportRowEdits::setReuseApproval(r.preview, 0,
                                     expectedReuseApproval(r.preview.rows[0], *candidate));
    // The id stays the same, so the row still replaces this share. The account goes from ann to
    // carl, which is still not the file's bob, so approval is needed again and the one given for
    // ann does not match.
    saved.username = "carl";
    r.setLibrary(libraryOf({saved}), {saved.id});
    EXPECT_TRUE(r.review.hasPendingReuseApproval(r.preview));
    // Without a saved password there is nothing to reuse.
    r.setLibrary(libraryOf({saved}), {});
    EXPECT_FALSE(r.review.hasPendingReuseApproval(r.preview));
    EXPECT_EQ(passwordPlaceholder(r.preview.rows[0], false), "Enter password");
}

TEST(ImportReviewTest, PasswordPlaceholdersAndHelp) {
    const Json guest{{"connectAs", "guest"}};
    const Json withPassword{{"password", "pw"}};
    struct Case {
        Json extra;
        // Given to the helpers directly, without asking a review, so the texts are tested apart
        // from the rules that decide it.
        bool keeps;
        const char* placeholder;
        const char* help;
    };
    // The placeholder and the help choose separately. A guest row needs no password, yet its help
    // follows the keep flag; a password in the file wins over a kept one in both texts.
    const Case cases[] = {
        {guest, true, "Not needed",
         "Leave blank to keep the saved password. Reuse review may be required."},
        {withPassword, true, "Included in file",
         "Leave blank to use the password included in the file."},
        {Json::object(), true, "Keep saved",
         "Leave blank to keep the saved password. Reuse review may be required."},
        {Json::object(), false, "Enter password", "If left blank, add a password after import."},
    };
    for (const Case& c : cases) {
        // An empty library is enough, since the texts depend on the row and the flag alone.
        const ImportPreview preview =
            PortableLibrary::preview(portableFile(3, {fileShare("M", "nas", "ann", c.extra)}), {});
        EXPECT_EQ(passwordPlaceholder(preview.rows[0], c.keeps), c.placeholder);
        EXPECT_EQ(passwordHelp(preview.rows[0], c.keeps), c.help);
    }
}

TEST(ImportReviewTest, MountAtDestinationTextFollowsTheChoices) {
    Share saved = savedShare("Media");
    saved.mountAtPath = "/Users/ann/Saved";
    // A version-1 file replacing a saved share brings that share's path.
    Review r(portableFile(1, {fileShare("Media"),
                              fileShare("Docs", "nas2", "ann", {{"mountFolderName", "D"}})}),
             libraryOf({saved}));
    // The row conflicts with the saved share and so starts skipped; the saved path shows once it
    // is the one being replaced.
    ImportRowEdits::chooseRowAction(r.preview, 0, "replace");
    struct Step {
        std::function<void()> act;
        const char* text;
    };
    // The steps run in order on the same row and build on each other. An empty override asks for
    // the default location, while nullopt removes the override and brings the saved path back. The
    // last step shows typed text unchanged, spaces included.
    const Step steps[] = {
        {[] {}, "/Users/ann/Saved"},
        {[&] { ImportRowEdits::setMountAtOverride(r.preview, 0, ""); }, "/Volumes/Media (Default)"},
        {[&] { ImportRowEdits::setMountAtOverride(r.preview, 0, std::nullopt); },
         "/Users/ann/Saved"},
        {[&] { ImportRowEdits::setMountAtOverride(r.preview, 0, " /x "); }, " /x "},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(r.review.mountAtDestinationText(r.preview, 0), step.text);
    }
    // The file's folder D differs from the share name Docs, so it is the row's own folder and gets
    // no "(Default)" mark.
    EXPECT_EQ(r.review.mountAtDestinationText(r.preview, 1), "/Volumes/D");
    // Folder text equal to the share name makes the row default-named again, so the path follows
    // the name typed next: Papers, not Docs.
    ImportRowEdits::setAddActionText(r.preview, 1, ImportAddText::folder, "Docs");
    ImportRowEdits::setAddActionText(r.preview, 1, ImportAddText::name, "Papers");
    EXPECT_EQ(r.review.mountAtDestinationText(r.preview, 1), "/Volumes/Papers (Default)");
    // Changing the action drops the custom path.
    ImportRowEdits::setMountAtOverride(r.preview, 0, "/Users/ann/Custom");
    ImportRowEdits::chooseRowAction(r.preview, 0, "new");
    // Neither the custom path nor /Users/ann/Saved remains: a new share takes nothing from the
    // saved one it conflicts with.
    EXPECT_EQ(r.review.mountAtDestinationText(r.preview, 0), "/Volumes/Media (Default)");
}

TEST(ImportReviewTest, FinderNamesByFileVersion) {
    Share saved = savedShare("Media");
    saved.finderName = "Saved Name";
    Review v3(portableFile(3, {fileShare("Media", "nas", "ann", {{"finderName", "File Name"}})}),
              libraryOf({saved}));
    // No action was chosen, so this conflicting row is still skipped; a version 3 file supplies
    // the name itself, whatever the action.
    EXPECT_EQ(v3.review.rowFinderName(v3.preview, 0), "File Name");
    Review v2(portableFile(2, {fileShare("Media"), fileShare("New", "nas3")}), libraryOf({saved}));
    EXPECT_EQ(v2.review.rowFinderName(v2.preview, 0), std::nullopt);  // skipped
    ImportRowEdits::chooseRowAction(v2.preview, 0, "replace");
    // A version 2 file takes the name from the share being replaced, so there is one only after
    // "replace". The added row below has no such share and stays without a name.
    EXPECT_EQ(v2.review.rowFinderName(v2.preview, 0), "Saved Name");
    EXPECT_EQ(v2.review.rowFinderName(v2.preview, 1), std::nullopt);
}

TEST(ImportReviewTest, DestinationSummariesAndToggles) {
    const ShareGroup libraryB{Uuid::random(), "B", {}};
    const ShareGroup libraryA{Uuid::random(), "A", {}};
    Review r(portableFile(3, {fileShare("M"), fileShare("N", "nas2")},
                          {fileGroup("C", {"m"}), fileGroup("b", {"M"})}),
             libraryOf({}, {libraryA, libraryB}));
    // Held by reference and read only before setLibrary is called below; after that the test
    // builds its destinations from the group id.
    const auto& options = r.review.rowDestinationOptions();
    ASSERT_EQ(options.size(), 3u);  // A, B, then the file's C; its b is B
    EXPECT_EQ(options[0].name, "A");
    EXPECT_EQ(options[2].name, "C");
    // Member names match without regard to case, so "m" and "M" both mean share M. The file's b
    // joins the library's B, and the summary follows the order of the options, not that of the
    // file.
    EXPECT_EQ(r.review.destinationSummary(r.preview, 0), "B, C");
    EXPECT_EQ(r.review.destinationSummary(r.preview, 1), "Ungrouped");

    // The toggle starts from the groups in effect, B and C, and stores the full set of three as
    // the override instead of just the change.
    r.review.toggleDestination(r.preview, 0, options[0].id, true);
    EXPECT_EQ(r.review.destinationSummary(r.preview, 0), "A, B, C");
    EXPECT_TRUE(r.preview.rows[0].destinationOverride.has_value());
    r.preview.preserveGroups = false;  // the override still decides
    EXPECT_EQ(r.review.destinationSummary(r.preview, 0), "A, B, C");
    // Without the override, preserveGroups decides again, and it is now false, so the file's
    // memberships are ignored.
    ImportRowEdits::setDestinationOverride(r.preview, 0, std::nullopt);
    EXPECT_EQ(r.review.destinationSummary(r.preview, 0), "Ungrouped");

    // A deleted library group makes the override fail; toggles are then ignored.
    r.review.toggleDestination(r.preview, 1, options[0].id, true);
    r.setLibrary(libraryOf({}, {libraryB}), {});
    EXPECT_EQ(r.review.destinationSummary(r.preview, 1),
              "An import destination group no longer exists. Review the destinations before "
              "importing.");
    // Library B still exists, but while the row's override fails to resolve none of its
    // destinations reads as selected.
    EXPECT_FALSE(r.review.isDestinationSelected(r.preview, 1,
                                                ImportDestination::existingGroup(libraryB.id)));
    EXPECT_TRUE(r.review.hasInvalidDestinations(r.preview));
    // A copy, not a reference, so that the comparison after the toggle can reveal a change.
    const auto before = r.preview.rows[1].destinationOverride;
    r.review.toggleDestination(r.preview, 1, ImportDestination::existingGroup(libraryB.id), true);
    EXPECT_EQ(r.preview.rows[1].destinationOverride, before);
}

TEST(ImportReviewTest, ConflictNamesFollowTheLibrary) {
    const Share one = savedShare("Media", "x1");
    Share two = savedShare("Other", "nas");
    // Gives this share the file row's server and share name, apart from case. It conflicts that
    // way, while the first share conflicts by its name.
    two.shareName = "media";
    Review r(portableFile(3, {fileShare("Media")}), libraryOf({one, two}));
    EXPECT_EQ(r.review.conflictingShareNames(r.preview, 0),
              (std::vector<std::string>{"Media", "Other"}));
    // The preview is not rebuilt, so it still records both conflicts. Names are looked up in the
    // current library, and a share that is gone drops out of the list.
    r.setLibrary(libraryOf({two}), {});
    EXPECT_EQ(r.review.conflictingShareNames(r.preview, 0), (std::vector<std::string>{"Other"}));
    r.setLibrary(libraryOf({}), {});
    EXPECT_TRUE(r.review.conflictingShareNames(r.preview, 0).empty());
}

}  // namespace
}  // namespace drivlet
