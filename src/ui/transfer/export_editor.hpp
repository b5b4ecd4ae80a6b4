#pragma once
// The export sheet's state: which shares are ticked, whether saved passwords go into the file,
// and the running or failed export. The sheet never copies the library: every presentation is
// built from the app model's current library, so shares deleted elsewhere leave the list while
// their ticks stay counted (and make the export fail, as they should).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/main_executor.hpp"
#include "base/task.hpp"
#include "base/uuid.hpp"
#include "library/library_document.hpp"
#include "library/library_repository.hpp"

namespace drivlet::ui {

class ExportEditor {
  public:
    // One share of the list, in library order.
    struct Row {
        Uuid id;
        std::string name;
        // The names of the share's groups in library order joined by ", ", or "Ungrouped".
        std::string groupsText;
        // The server, "/" and the SMB share name.
        std::string location;
        bool ticked = false;

        friend bool operator==(const Row&, const Row&) = default;
    };

    // Everything the sheet shows, derived from the state and the current library.
    struct Presentation {
        std::vector<Row> rows;
        std::string passwordExplanation;
        std::optional<std::string> error;
        std::string countText;
        std::string exportTitle;
        bool exportEnabled = false;
        // False while saving: no checkbox, button or option reacts.
        bool contentEnabled = true;
    };

    // The values one export runs with, taken when its file location was confirmed.
    struct Request {
        std::set<Uuid> ids;
        bool includePasswords = false;
        std::string target;  // a local path or a "file:" URL
        // When the user asked for it: the write's deadline counts from here, so that the sheet
        // lets the user go at that deadline whatever came before the write.
        std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
    };

    std::set<Uuid> selectedIDs;
    bool includePasswords = false;
    bool saving = false;
    std::optional<std::string> error;

    // Closes the sheet after a successful export.
    std::function<void()> dismiss;
    // Says where the file went, once it is written (before `dismiss`).
    std::function<void(const std::string&)> exported;
    // Says what became of an export whose outcome was not known at its deadline, when that is
    // not good news (it was not saved, or its volume went away before it could be known), once
    // it is known (the sheet may be gone by then).
    std::function<void(const std::string&)> toldLater;
    // Told after the running export changed the state by itself (its failure).
    std::function<void()> changed;

    // Every showing starts with every share of the library ticked.
    void shown(const LibraryDocument& library) { selectAll(library); }
    void selectAll(const LibraryDocument& library);
    void selectNone() { selectedIDs.clear(); }
    void setTicked(const Uuid& id, bool ticked);

    Presentation present(const LibraryDocument& library) const;
    std::string passwordExplanation() const;
    // The save panel's message, which follows the password option.
    std::string savePanelMessage() const;
    bool canExport() const { return !saving && !selectedIDs.empty(); }

    // The sentence of an export whose file was being moved into place when its volume stopped
    // answering past the deadline: the file at `where` may or may not be there.
    static std::string notKnownYetText(const std::string& where);
    // The sentence of such an export whose volume went before it answered: the errno its
    // folder gave, or 0 when its folder is no longer on that volume.
    static std::string volumeAwayText(const std::string& where, int error);
    // The sentence of such an export that its volume did not take.
    static std::string notSavedText(const std::string& where);

    // The sentence that confirms a written export: where the file is, and that it holds
    // passwords when it does.
    static std::string confirmation(const Request& request);

    // A file location was confirmed: takes this export's values, marks the sheet as saving and
    // clears the last error.
    Request begin(std::string target);

    // The export of a confirmed request: the repository builds the bytes on a worker, the
    // private atomic writer puts them at the target, and the bytes (which may hold plain-text
    // passwords) are wiped whatever happened. The result goes to the editor only while it
    // still exists; the export is never cancelled by the sheet going away. A write whose move
    // into place a silent volume holds past the deadline ends the saving with notKnownYetText,
    // and what became of it is told (`exported`, `toldLater`, and the sheet while it still
    // shows what was not known) once the volume lets it be known, by one post to `executor`
    // for each thing told.
    static Task<> run(std::weak_ptr<ExportEditor> editor,
                      std::shared_ptr<LibraryRepository> repository, Request request,
                      MainExecutor& executor);

    // The file name the save panel proposes.
    static constexpr const char* proposedFileName = "Drivlet Export.json";
};

}  // namespace drivlet::ui
