/*
 * Turns the text of a share table into rows, or throws when its shape is in doubt. rows() splits
 * the output with lines(), finds the header, works back from the end to the count and the blank
 * line, then parses each line between them with row(). diskShares() and showsShare() both build on
 * rows(): the first lets its error pass, the second turns it into false.
 */
#include "mount/inspect/share_listing.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_set>

#include "base/text.hpp"
#include "library/pondrix_error.hpp"

namespace drivlet {

namespace {

// "Type" starts at byte 48 and "Comments" at byte 56.
constexpr std::size_t typeColumn = 48;
constexpr std::size_t commentColumn = 56;

// "Share" and 43 spaces fill 48 bytes, "Type" and 4 spaces fill 8 more, so the titles begin at
// typeColumn and commentColumn.
const std::string header =
    "Share" + std::string(43, ' ') + "Type" + std::string(4, ' ') + "Comments";
const std::string separator(31, '-');
constexpr std::string_view countSuffix = " shares listed";
constexpr std::array<std::string_view, 4> typeNames = {"Disk", "Printer", "IPC", "Unknown"};

[[noreturn]] void ambiguous() {
    // clang-format off
    throw PondrixError::message("The server returned an incomplete or ambiguous share list. Enter a share name manually.");
    // clang-format on
}

// The type names padded to the width of the type column; seen in a comment, they put the
// column boundaries in doubt.
const std::array<std::string, 4>& paddedTypeNames() {
    static const std::array<std::string, 4> padded = [] {
        std::array<std::string, 4> names;
        for (std::size_t i = 0; i < typeNames.size(); ++i) {
            names[i] = std::string(typeNames[i]);
            // "Disk" gains four spaces and "Printer" one, which makes each name 8 bytes long.
            names[i].resize(commentColumn - typeColumn, ' ');
        }
        return names;
    }();
    return padded;
}

// A decimal count: an optional sign, at least one digit, nothing else, not below zero.
std::optional<std::size_t> shareCount(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::size_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Far more than any listing can hold; bigger counts can only be wrong.
        if (value > 10'000'000) return std::nullopt;
        // The limit is tested before this step, so the result is at most 100,000,009 and cannot
        // overflow.
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    // "-0" counts as zero; "-1" is refused.
    if (negative && value != 0) return std::nullopt;
    return value;
}

bool isASCII(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string_view trimmedASCII(std::string_view text) {
    constexpr std::string_view space = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

ListedShare row(std::string_view line) {
    // The byte before the type column must be a space, so a name has at most 47 bytes and one that
    // runs into the next column is refused.
    if (line.size() < commentColumn || line[typeColumn - 1] != ' ') ambiguous();
    const std::string_view nameColumn = line.substr(0, typeColumn);
    const std::string_view typeField = line.substr(typeColumn, commentColumn - typeColumn);
    if (!text::isValidUtf8(nameColumn) || !isASCII(typeField)) ambiguous();

    // Only trailing spaces are padding; leading ones stay in the name.
    std::string_view name = nameColumn;
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name.empty()) ambiguous();

    const std::string_view type = trimmedASCII(typeField);
    if (std::find(typeNames.begin(), typeNames.end(), type) == typeNames.end()) ambiguous();

    const std::string_view comment = line.substr(commentColumn);
    // A padded type name here may be the real type column, pushed right by an overlong name.
    for (const std::string& padded : paddedTypeNames()) {
        if (comment.find(padded) != std::string_view::npos) ambiguous();
    }
    return {std::string(name), std::string(type)};
}

}  // namespace

std::vector<ListedShare> ShareListing::rows(std::string_view output) {
    std::string storage;
    const std::vector<std::string_view> lines = ShareListing::lines(output, storage);

    // Lines before the first exact header are ignored.
    const auto headerLine = std::find(lines.begin(), lines.end(), header);
    if (headerLine == lines.end()) ambiguous();
    const std::size_t headerIndex = static_cast<std::size_t>(headerLine - lines.begin());
    const std::size_t separatorIndex = headerIndex + 1;
    // The size test comes first, so reading the separator stays within the list.
    if (lines.size() < headerIndex + 3 || lines[separatorIndex] != separator) ambiguous();

    // Output that ends in a newline yields an empty last line, so trailing empty lines are skipped
    // to reach the count.
    std::size_t countIndex = lines.size() - 1;
    while (countIndex > separatorIndex && lines[countIndex].empty()) --countIndex;
    if (countIndex <= separatorIndex) ambiguous();
    const std::string_view countLine = lines[countIndex];
    if (countLine.size() < countSuffix.size() || !countLine.ends_with(countSuffix)) ambiguous();
    const std::optional<std::size_t> count =
        shareCount(countLine.substr(0, countLine.size() - countSuffix.size()));
    if (!count) ambiguous();

    const std::size_t blankIndex = countIndex - 1;
    if (blankIndex <= separatorIndex || !lines[blankIndex].empty()) ambiguous();
    // With the separator at 1 and the blank line at 4, rows 2 and 3 give 4 - 1 - 1 = 2. The check
    // above keeps the subtraction from wrapping below zero.
    if (blankIndex - separatorIndex - 1 != *count) ambiguous();

    std::vector<ListedShare> rows;
    rows.reserve(*count);
    for (std::size_t i = separatorIndex + 1; i < blankIndex; ++i) rows.push_back(row(lines[i]));
    return rows;
}

std::vector<std::string> ShareListing::diskShares(std::string_view output) {
    std::vector<std::string> shares;
    std::unordered_set<std::string> seen;
    for (ListedShare& entry : rows(output)) {
        if (entry.type != "Disk") continue;
        // The set keeps its own copy, so the name can be moved out afterwards. Names that differ
        // only in case both stay.
        if (seen.insert(entry.name).second) shares.push_back(std::move(entry.name));
    }
    return shares;
}

bool ShareListing::showsShare(std::string_view output, std::string_view shareName) {
    std::vector<ListedShare> listed;
    try {
        listed = rows(output);
    } catch (const PondrixError&) {
        return false;
    }
    return std::any_of(listed.begin(), listed.end(), [&](const ListedShare& entry) {
        return text::equalsIgnoringCase(entry.name, shareName);
    });
}

std::vector<std::string_view> ShareListing::lines(std::string_view text, std::string& storage) {
    storage.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            storage.push_back('\n');
            // Skips the LF of a CR LF pair, which would otherwise add an empty line.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            storage.push_back(text[i]);
        }
    }
    // Views are taken only once storage is complete, because growing it could move the bytes they
    // point to.
    std::vector<std::string_view> lines;
    std::string_view rest = storage;
    while (true) {
        const std::size_t end = rest.find('\n');
        // The last piece is added even when empty, so empty text gives one empty line and the
        // result always has an element.
        lines.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) return lines;
        rest.remove_prefix(end + 1);
    }
}

}  // namespace drivlet
