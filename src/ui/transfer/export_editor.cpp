#include "ui/transfer/export_editor.hpp"

#include <exception>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/posix_error.hpp"
#include "base/secret_string.hpp"
#include "reconnect/mount_table_observation.hpp"
#include "transfer/chosen_file_work.hpp"
#include "transfer/portable_file_writer.hpp"
#include "transfer/share_export.hpp"

namespace drivlet::ui {

namespace {

// clang-format off
constexpr const char* passwordsStay = "Passwords stay in the keyring. Only share settings and groups are exported.";
constexpr const char* passwordsWritten = "Saved passwords will be written as plain text in this file. Shares without a saved password export without one.";
constexpr const char* messageWithPasswords = "Export selected shares and groups, including passwords as plain text.";
constexpr const char* messageWithoutPasswords = "Export selected shares and groups without passwords.";
constexpr const char* passwordsKeptPrivate = "It holds passwords as plain text: keep it private.";
constexpr const char* notSavedInTime = "Its volume did not take the file before it stopped answering.";
// clang-format on

// The groups text of every share of the library, made in one pass over the groups: the sheet
// builds it on every change of the choice, also for large libraries.
std::unordered_map<Uuid, std::string> groupsTexts(const LibraryDocument& library) {
    std::unordered_map<Uuid, std::string> texts;
    for (const ShareGroup& group : library.groups) {
        std::unordered_set<Uuid> seen;
        for (const Uuid& id : group.memberIDs) {
            if (!seen.insert(id).second) continue;
            std::string& text = texts[id];
            if (!text.empty()) text += ", ";
            text += group.name;
        }
    }
    return texts;
}

}  // namespace

void ExportEditor::selectAll(const LibraryDocument& library) {
    selectedIDs.clear();
    for (const Share& share : library.shares) selectedIDs.insert(share.id);
}

void ExportEditor::setTicked(const Uuid& id, bool ticked) {
    if (ticked) {
        selectedIDs.insert(id);
    } else {
        selectedIDs.erase(id);
    }
}

std::string ExportEditor::passwordExplanation() const {
    return includePasswords ? passwordsWritten : passwordsStay;
}

std::string ExportEditor::savePanelMessage() const {
    return includePasswords ? messageWithPasswords : messageWithoutPasswords;
}

ExportEditor::Presentation ExportEditor::present(const LibraryDocument& library) const {
    Presentation p;
    p.rows.reserve(library.shares.size());
    const std::unordered_map<Uuid, std::string> texts = groupsTexts(library);
    for (const Share& share : library.shares) {
        const auto text = texts.find(share.id);
        p.rows.push_back(Row{share.id, share.name,
                             text != texts.end() ? text->second : std::string("Ungrouped"),
                             share.server + "/" + share.shareName, selectedIDs.contains(share.id)});
    }
    p.passwordExplanation = passwordExplanation();
    p.error = error;
    // Ticks of shares that left the library still count: they are still part of the choice.
    p.countText = std::to_string(selectedIDs.size()) + " of " +
                  std::to_string(library.shares.size()) + " shares selected";
    p.exportTitle = saving ? "Exporting…" : "Export…";
    p.exportEnabled = canExport();
    p.contentEnabled = !saving;
    return p;
}

std::string ExportEditor::confirmation(const Request& request) {
    const std::string where =
        PortableFileWriter::localPath(request.target).value_or(request.target);
    std::string text = "Export saved to " + where + ".";
    if (request.includePasswords) text += std::string(" ") + passwordsKeptPrivate;
    return text;
}

ExportEditor::Request ExportEditor::begin(std::string target) {
    saving = true;
    error.reset();
    return Request{selectedIDs, includePasswords, std::move(target)};
}

namespace {

// What became of an export whose move into place its volume held past the deadline, as it is
// told: to the main window through the editor's callbacks (taken when the export began, for the
// sheet may be gone by then), and to the sheet while it still shows what was told before. Lives
// on the main thread.
class LateExportNews {
  public:
    LateExportNews(std::weak_ptr<ExportEditor> editor, ExportEditor::Request request)
        : editor_(std::move(editor)), request_(std::move(request)) {
        if (const std::shared_ptr<ExportEditor> self = editor_.lock()) {
            exported_ = self->exported;
            toldLater_ = self->toldLater;
        }
        where_ = PortableFileWriter::localPath(request_.target).value_or(request_.target);
    }

    // The deadline passed, and the export's task ends the saving: with what was told already
    // (should the volume have been quicker than the task; a saved export closes the sheet as
    // one saved in time does), or else with what is not known.
    void deadlinePassed() {
        atDeadline_ = true;
        const std::shared_ptr<ExportEditor> self = editor_.lock();
        if (!self) return;
        if (shown_ && !sheetError_) {
            if (self->dismiss) self->dismiss();
            return;
        }
        if (!shown_) shown_ = ExportEditor::notKnownYetText(where_);
        self->error = shown_;
        self->saving = false;
        if (self->changed) self->changed();
    }

