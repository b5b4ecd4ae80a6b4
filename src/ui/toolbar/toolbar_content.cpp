/*
 * Derives the toolbar's texts, check marks and enabled flags as plain values.
 * `ToolbarContent::make` is the entry point: it takes the bulk action already computed, reads the
 * two stored settings and the model's active identities, and passes them through the free
 * functions above it. Nothing is cached here, so a changed setting shows only after `make` runs
 * again.
 */
#include "ui/toolbar/toolbar_content.hpp"

#include <unicode/locid.h>
#include <unicode/stringoptions.h>
#include <unicode/unistr.h>

#include "base/text.hpp"

namespace drivlet::ui {

namespace {

// The first character of `word` in title case and the rest in lower case. The first character
// is changed even when it has no case (a digit or a bracket), as a word's first letter is not
// looked for further in.
std::string capitalizedWord(std::string_view word) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(word.data(), static_cast<int32_t>(word.size())));
    // The root locale keeps the result independent of the user's language; Turkish rules, for one,
    // would turn "i" into a dotted capital. The whole-string option makes the text one word, and
    // the no-adjustment option stops ICU from skipping ahead to the first letter: "(HIGH" becomes
    // "(high", not "(High".
    text.toTitle(nullptr, icu::Locale::getRoot(),
                 U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_BREAK_ADJUSTMENT);
    std::string out;
    text.toUTF8String(out);
    return out;
}

PickerOption option(std::string title, std::string symbol, std::string value,
                    std::string_view stored) {
    // Compared before `value` is moved into the result, since a moved-from string could no longer
    // be matched. The match is exact, so a stored "Dark" does not check "dark".
    const bool checked = value == stored;
    return {std::move(title), std::move(symbol), std::move(value), checked};
}

}  // namespace

std::string capitalizedWords(std::string_view value) {
    // Working on code points lets the white space test see whole characters instead of single
    // UTF-8 bytes.
    const std::u32string points = text::toUtf32(value);
    std::string out;
    std::u32string word;
    // Does nothing on an empty word, so leading or repeated white space adds no text of its own.
    const auto flush = [&] {
        if (word.empty()) return;
        out += capitalizedWord(text::fromUtf32(word));
        word.clear();
    };
    for (char32_t point : points) {
        if (text::isWhitespaceOrNewline(point)) {
            flush();
            // White space is copied as it stands: two spaces between words stay two.
            out += text::fromUtf32(std::u32string_view(&point, 1));
        } else {
            word.push_back(point);
        }
    }
    // The last word has no white space after it to trigger a flush; without this call "system"
    // would come out empty.
    flush();
    return out;
}

std::string bulkMountHelp(std::string_view title) {
    if (title == "Mount Group") return "Mount every share in this group (Ctrl+Shift+M)";
    return "Mount every saved share (Ctrl+Shift+M)";
}

std::string appearanceHelp(std::string_view storedAppearance) {
    return "Appearance: " + capitalizedWords(storedAppearance);
}

InlinePicker appearancePicker(std::string_view stored) {
    return {"Appearance",
            {option("System", "desktopcomputer", "system", stored),
             option("Light", "sun.max", "light", stored), option("Dark", "moon", "dark", stored)}};
}

InlinePicker rowSpacingPicker(std::string_view stored) {
    return {"Row Spacing",
            {option("Automatic", "", "automatic", stored), option("Compact", "", "compact", stored),
             option("Comfortable", "", "comfortable", stored)}};
}

// The two divider flags split the menu into Add Group, then Export and Import, then Refresh and
// Settings.
std::vector<MoreActionsItem> moreActionsItems(const std::set<std::string>& activeIdentities) {
    return {
        {MoreAction::addGroup, "Add Group…", "folder.badge.plus", true, false},
        {MoreAction::exportLibrary, "Export…", "square.and.arrow.up", true, true},
        {MoreAction::importLibrary, "Import…", "square.and.arrow.down", activeIdentities.empty(),
         false},
        {MoreAction::refreshMountStatus, "Refresh Mount Status", "arrow.clockwise", true, true},
        // The settings link, with the label settings links carry here.
        {MoreAction::openSettings, "Settings…", "gearshape", true, false},
    };
}

ToolbarContent ToolbarContent::make(const MainViewState& state, const MainModelInput& model,
                                    const BulkMountAction& bulkMount) {
    ToolbarContent content;
    content.bulkMountTitle = bulkMount.title;
    // `ui::` is needed here and for the appearance help: inside the class the bare name means the
    // string member.
    content.bulkMountHelp = ui::bulkMountHelp(bulkMount.title);
    content.bulkMountEnabled = bulkMount.isEnabled;
    content.appearanceHelp = ui::appearanceHelp(state.appearance.value());
    content.appearance = appearancePicker(state.appearance.value());
    content.rowSpacing = rowSpacingPicker(state.rowDensityRawValue.value());
    content.moreActions = moreActionsItems(model.activeIdentities());
    return content;
}

}  // namespace drivlet::ui
