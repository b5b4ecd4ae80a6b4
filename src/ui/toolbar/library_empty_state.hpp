#pragma once
// The library's empty state, shown by the share table's empty view when no share is shown, the
// trimmed search text is empty and the scope is not `mounted`: one wording for the whole library
// and one for a selected group, both offering "Add Share" and a second action.

#include <optional>
#include <string>

#include "library/share_group.hpp"

namespace drivlet::ui {

enum class LibraryEmptyStateAction { importLibrary, editGroup };

struct LibraryEmptyState {
    static constexpr std::string_view symbol = "externaldrive.badge.wifi";
    static constexpr std::string_view addShareTitle = "Add Share";
    static constexpr std::string_view addShareSymbol = "plus";

    std::string label;
    std::string description;
    std::string secondTitle;
    LibraryEmptyStateAction secondAction = LibraryEmptyStateAction::importLibrary;
    // The group "Edit Group…" opens; none for the library's wording.
    std::optional<ShareGroup> group;

    static LibraryEmptyState make(const std::optional<ShareGroup>& selectedGroup);
    friend bool operator==(const LibraryEmptyState&, const LibraryEmptyState&) = default;
};

}  // namespace drivlet::ui
