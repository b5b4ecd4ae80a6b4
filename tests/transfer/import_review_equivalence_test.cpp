// The review's indexed checks against the rules walked literally, row by row and share by
// share, on many random small previews that are edited between checks as a user would.

#include <gtest/gtest.h>

#include <random>

#include "base/text.hpp"
#include "library/library_validation.hpp"
#include "transfer/import_review.hpp"
#include "transfer/portable_import.hpp"

namespace drivlet {
namespace {

// Names and paths that differ only in case, width, composition, spaces or accents.
const std::vector<std::string> names = {"Media",  "media",       "MEDIA",        "\357\274\255edia",
                                        " Media", "Caf\xc3\xa9", "Cafe\xcc\x81", "Cafe",
                                        "a/b",    "Photos"};
// Some entries equal a default destination: "/Volumes/" plus the name "Media" is the first one. An
// explicit path can therefore collide with a row or share that has none.
const std::vector<std::string> paths = {"/Volumes/Media",
                                        "/volumes/media ",
                                        "/Users/a/Caf\xc3\xa9",
                                        "/Users/a/Cafe\xcc\x81",
                                        "relative",
                                        "/Volumes/Photos",
                                        "/Volumes/",
                                        "/Volumes/MEDIA"};

// The destination of a row, as the rule states it.
std::string literalDestination(const ImportRow& row, const std::optional<std::string>& path) {
    // An addition carries its own name and folder, which take the place of those in the file.
    // Other actions use the file's values.
    const auto* add = row.action.addition();
    const std::string& name = add ? add->name : row.source.name;
    const std::string& folder = add ? add->mountFolderName : row.source.mountFolderName;
    if (path) return *path;
    // A folder equal to the share's name on the server counts as not chosen, and the display name
    // is used. With shareName and folder "Media" and name "Photos" the result is
    // "/Volumes/Photos"; with folder "Cafe" it is "/Volumes/Cafe". Canonical equality lets the
    // composed and decomposed spellings of an accented letter match.
    return "/Volumes/" + (text::canonicallyEqual(folder, row.source.shareName) ? name : folder);
}

// Also returns nullptr for a replacement whose target is not in the library, which happens with
// the unselected target and after the library has been exchanged. The pointer refers into the
// given library.
const Share* literalTarget(const ImportRow& row, const LibraryDocument& library) {
    const auto* replace = row.action.replacement();
    if (!replace) return nullptr;
    for (const Share& share : library.shares) {
        if (share.id == replace->targetID) return &share;
    }
    return nullptr;
}

// Returns the first problem found. The message is compared as text with that of the review, so the
// order is part of the rule: rows from top to bottom and, within a row, an invalid path, then
// saved shares, then other rows.
std::optional<std::string> literalConflict(const ImportPreview& preview,
                                           const LibraryDocument& library) {
    // Collected from all rows before any is checked, because a share replaced by a later row
    // already frees its destination for an earlier one.
    std::vector<Uuid> replaced;
    for (const ImportRow& row : preview.rows) {
        if (const auto* replace = row.action.replacement()) replaced.push_back(replace->targetID);
    }
    const auto key = [](const std::string& s) { return LibraryValidation::normalized(s); };
    const auto pathOf = [&](const ImportRow& row) {
        return row.effectiveMountAtPath(preview.source.version, literalTarget(row, library));
    };
    for (std::size_t i = 0; i < preview.rows.size(); ++i) {
        const ImportRow& row = preview.rows[i];
        if (row.action.isSkip()) continue;
        // Messages name a row by its name in the file, even if the addition was renamed.
        const std::string& name = row.source.name;
        const auto path = pathOf(row);
        const std::string destination = literalDestination(row, path);
        // Only an explicit path is validated. A default destination is built from a name, and its
        // fitness is counted separately by literalUnusableCount.
        if (path) {
            try {
                LibraryValidation::validateMountAtPath(*path);
            } catch (const Error& error) {
                return name + ": " + error.description();
            }
        }
        for (const Share& share : library.shares) {
            if (std::find(replaced.begin(), replaced.end(), share.id) != replaced.end()) continue;
            if (key(LibraryValidation::requestedPath(share)) == key(destination)) {
                return name + ": Mount At destination is already used by " + share.name + ".";
            }
        }
        // If rows 0 and 2 share a destination and nothing else is wrong, row 0 reports it and
        // names row 2, because the outer loop reaches row 0 first.
        for (std::size_t j = 0; j < preview.rows.size(); ++j) {
            const ImportRow& other = preview.rows[j];
            if (j == i || other.action.isSkip()) continue;
            if (key(literalDestination(other, pathOf(other))) == key(destination)) {
                return name + ": Mount At destination is also selected for " + other.source.name +
                       ".";
            }
        }
    }
    return std::nullopt;
}

// Counts the rows whose display name would become the folder but cannot serve as one. An explicit
// path or a folder of its own takes the name out of play, so such rows are passed over.
std::size_t literalUnusableCount(const ImportPreview& preview, const LibraryDocument& library) {
    std::size_t count = 0;
    for (const ImportRow& row : preview.rows) {
        if (row.action.isSkip()) continue;
        if (row.effectiveMountAtPath(preview.source.version, literalTarget(row, library))) {
            continue;
        }
        const auto* add = row.action.addition();
        const std::string& name = add ? add->name : row.source.name;
        const std::string& folder = add ? add->mountFolderName : row.source.mountFolderName;
        if (text::canonicallyEqual(folder, row.source.shareName) &&
            !LibraryValidation::canUseDefaultFolderName(name)) {
            ++count;
        }
    }
    return count;
}

// Makes random libraries, previews and edits from one engine, so every draw shifts all that
// follow. Adding or removing a call to below therefore changes each later trial, although the run
// stays repeatable.
class Generator {
  public:
    explicit Generator(unsigned seed) : random_(seed) {}

