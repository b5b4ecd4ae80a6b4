/*
 * Carries a chooser request over one line of JSON and back. The encoder writes the text fields,
 * lists and palette even when they are empty, and the parent only when there is one. The decoder
 * insists on a known kind, lets the other members be absent, and gives up the whole request when a
 * member that is present does not fit. Both ends rely on the same positions within the frame and
 * palette arrays, so a change to one side needs the same change in the other.
 */
#include "ui/chooser/wire/file_chooser_request.hpp"

#include <exception>
#include <limits>

#include "base/json.hpp"

namespace drivlet::ui {

namespace {

// Indexed by the value of FileChooserRequest::Kind, so the order must follow the enum: folder 0,
// openFile 1, saveFile 2. A new kind needs its word here and a higher bound in the decoder's loop.
constexpr std::string_view kindWords[] = {"folder", "open", "save"};

json::Json stringList(const std::vector<std::string>& values) {
    // Starts as an array, so that no values still give a list, which readStringList can read back.
    json::Json list = json::Json::array();
    for (const std::string& value : values) list.push_back(value);
    return list;
}

// An absent key gives an empty list, the same as a list without entries. Exceptions from the
// helpers are left to the decoder, which turns them into no request.
std::vector<std::string> readStringList(const json::Json& object, std::string_view key) {
    std::vector<std::string> values;
    if (!json::has(object, key)) return values;
    for (const json::Json& value : json::requireArray(json::requireMember(object, key), key))
        values.push_back(json::asString(value, key));
    return values;
}

}  // namespace

std::string encodeFileChooserRequest(const FileChooserRequest& request) {
    json::Json object = {
        {"kind", std::string(kindWords[static_cast<int>(request.kind)])},
        {"title", request.title},
        {"accept", request.acceptLabel},
        {"start", stringList(request.startFolders)},
        {"filters", stringList(request.nameFilters)},
        {"suffix", request.defaultSuffix},
        {"name", request.proposedName},
    };
    // Leaving the member out is how "no parent" travels: the decoder sets request.parent only when
    // the key is there.
    if (request.parent) {
        const ChooserParentWindow& parent = *request.parent;
        object["parent"] = {{"window", parent.window},
                            {"x", parent.x},
                            {"y", parent.y},
                            {"width", parent.width},
                            {"height", parent.height},
                            {"frame", json::Json::array({parent.frameLeft, parent.frameTop,
                                                         parent.frameRight, parent.frameBottom})}};
    }
    json::Json palette = json::Json::array();
    for (const ChooserColour& colour : request.palette) {
        // The four strings have no keys, so their order is the format: role, active, inactive,
        // disabled.
        palette.push_back(
            json::Json::array({colour.role, colour.active, colour.inactive, colour.disabled}));
    }
    object["palette"] = std::move(palette);
    return json::dump(object) + "\n";
}

std::optional<FileChooserRequest> decodeFileChooserRequest(std::string_view line) {
    // Takes off one line break at most, so the encoder's output can be passed in as it is.
    if (line.ends_with('\n')) line.remove_suffix(1);
    try {
        const json::Json document = json::parse(line);
        const json::Json& object = json::requireObject(document);
        FileChooserRequest request;
        const std::string kind = json::requireString(object, "kind");
        bool known = false;
        // The index of the matching word becomes the kind: "save" matches at 2 and gives saveFile.
        // An unknown word leaves known false, and the request is refused rather than read as the
        // default openFile.
        for (int index = 0; index < 3; ++index) {
            if (kind != kindWords[index]) continue;
            request.kind = static_cast<FileChooserRequest::Kind>(index);
            known = true;
        }
        if (!known) return std::nullopt;
        // Absent text becomes empty, so a missing member and an empty one look alike to the
        // caller.
        request.title = json::optionalString(object, "title").value_or("");
        request.acceptLabel = json::optionalString(object, "accept").value_or("");
        request.startFolders = readStringList(object, "start");
        request.nameFilters = readStringList(object, "filters");
        request.defaultSuffix = json::optionalString(object, "suffix").value_or("");
        request.proposedName = json::optionalString(object, "name").value_or("");
        if (json::has(object, "parent")) {
            const json::Json& parent =
                json::requireObject(json::requireMember(object, "parent"), "parent");
            // The bounds of int make the casts below lossless. The position may be negative, as
            // for a window partly off the screen's left or top edge; the sizes start at 0.
            constexpr int most = std::numeric_limits<int>::max();
            constexpr int least = std::numeric_limits<int>::min();
            ChooserParentWindow window;
            window.window = static_cast<std::uint64_t>(json::requireInteger(
                parent, "window", 0, std::numeric_limits<std::int64_t>::max(), "parent"));
            window.x = static_cast<int>(json::requireInteger(parent, "x", least, most, "parent"));
            window.y = static_cast<int>(json::requireInteger(parent, "y", least, most, "parent"));
            window.width =
                static_cast<int>(json::requireInteger(parent, "width", 0, most, "parent"));
            window.height =
                static_cast<int>(json::requireInteger(parent, "height", 0, most, "parent"));
            // Without a frame the four sides keep their default of 0.
            if (json::has(parent, "frame")) {
                const json::Json& frame =
                    json::requireArray(json::requireMember(parent, "frame"), "frame");
                if (frame.size() != 4) return std::nullopt;
                // Pointers in the order the encoder writes the sides, so [1, 30, 1, 2] gives left
                // 1, top 30, right 1 and bottom 2.
                int* const sides[] = {&window.frameLeft, &window.frameTop, &window.frameRight,
                                      &window.frameBottom};
                // A frame is a few pixels wide; one as wide as a screen is no frame.
                for (std::size_t side = 0; side < 4; ++side)
                    *sides[side] = static_cast<int>(json::asInteger(frame[side], 0, 1000, "frame"));
            }
            // Set only after each part has been read, so the request never holds a half-read
            // parent.
            request.parent = window;
        }
        if (json::has(object, "palette")) {
            for (const json::Json& entry :
                 json::requireArray(json::requireMember(object, "palette"), "palette")) {
                const json::Json& parts = json::requireArray(entry, "palette");
                // Checked before parts[0] to parts[3] are read; one entry of another length
                // refuses the whole request.
                if (parts.size() != 4) return std::nullopt;
                request.palette.push_back({json::asString(parts[0]), json::asString(parts[1]),
                                           json::asString(parts[2]), json::asString(parts[3])});
            }
        }
        return request;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace drivlet::ui
