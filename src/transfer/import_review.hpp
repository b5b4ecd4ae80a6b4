#pragma once
// The import review: the row operations that change a reviewed preview one row at a time, and
// the rules that decide what each row shows and whether the import may run. Everything here is
// a function of the preview, the saved library and the set of shares with a saved password.
//
// The checks run on every keystroke over files of many thousand rows, so ImportReview keeps
// what it derives: indexes of the file (which never changes during a review) for its whole life,
// indexes of the library until the next setLibrary, and per-row values (name keys, destination
// keys, folder and path checks) remembered together with the row texts they came from, so a
// changed row recomputes only itself.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/secret_string.hpp"
#include "base/uuid.hpp"
#include "library/library_document.hpp"
#include "library/share.hpp"
#include "transfer/import_destination.hpp"
#include "transfer/import_preview.hpp"
#include "transfer/saved_password_reuse_approval.hpp"

namespace drivlet {

// The replacement target of a Replace choice whose saved share is not chosen yet.
inline const Uuid unselectedImportTarget{};

// The two texts of an add action.
enum class ImportAddText { name, folder };

// Row operations: each changes at most the row at `index` (a valid position) and nothing else
// of the preview. setRowAction is the one way an action changes.
namespace ImportRowEdits {

bool isIncluded(const ImportPreview& preview, std::size_t index);
// "replace", "new" or "skip".
std::string actionWord(const ImportPreview& preview, std::size_t index);

// Sets a different action and drops what was chosen for the old one (approval, destinations,
// Mount At; the typed password too when the row becomes Skip). True when the row changed.
bool setRowAction(ImportPreview& preview, std::size_t index, ImportAction action);
// On: New under the file's name and folder; off: Skip.
void setIncluded(ImportPreview& preview, std::size_t index, bool on);
// The action picker: "new", "replace" (the only conflicting share, else the unchosen target)
// or anything else for Skip. Choosing the row's current kind changes nothing.
void chooseRowAction(ImportPreview& preview, std::size_t index, std::string_view word);
void setReplacementTarget(ImportPreview& preview, std::size_t index, const Uuid& target);

// The add action's name or folder; empty for other actions.
std::string addActionText(const ImportPreview& preview, std::size_t index, ImportAddText which);
// Only for an add action; changes nothing else of the row. True when the row changed.
bool setAddActionText(ImportPreview& preview, std::size_t index, ImportAddText which,
                      std::string text);

// None: follow the path the row brings; the empty text: the default location.
void setMountAtOverride(ImportPreview& preview, std::size_t index, std::optional<std::string> path);
// None: follow the default destinations; the empty set: no group.
void setDestinationOverride(ImportPreview& preview, std::size_t index,
                            std::optional<ImportDestinationSet> destinations);
// Typing in the password field: a different text replaces the override and drops the approval.
void setPasswordText(ImportPreview& preview, std::size_t index, SecretString text);
void setReuseApproval(ImportPreview& preview, std::size_t index,
                      std::optional<SavedPasswordReuseApproval> approval);

bool awaitsReplacementTarget(const ImportPreview& preview, std::size_t index);

}  // namespace ImportRowEdits

// The approval a row needs to keep the candidate's saved password: the saved share's server and
// user name and the incoming ones, as stored.
SavedPasswordReuseApproval expectedReuseApproval(const ImportRow& row, const Share& candidate);

// The password field's placeholder (also the status text of a guest row) and help text.
std::string passwordPlaceholder(const ImportRow& row, bool keepsSavedPassword);
std::string passwordHelp(const ImportRow& row, bool keepsSavedPassword);

// The footer's attention line for a number of rows with an unusable default folder.
std::optional<std::string> attentionSummary(std::size_t count);

// The conflict message's sentences, for callers that rebuild the rule.
namespace ImportReviewText {
inline constexpr std::string_view usedBySavedShare = ": Mount At destination is already used by ";
inline constexpr std::string_view alsoSelectedFor = ": Mount At destination is also selected for ";
}  // namespace ImportReviewText

class ImportReview {
  public:
    // The file's indexes are built here; the library starts empty (call setLibrary).
    explicit ImportReview(const PortableLibraryDocument& source);

    // Rebuilds every library-derived index; call on every change of either value.
    void setLibrary(const LibraryDocument& library, const std::set<Uuid>& passwordIDs);
    const LibraryDocument& library() const { return library_; }

    // --- One row -------------------------------------------------------------------------
    // The saved share a Replace row targets, when it is still in the library.
    const Share* replacedShare(const ImportRow& row) const;
    std::optional<std::string> rowMountAtPath(const ImportPreview& preview,
                                              std::size_t index) const;
    std::optional<std::string> rowFinderName(const ImportPreview& preview, std::size_t index) const;
    // The library's groups, then the file's groups whose name key matches none of them.
    const std::vector<ImportDestinationOption>& rowDestinationOptions() const { return options_; }
    // Throws PondrixError when a destination cannot be resolved.
    ImportDestinationSet rowDestinations(const ImportPreview& preview, std::size_t index) const;
    // The option names in option order, "Ungrouped", or the resolution error's text.
    std::string destinationSummary(const ImportPreview& preview, std::size_t index) const;
    bool isDestinationSelected(const ImportPreview& preview, std::size_t index,
                               const ImportDestination& option) const;
    // Ignored when the row's destinations cannot be resolved.
    void toggleDestination(ImportPreview& preview, std::size_t index,
                           const ImportDestination& destination, bool on) const;

