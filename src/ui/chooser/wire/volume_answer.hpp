#pragma once
// The application's answer to a chooser that asked whether a volume answers (file_chooser_report
// .hpp), one JSON line on the chooser's input after the request: the volume's mount point, and
// whether the disk's questions found it answering. A chooser keeps a volume out of its own view
// until it is told that it answers.

#include <optional>
#include <string>
#include <string_view>

namespace drivlet::ui {

struct ChooserVolumeAnswer {
    std::string mountPoint;
    bool answers = false;

    friend bool operator==(const ChooserVolumeAnswer&, const ChooserVolumeAnswer&) = default;
};

// The answer as one line of JSON, "\n" included.
std::string encodeChooserVolumeAnswer(const ChooserVolumeAnswer& answer);
// An answer from one line (without its line break); none for anything else.
std::optional<ChooserVolumeAnswer> decodeChooserVolumeAnswer(std::string_view line);

}  // namespace drivlet::ui
