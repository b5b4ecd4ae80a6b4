/*
 * Writes and reads the answer about one volume as a JSON object of two members, "volume" and
 * "answers". The decoder holds it to the size limit of the reports, since the answer carries a
 * mount point just as they do.
 */
#include "ui/chooser/wire/volume_answer.hpp"

#include <exception>

#include "base/json.hpp"
#include "ui/chooser/wire/file_chooser_report.hpp"

namespace drivlet::ui {

std::string encodeChooserVolumeAnswer(const ChooserVolumeAnswer& answer) {
    return json::dump(json::Json{{"volume", answer.mountPoint}, {"answers", answer.answers}}) +
           "\n";
}

std::optional<ChooserVolumeAnswer> decodeChooserVolumeAnswer(std::string_view line) {
    if (line.size() > fileChooserReportLimit) return std::nullopt;
    try {
        const json::Json document = json::parse(line);
        const json::Json& object = json::requireObject(document);
        // Both members are required below, so a count of two rules out extra ones.
        if (object.size() != 2) return std::nullopt;
        ChooserVolumeAnswer answer{json::requireString(object, "volume"),
                                   json::requireBool(object, "answers")};
        // The same rule as for the mount point in a volume report: it must be absolute.
        if (!answer.mountPoint.starts_with('/')) return std::nullopt;
        return answer;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace drivlet::ui