    void told(LateWrite outcome, int error) {
        std::string text;
        bool goodNews = false;
        switch (outcome) {
            case LateWrite::saved:
                text = ExportEditor::confirmation(request_);
                goodNews = true;
                break;
            case LateWrite::notSaved:
                text = ExportEditor::notSavedText(where_);
                break;
            case LateWrite::volumeAway:
                text = ExportEditor::volumeAwayText(where_, error);
                break;
        }
        if (goodNews && exported_) exported_(text);
        if (!goodNews && toldLater_) toldLater_(text);
        const std::optional<std::string> before = shown_;
        shown_ = text;
        sheetError_ = !goodNews;
        const std::shared_ptr<ExportEditor> self = editor_.lock();
        // The sheet still showing what was told before shows what is told now.
        if (!atDeadline_ || !self || self->saving || self->error != before) return;
        self->error = goodNews ? std::nullopt : std::optional<std::string>(text);
        if (self->changed) self->changed();
    }

  private:
    std::weak_ptr<ExportEditor> editor_;
    ExportEditor::Request request_;
    std::string where_;
    std::function<void(const std::string&)> exported_;
    std::function<void(const std::string&)> toldLater_;
    // The latest sentence, and whether the sheet shows it as its error (all but good news).
    std::optional<std::string> shown_;
    bool sheetError_ = true;
    bool atDeadline_ = false;
};

}  // namespace

Task<> ExportEditor::run(std::weak_ptr<ExportEditor> editor,
                         std::shared_ptr<LibraryRepository> repository, Request request,
                         MainExecutor& executor) {
    auto fail = [&editor](std::string message) {
        const std::shared_ptr<ExportEditor> self = editor.lock();
        if (!self) return;
        self->error = std::move(message);
        self->saving = false;
        if (self->changed) self->changed();
    };

    std::string bytes;
    try {
        auto building = offload([repository, ids = request.ids, flag = request.includePasswords] {
            return exportShares(*repository, ids, flag);
        });
        bytes = co_await building;
    } catch (...) {
        fail(describeError(std::current_exception()));
        co_return;
    }

    std::exception_ptr failure;
    ChosenFileWritten written = ChosenFileWritten::yes;
    const auto news = std::make_shared<LateExportNews>(editor, request);
    try {
        // The write syncs the file, and the chosen folder may lie on a volume that stops
        // answering: it runs in a child process, waited for off the main thread until its
        // deadline, counted from the user's click. What becomes of a move into place the volume
        // holds then is told on the children's reaping thread, and reaches the main thread by one
        // post.
        LateWriteTold told = [&executor, news](LateWrite outcome, int error) {
            executor.post([news, outcome, error] { news->told(outcome, error); });
        };
        auto write = [&bytes, &request, told = std::move(told)] {
            return PortableFileWriter::writeInChild(bytes, request.target, "Its volume", told,
                                                    request.began);
        };
        written = co_await offload(std::move(write));
    } catch (...) {
        failure = std::current_exception();
    }
    wipeString(bytes);
    if (failure) {
        // The system's reason alone ("Permission denied.") does not say where the file was to
        // go; a target that is no local file has a sentence of its own.
        std::string message = describeError(failure);
        if (const std::optional<std::string> where = PortableFileWriter::localPath(request.target))
            message = "Could not save " + *where + ": " + message;
        fail(std::move(message));
        co_return;
    }
    if (written == ChosenFileWritten::yes) {
        if (const std::shared_ptr<ExportEditor> self = editor.lock()) {
            if (self->exported) self->exported(confirmation(request));
            if (self->dismiss) self->dismiss();
        }
        co_return;
    }
    // Only the volume knows whether the file went into place: the sheet says so and lets the
    // user go on, and the answer is told once the volume gives it, whether the sheet is still
    // there or not.
    news->deadlinePassed();
}

std::string ExportEditor::notKnownYetText(const std::string& where) {
    return "The export may or may not be saved to " + where +
           ": its volume did not answer within " + std::to_string(chosenFileDeadline.count()) +
           " seconds while the file was being moved into place. Drivlet will say which once the "
           "volume answers.";
}

std::string ExportEditor::volumeAwayText(const std::string& where, int error) {
    std::string why = "its volume is no longer mounted there.";
    if (error != 0) {
        std::string reason = PosixError(error).description();
        if (reason.ends_with('.')) reason.pop_back();
        why = "its volume went away before it answered (" + reason + ").";
    }
    return "Drivlet cannot tell yet whether the export was saved to " + where + ": " + why +
           " Drivlet will say which once the volume is mounted there again.";
}

std::string ExportEditor::notSavedText(const std::string& where) {
    return "Could not save " + where + ": " + notSavedInTime;
}

}  // namespace drivlet::ui