    // Gives 0 to n - 1. n must be at least 1, since 0 - 1 wraps around to the largest value;
    // callers test for an empty list before drawing from it.
    std::size_t below(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
    }
    const std::string& name() { return names[below(names.size())]; }
    const std::string& path() { return paths[below(paths.size())]; }

    // Up to 4 shares and 2 groups, with no check for duplicates. Clashing names are wanted here,
    // as they are what the compared checks have to agree on.
    LibraryDocument library() {
        LibraryDocument library;
        // The count is drawn once, when the loop starts. Counting down avoids a fresh draw at each
        // test of the condition.
        for (std::size_t i = below(5); i > 0; --i) {
            Share share(Uuid::random(), name(), "nas", name(), "ann", name(), false, std::nullopt,
                        std::nullopt, ShareConnectAs::registeredUser);
            if (below(3) == 0) share.mountAtPath = path();
            library.shares.push_back(share);
        }
        for (std::size_t i = below(3); i > 0; --i) {
            ShareGroup group{Uuid::random(), name(), {}};
            if (!library.shares.empty() && below(2) == 0) {
                group.memberIDs.push_back(library.shares[below(library.shares.size())].id);
            }
            library.groups.push_back(group);
        }
        return library;
    }

    ImportPreview preview(const LibraryDocument& library) {
        ImportPreview preview;
        preview.source.version = 1 + static_cast<int>(below(3));
        for (std::size_t i = 1 + below(6); i > 0; --i) {
            PortableShare share;
            share.name = name();
            share.shareName = name();
            // Half the rows copy the server's share name, so the rule that falls back to the
            // display name is used often and not just by chance.
            share.mountFolderName = below(2) ? share.shareName : name();
            // Version 1 rows never get a path from the file here.
            if (preview.source.version > 1 && below(3) == 0) share.mountAtPath = path();
            preview.source.shares.push_back(share);
            ImportRow row;
            row.source = share;
            // The conflicts are random instead of computed, so a row may claim one with a share it
            // does not resemble, or miss a real one.
            for (const Share& saved : library.shares) {
                if (below(2) == 0) row.conflictingShareIDs.push_back(saved.id);
            }
            // The row has to be in the preview first, because edits find it by its index.
            preview.rows.push_back(row);
            edit(preview, preview.rows.size() - 1, library);
        }
        for (std::size_t i = below(3); i > 0; --i) {
            // Member names are drawn freely, so a group can list a share that the file does not
            // contain, or the same one twice.
            PortableGroup group{name(), {}};
            for (std::size_t m = below(3); m > 0; --m) group.memberNames.push_back(name());
            preview.source.groups.push_back(group);
        }
        preview.preserveGroups = below(2) == 0;
        return preview;
    }

