#include "ui/transfer/export_editor.hpp"

#include <exception>
#include <future>
#include <unordered_map>
#include <unordered_set>
#include <utility>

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

Task<> ExportEditor::run(std::weak_ptr<ExportEditor> editor,
                         std::shared_ptr<LibraryRepository> repository, Request request) {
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
    // Told once the volume answers, when the write's deadline passed while its file was being
    // moved into place.
    auto known = std::make_shared<std::promise<bool>>();
    std::shared_future<bool> inPlace = known->get_future().share();
    try {
        // The write syncs the file, and the chosen folder may lie on a volume that stops
        // answering: it runs in a child process, waited for off the main thread until its
        // deadline.
        auto write = [&bytes, &request, known] {
            return PortableFileWriter::writeInChild(bytes, request.target, "Its volume",
                                                    [known](bool yes) {
                                                        try {
                                                            known->set_value(yes);
                                                        } catch (const std::future_error&) {
                                                        }
                                                    });
        };
        written = co_await offload(std::move(write));
    } catch (...) {
        failure = std::current_exception();
    }
    wipeString(bytes);
    const std::string where =
        PortableFileWriter::localPath(request.target).value_or(request.target);
    if (failure) {
        // The system's reason alone ("Permission denied.") does not say where the file was to
        // go; a target that is no local file has a sentence of its own.
        std::string message = describeError(failure);
        if (PortableFileWriter::localPath(request.target))
            message = "Could not save " + where + ": " + message;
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
    const std::string unknown = notKnownYetText(where);
    std::function<void(const std::string&)> exported;
    std::function<void(const std::string&)> failedLater;
    if (const std::shared_ptr<ExportEditor> self = editor.lock()) {
        exported = self->exported;
        failedLater = self->failedLater;
    }
    fail(unknown);
    auto wait = [inPlace] { return inPlace.get(); };
    const bool saved = co_await offload(std::move(wait));
    const std::string told =
        saved ? confirmation(request) : "Could not save " + where + ": " + notSavedInTime;
    const std::shared_ptr<ExportEditor> self = editor.lock();
    // The sheet still showing what was not known shows what is.
    if (self && !self->saving && self->error == unknown) {
        self->error = saved ? std::nullopt : std::optional<std::string>(told);
        if (self->changed) self->changed();
    }
    if (saved && exported) exported(told);
    if (!saved && failedLater) failedLater(told);
}

std::string ExportEditor::notKnownYetText(const std::string& where) {
    return "The export may or may not be saved to " + where +
           ": its volume did not answer within " + std::to_string(chosenFileDeadline.count()) +
           " seconds while the file was being moved into place. Drivlet will say which once the "
           "volume answers.";
}

}  // namespace drivlet::ui
