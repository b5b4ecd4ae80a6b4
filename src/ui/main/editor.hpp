#pragma once
// What the main window's editor sheet shows: a share, a group, an import to review or the
// export. Two values with the same identity keep an open sheet's content; a different identity
// replaces it.

#include <optional>
#include <set>
#include <string>
#include <variant>

#include "base/uuid.hpp"
#include "library/share.hpp"
#include "library/share_group.hpp"
#include "transfer/import_preview.hpp"

namespace drivlet::ui {

class Editor {
  public:
    struct ShareCase {
        Share share;
        bool isNew = false;
        // None: the editor takes the groups that list the share; a set, even an empty one, is
        // the editor's starting choice.
        std::optional<std::set<Uuid>> initialGroupIDs;
        friend bool operator==(const ShareCase&, const ShareCase&) = default;
    };
    struct GroupCase {
        ShareGroup group;
        friend bool operator==(const GroupCase&, const GroupCase&) = default;
    };
    struct ImportCase {
        ImportPreview preview;
        friend bool operator==(const ImportCase&, const ImportCase&) = default;
    };
    struct ExportCase {
        friend bool operator==(const ExportCase&, const ExportCase&) = default;
    };
    using Value = std::variant<ShareCase, GroupCase, ImportCase, ExportCase>;

    static Editor share(Share share, bool isNew, std::optional<std::set<Uuid>> initialGroupIDs);
    static Editor group(ShareGroup group);
    static Editor importLibrary(ImportPreview preview);
    static Editor exportLibrary();

    const Value& value() const { return value_; }
    // "share-" or "group-" followed by the upper-case identifier, "import" or "export".
    std::string identity() const;

    friend bool operator==(const Editor&, const Editor&) = default;

  private:
    explicit Editor(Value value) : value_(std::move(value)) {}
    Value value_;
};

}  // namespace drivlet::ui