    bool keepsSavedPassword(const ImportPreview& preview, std::size_t index) const;
    // The saved share whose password the row would reuse for another server, account or mode.
    const Share* reuseCandidate(const ImportPreview& preview, std::size_t index) const;
    bool isReuseApproved(const ImportPreview& preview, std::size_t index) const;

    // The destination as shown: the Mount At path, else "/Volumes/…" with " (Default)" when
    // the folder follows the SMB share name.
    std::string mountAtDestinationText(const ImportPreview& preview, std::size_t index) const;
    bool hasUnusableDefaultFolder(const ImportPreview& preview, std::size_t index) const;

    // The names of the conflicting saved shares still in the library, in the row's order.
    std::vector<std::string> conflictingShareNames(const ImportPreview& preview,
                                                   std::size_t index) const;
    // The saved shares a Replace row may target, in library order.
    std::vector<const Share*> replacementChoices(const ImportPreview& preview,
                                                 std::size_t index) const;

    // --- The whole preview ----------------------------------------------------------------
    std::size_t selectedRowCount(const ImportPreview& preview) const;
    bool hasUnchosenReplacement(const ImportPreview& preview) const;
    bool hasPendingReuseApproval(const ImportPreview& preview) const;
    bool hasInvalidDestinations(const ImportPreview& preview) const;
    std::size_t unusableDefaultFolderCount(const ImportPreview& preview) const;
    // The first problem with a Mount At destination: a rejected path, a path a saved share
    // (not being replaced) uses, or one another selected row also selects.
    std::optional<std::string> mountAtConflictMessage(const ImportPreview& preview) const;
    // Whether the Import button is enabled.
    bool canImport(const ImportPreview& preview, bool saving) const;

  private:
    // What a row derives from its texts, with the texts it was derived from.
    struct RowMemo {
        bool hasNameKey = false;
        std::string fileNameKey;  // the file share's name (fixed)

        bool hasDestination = false;
        std::string name, folder;              // the row's name and folder
        std::optional<std::string> path;       // its effective Mount At path
        std::string destinationKey;            // name key of the destination
        bool followsShareName = false;         // folder equals the SMB share name
        std::optional<bool> usableName;        // the name can be a folder name
        std::optional<std::string> pathError;  // the Mount At path's rejection

        // The saved shares at the destination, for the library generation it was read from.
        std::uint64_t hitsGeneration = 0;
        const std::vector<std::size_t>* libraryHits = nullptr;

        // Where the row is entered in the index of selected destinations (none when it is not).
        std::set<std::size_t>* bucket = nullptr;
        std::string_view bucketKey;
    };

    // Brings the index of selected rows by destination key up to date with every row.
    void updateDestinationIndex(const ImportPreview& preview) const;

    RowMemo& memo(const ImportPreview& preview, std::size_t index) const;
    const std::string& fileNameKey(const ImportPreview& preview, std::size_t index) const;
    // Brings the destination part of the memo up to date with the row's texts.
    RowMemo& destinationMemo(const ImportPreview& preview, std::size_t index) const;
    bool usableName(RowMemo& memo) const;
    std::optional<ImportDestination> resolvedOverride(const ImportDestination& destination,
                                                      std::string* error) const;
    const ImportDestination& resolvedFileGroup(std::size_t group) const {
        return fileGroupDestinations_[group];
    }

    // The file.
    int version_;
    std::vector<std::string> fileGroupNames_;                  // exact names, file order
    std::unordered_set<std::string> fileGroupCanonicalNames_;  // canonical keys
    std::vector<std::string> fileGroupNameKeys_;               // name keys, file order
    std::unordered_map<std::string, std::vector<std::size_t>> fileGroupsOfMember_;

    // The library.
    LibraryDocument library_;
    std::unordered_set<Uuid> passwordIDs_;
    std::unordered_map<Uuid, std::size_t> shareIndex_;  // first in library order
    std::unordered_map<std::string, std::vector<std::size_t>> sharesByPathKey_;
    std::unordered_map<std::string, Uuid> libraryGroupsByKey_;  // first by name key
    std::unordered_set<Uuid> libraryGroupIDs_;
    std::unordered_map<Uuid, std::vector<Uuid>> groupsOfShare_;
    std::vector<ImportDestination> fileGroupDestinations_;  // each file group, resolved
    std::vector<ImportDestinationOption> options_;
    std::unordered_map<ImportDestination, std::size_t> optionIndex_;

    std::uint64_t libraryGeneration_ = 0;

    mutable std::vector<RowMemo> memos_;
    // Selected rows by destination key, in row order; buckets are kept once made, so the rows'
    // pointers to them stay valid.
    mutable std::unordered_map<std::string, std::set<std::size_t>> rowsByKey_;
};

}  // namespace drivlet
