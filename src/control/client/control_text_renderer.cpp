/*
 * Builds the text shown for a successful reply, as a table for status or a single sentence for
 * connect. Text taken from the reply passes through sanitized before it is measured or joined, so
 * widths are counted on what is really printed. status works in two passes, since no row can be
 * padded until the widest cell of each column is known.
 */
#include "control/client/control_text_renderer.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <vector>

#include "base/text.hpp"

namespace drivlet {

namespace {

// The last column, LAST ERROR, is left out of the padding, so lines get no trailing spaces from
// it.
constexpr std::size_t kPaddedColumns = 3;
using Row = std::array<std::string, kPaddedColumns + 1>;

// Only a missing value becomes a dash; an empty string stays empty.
std::string sanitizedOrDash(const std::optional<std::string>& text) {
    return text ? ControlTextRenderer::sanitized(*text) : std::string("-");
}

}  // namespace

std::string ControlTextRenderer::sanitized(std::string_view text) {
    // Plain ASCII without control characters, nearly every cell, stays as it is.
    if (std::all_of(text.begin(), text.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte >= 0x20 && byte < 0x7F;
        })) {
        return std::string(text);
    }
    // Decoded first because some control characters take two bytes in UTF-8: U+009B is C2 9B,
    // which a bytewise test could not tell from part of a letter.
    std::u32string scalars = text::toUtf32(text);
    for (char32_t& scalar : scalars) {
        if (u_charType(static_cast<UChar32>(scalar)) == U_CONTROL_CHAR) scalar = U' ';
    }
    return text::fromUtf32(scalars);
}

std::string ControlTextRenderer::status(const ControlResponse& response) {
    // The titles are an ordinary first row, so a column is at least as wide as its title, and a
    // reply without shares still prints them.
    std::vector<Row> rows{{"NAME", "STATE", "MOUNT PATH", "LAST ERROR"}};
    if (response.shares) {
        for (const ControlShareStatus& share : *response.shares) {
            rows.push_back({sanitized(share.name), sanitized(share.state),
                            sanitizedOrDash(share.mountPath), sanitizedOrDash(share.lastError)});
        }
    }

    // Each padded cell is measured once, all with one counter.
    text::GraphemeCounter counter;
    std::vector<std::array<std::size_t, kPaddedColumns>> counts(rows.size());
    std::array<std::size_t, kPaddedColumns> widths{};
    std::size_t bytes = 0;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        for (std::size_t column = 0; column < kPaddedColumns; ++column) {
            counts[index][column] = counter.count(rows[index][column]);
            widths[column] = std::max(widths[column], counts[index][column]);
        }
        for (const std::string& cell : rows[index]) bytes += cell.size();
    }

    std::string text;
    // An upper bound for the table: all cell bytes, then per row the full widths, two spaces after
    // each of three columns and the line feed. The mount status line is not counted and may make
    // the string grow.
    text.reserve(bytes + rows.size() * (widths[0] + widths[1] + widths[2] + 3 * 2 + 1));
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const Row& row = rows[index];
        for (std::size_t column = 0; column < kPaddedColumns; ++column) {
            text += row[column];
            // Cannot go below zero, as the width is the largest count in its column. In a column
            // 10 wide, "Médias" counts 6 characters, though 7 bytes, and gets 10 - 6 + 2 = 6
            // spaces.
            text.append(widths[column] - counts[index][column] + 2, ' ');
        }
        text += row[kPaddedColumns];
        text += '\n';
    }
    if (response.mountStatusError) {
        text += "Mount status unavailable: " + sanitized(*response.mountStatusError) + "\n";
    }
    return text;
}

std::string ControlTextRenderer::connect(const ControlResponse& response) {
    const std::string name = response.share ? sanitized(response.share->name) : "Share";
    std::optional<std::string> path;
    if (response.share && response.share->mountPath) path = sanitized(*response.share->mountPath);

    // A reply without a result is worded as accepted, the form that claims no mount.
    switch (response.result.value_or(ControlResult::accepted)) {
        case ControlResult::mounted:
            return path ? name + ": mounted at " + *path : name + ": mounted";
        case ControlResult::alreadyMounted:
            return path ? name + ": already mounted at " + *path : name + ": already mounted";
        case ControlResult::accepted:
            break;
    }
    return name + ": connect requested";
}

}  // namespace drivlet
