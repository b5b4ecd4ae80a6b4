/*
 * Writes and reads the chooser's reports as JSON objects with a single member, whose key tells the
 * kind. The encoder picks the key from the kind; the decoder tests the keys in turn and builds the
 * report through the matching factory. Lines it cannot accept, and exceptions thrown while
 * reading, end as no report.
 */
#include "ui/chooser/wire/file_chooser_report.hpp"

#include <exception>
#include <limits>

#include "base/json.hpp"

namespace drivlet::ui {

std::string encodeFileChooserReport(const FileChooserReport& report) {
    json::Json object;
    switch (report.kind) {
        case FileChooserReport::Kind::shown:
            object = {{"shown", report.window}};
            break;
        case FileChooserReport::Kind::chosen:
            object = {{"chosen", report.chosen}};
            break;
        case FileChooserReport::Kind::cancelled:
            object = {{"cancelled", true}};
            break;
        case FileChooserReport::Kind::volume:
            object = {{"volume", report.chosen}};
            break;
    }
    return json::dump(object) + "\n";
}

std::optional<FileChooserReport> decodeFileChooserReport(std::string_view line) {
    // Checked before parsing, so that an overlong line costs no parsing.
    if (line.size() > fileChooserReportLimit) return std::nullopt;
    try {
        const json::Json document = json::parse(line);
        const json::Json& object = json::requireObject(document);
        // With exactly one member, the order of the key tests below cannot matter.
        if (object.size() != 1) return std::nullopt;
        if (json::has(object, "shown")) {
            // The lower bound of 0 keeps the cast to unsigned from changing the value.
            return FileChooserReport::shown(static_cast<std::uint64_t>(json::requireInteger(
                object, "shown", 0, std::numeric_limits<std::int64_t>::max())));
        }
        if (json::has(object, "chosen")) {
            std::string chosen = json::requireString(object, "chosen");
            if (chosen.empty()) return std::nullopt;
            return FileChooserReport::choice(std::move(chosen));
        }
        // "cancelled" with false is no cancellation: it falls through to the final nullopt.
        if (json::has(object, "cancelled") && json::requireBool(object, "cancelled"))
            return FileChooserReport::cancel();
        if (json::has(object, "volume")) {
            std::string mountPoint = json::requireString(object, "volume");
            // A mount point must be absolute; an empty string fails here too.
            if (!mountPoint.starts_with('/')) return std::nullopt;
            return FileChooserReport::askVolume(std::move(mountPoint));
        }
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace drivlet::ui
