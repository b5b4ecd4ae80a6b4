#pragma once
// What the chooser program tells the application on its output, one JSON line each: first the
// X window of its dialog once it shows (so that the application can see the window go, whatever
// the chooser's process then does), then its answer the moment the dialog closes, before
// anything that may wait in a volume. Meanwhile it may ask whether a volume answers (the volume
// at a mount point it keeps out of its own view until then); the application answers on the
// chooser's input (volume_answer.hpp).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace drivlet::ui {

struct FileChooserReport {
    enum class Kind { shown, chosen, cancelled, volume };
    Kind kind = Kind::cancelled;
    // shown: the dialog's X window (0 on a display without one).
    std::uint64_t window = 0;
    // chosen: the chosen path (for saving, its "file:" URL, fully encoded); volume: the mount
    // point of the volume asked about.
    std::string chosen;

    static FileChooserReport shown(std::uint64_t window) { return {Kind::shown, window, {}}; }
    static FileChooserReport choice(std::string path) { return {Kind::chosen, 0, std::move(path)}; }
    static FileChooserReport cancel() { return {Kind::cancelled, 0, {}}; }
    static FileChooserReport askVolume(std::string mountPoint) {
        return {Kind::volume, 0, std::move(mountPoint)};
    }
};

// The report as one line of JSON, "\n" included.
std::string encodeFileChooserReport(const FileChooserReport& report);
// A report from one line (without its line break); none for anything else.
std::optional<FileChooserReport> decodeFileChooserReport(std::string_view line);

// The most a report line may hold (a path is at most 4096 bytes, escaped at most six times
// over): a longer line is no report.
inline constexpr std::size_t fileChooserReportLimit = 32 * 1024;

}  // namespace drivlet::ui