    // One change to one row, as the row operations make it.
    void edit(ImportPreview& preview, std::size_t index, const LibraryDocument& library) {
        // index must be below the number of rows. Draws 0 to 5 have their own case and 6 falls to
        // the default, which skips the row.
        switch (below(7)) {
            case 0:
                ImportRowEdits::setIncluded(preview, index, below(2) == 0);
                break;
            case 1:
                // The test for an empty library comes first, so no share is drawn from an empty
                // list. Otherwise one time in four the row becomes a replacement with no target
                // chosen yet.
                ImportRowEdits::setRowAction(
                    preview, index,
                    library.shares.empty() || below(4) == 0
                        ? ImportAction::replace(unselectedImportTarget)
                        : ImportAction::replace(library.shares[below(library.shares.size())].id));
                break;
            case 2:
                ImportRowEdits::setRowAction(preview, index, ImportAction::add(name(), name()));
                break;
            case 3:
                ImportRowEdits::setAddActionText(
                    preview, index, below(2) ? ImportAddText::name : ImportAddText::folder, name());
                break;
            case 4:
                // No override, a path and an empty string each come up about a third of the time.
                // The empty string is a present value and so a different input from no override.
                ImportRowEdits::setMountAtOverride(
                    preview, index,
                    below(3) == 0 ? std::nullopt
                                  : std::optional<std::string>(below(2) ? path() : ""));
                break;
            case 5: {
                ImportDestinationSet set;
                // One existing group in three is a random identifier that the library lacks, which
                // produces invalid destinations. The set may also stay empty, and an empty
                // override is not the same as none.
                if (!library.groups.empty() && below(2)) {
                    set.insert(ImportDestination::existingGroup(
                        below(3) ? library.groups[below(library.groups.size())].id
                                 : Uuid::random()));
                }
                if (below(2)) set.insert(ImportDestination::sourceGroup(name()));
                ImportRowEdits::setDestinationOverride(
                    preview, index,
                    below(3) == 0 ? std::nullopt : std::optional<ImportDestinationSet>(set));
                break;
            }
            default:
                ImportRowEdits::setRowAction(preview, index, ImportAction::skip());
        }
    }

  private:
    std::mt19937 random_;
};

// Turns a result or a thrown error into text, so that both sides can be compared in one step,
// errors included. A result starts with its size, as in "2:Media,Photos,", and the caller relies
// on that leading digit to tell it from an error.
std::string destinationsText(const std::function<ImportDestinationSet()>& resolve,
                             const ImportPreview& preview, const LibraryDocument& library) {
    try {
        const ImportDestinationSet set = resolve();
        std::vector<std::string> parts;
        for (const auto& option : PortableLibrary::destinationOptions(preview, library.groups)) {
            if (set.contains(option.id)) parts.push_back(option.name);
        }
        // The size counts the whole set, while the names cover only what the options offer, so an
        // identifier outside the options still shows up as a difference.
        std::string out = std::to_string(set.size()) + ":";
        for (const auto& part : parts) out += part + ",";
        return out;
    } catch (const Error& error) {
        return error.description();
    }
}

// Runs each check both ways on the same state. A failed ASSERT leaves only this function, not the
// test that called it, so where must identify the trial and the step.
void expectSameResults(const ImportReview& review, const ImportPreview& preview,
                       const LibraryDocument& library, const std::string& where) {
    ASSERT_EQ(review.mountAtConflictMessage(preview), literalConflict(preview, library)) << where;
    ASSERT_EQ(review.unusableDefaultFolderCount(preview), literalUnusableCount(preview, library))
        << where;
    bool anyInvalid = false;
    for (std::size_t i = 0; i < preview.rows.size(); ++i) {
        const std::string mine =
            destinationsText([&] { return review.rowDestinations(preview, i); }, preview, library);
        const std::string theirs = destinationsText(
            [&] {
                return PortableLibrary::effectiveDestinations(preview.rows[i], preview, library);
            },
            preview, library);
        ASSERT_EQ(mine, theirs) << where << " row " << i;
        // An error on a skipped row does not count, since that row will not be imported. A first
        // character that is not a digit marks an error text.
        if (!preview.rows[i].action.isSkip() &&
            !std::isdigit(static_cast<unsigned char>(theirs[0]))) {
            anyInvalid = true;
        }
    }
    ASSERT_EQ(review.hasInvalidDestinations(preview), anyInvalid) << where;
}

TEST(ImportReviewEquivalenceTest, IndexedChecksAgreeWithTheLiteralWalkThroughEdits) {
    Generator generate(20261214);
    int conflicts = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        LibraryDocument library = generate.library();
        ImportPreview preview = generate.preview(library);
        // Built once per trial and kept through the six steps. Later changes reach it only through
        // setLibrary and the preview passed to each check, so an index that went stale after an
        // edit would show up as a difference.
        ImportReview review(preview.source);
        review.setLibrary(library, {});
        const std::string where = "trial " + std::to_string(trial);
        expectSameResults(review, preview, library, where);
        for (int step = 0; step < 6; ++step) {
            // About one step in six exchanges the whole library while the rows keep their old
            // identifiers. Replacement targets and existing groups then point at nothing, and the
            // review has to be told of the new library before the comparison.
            if (generate.below(6) == 0) {
                library = generate.library();
                review.setLibrary(library, {});
            } else {
                generate.edit(preview, generate.below(preview.rows.size()), library);
            }
            expectSameResults(review, preview, library, where + " step " + std::to_string(step));
        }
        // Counts trials by the state after their last step. Of the 3000, more than a tenth must
        // end with a conflict and more than a tenth without one.
        if (review.mountAtConflictMessage(preview)) ++conflicts;
    }
    // The generator must exercise both outcomes.
    EXPECT_GT(conflicts, 300);
    EXPECT_LT(conflicts, 2700);
}

}  // namespace
}  // namespace drivlet
