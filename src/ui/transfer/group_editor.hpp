#pragma once
// The group sheet's state: the group being edited (a copy; the library changes only when it is
// saved), the running or failed save, and the lists the sheet derives from the copy and the app
// model's current library on every showing.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/task.hpp"
#include "base/uuid.hpp"
#include "library/library_document.hpp"
#include "library/share.hpp"
#include "library/share_group.hpp"

namespace drivlet {
class AppModel;
}

namespace drivlet::ui {

class GroupEditor {
  public:
    // A row of "Selected shares · mount order".
    struct SelectedRow {
        Uuid id;
        std::string name;
        std::size_t position = 0;  // the member's place in the group's member list
        bool canMoveUp = false;
        bool canMoveDown = false;
        std::string moveUpHelp;    // "Move <name> up"
        std::string moveDownHelp;  // "Move <name> down"

        friend bool operator==(const SelectedRow&, const SelectedRow&) = default;
    };

    // A row of "Available shares".
    struct AvailableRow {
        Uuid id;
        std::string name;
        // "Also in " and the share's other groups; none when it is in no other group.
        std::optional<std::string> alsoIn;

        friend bool operator==(const AvailableRow&, const AvailableRow&) = default;
    };

    // Everything the sheet shows, derived from the state and the current library. A section
    // with no rows is not shown.
    struct Presentation {
        std::string title;
        std::vector<SelectedRow> selected;
        std::vector<AvailableRow> available;
        bool showsHint = false;  // the library has no shares at all
        std::optional<std::string> error;
        bool listEnabled = true;
        bool cancelEnabled = true;
        bool saveEnabled = false;
    };

    explicit GroupEditor(ShareGroup group) : group(std::move(group)) {}

    ShareGroup group;
    bool saving = false;
    std::optional<std::string> error;

    // Closes the sheet after a successful save.
    std::function<void()> dismiss;
    // Told after the running save changed the state by itself (its failure).
    std::function<void()> changed;

    // The library holds no group with this identifier.
    bool isNew(const LibraryDocument& library) const;
    // The library shares named by the members, in member order; unknown members are skipped.
    std::vector<Share> selectedShares(const LibraryDocument& library) const;
    // The library shares that are not members, in library order.
    std::vector<Share> availableShares(const LibraryDocument& library) const;
    // The names of the library's other groups that hold the share, in library order.
    std::vector<std::string> otherGroupNames(const Uuid& shareID,
                                             const LibraryDocument& library) const;

    Presentation present(const LibraryDocument& library) const;

    bool isMember(const Uuid& shareID) const;
    // Ticking appends the share at the end of the mount order; unticking removes every
    // occurrence and keeps the others' order.
    void setMember(const Uuid& shareID, bool member);
    // Swaps the member at `position` with its neighbour `offset` places away (-1 up, +1 down);
    // nothing when either place lies outside the member list.
    void move(std::size_t position, int offset);
    // Not while saving, and only with a name that is not blank.
    bool canSave() const;

    // Marks the sheet as saving and clears the last error; the group as it stands now is what
    // the save writes, whatever is typed meanwhile.
    ShareGroup beginSave();

    // Saves through the app model and applies the outcome to the editor while it exists: it
    // closes on success and shows the failure's sentence otherwise.
    static Task<> run(std::weak_ptr<GroupEditor> editor, std::shared_ptr<AppModel> model,
                      ShareGroup group);

    // The prompt of the name field.
    static constexpr const char* namePrompt = "Office";
};

}  // namespace drivlet::ui
