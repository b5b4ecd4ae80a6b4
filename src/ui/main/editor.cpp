/*
 * Wraps each kind of sheet content in its own case of one variant, and derives from the active
 * case the string that identifies the sheet.
 */
#include "ui/main/editor.hpp"

namespace drivlet::ui {

Editor Editor::share(Share share, bool isNew, std::optional<std::set<Uuid>> initialGroupIDs) {
    return Editor(ShareCase{std::move(share), isNew, std::move(initialGroupIDs)});
}

Editor Editor::group(ShareGroup group) {
    return Editor(GroupCase{std::move(group)});
}

Editor Editor::importLibrary(ImportPreview preview) {
    return Editor(ImportCase{std::move(preview)});
}

Editor Editor::exportLibrary() {
    return Editor(ExportCase{});
}

// Two different import previews both give "import", so they count as the same sheet although they
// compare unequal.
std::string Editor::identity() const {
    struct Identity {
        std::string operator()(const ShareCase& c) const { return "share-" + c.share.id.text(); }
        std::string operator()(const GroupCase& c) const { return "group-" + c.group.id.text(); }
        std::string operator()(const ImportCase&) const { return "import"; }
        std::string operator()(const ExportCase&) const { return "export"; }
    };
    // std::visit needs an overload for each case, so a new one without its own does not compile.
    return std::visit(Identity{}, value_);
}

}  // namespace drivlet::ui
