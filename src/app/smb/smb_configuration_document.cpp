/*
 * Splits the file into lines whose bodies and endings add up to the input, and edits by rewriting
 * that list. The constructor refuses what validate() rejects, so value() and edited() can count on
 * at most one default section, no managed key twice in a section, and values of yes or no. All
 * three walk the lines alike: sectionName() comes first and switches the current section, then
 * setting() reads the other lines. edited() works on a copy: it rewrites or empties existing
 * settings, picks a line ending, appends a missing section, inserts missing settings and joins the
 * lines.
 */
#include "app/smb/smb_configuration_document.hpp"

#include <unicode/uchar.h>

#include <cstddef>
#include <set>
#include <utility>

#include "app/smb/smb_preferences_error.hpp"
#include "base/text.hpp"

namespace drivlet {

namespace {

using Case = SMBPreferencesError::Case;

constexpr std::string_view kDefaultSection = "default";

// The configuration's white space: tab and the Unicode space separators, never a line feed or
// a carriage return (a lone carriage return belongs to the body and must stay visible).
bool isBlank(char32_t c) {
    return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}

std::string trimmed(std::string_view s) {
    // Trimming goes by code points because a separator such as U+00A0 takes more than one byte in
    // UTF-8.
    const std::u32string scalars = text::toUtf32(s);
    std::size_t begin = 0;
    std::size_t end = scalars.size();
    while (begin < end && isBlank(scalars[begin])) ++begin;
    while (end > begin && isBlank(scalars[end - 1])) --end;
    return text::fromUtf32(std::u32string_view(scalars).substr(begin, end - begin));
}

bool startsWith(std::string_view s, char c) {
    return !s.empty() && s.front() == c;
}

bool startsWithComment(std::string_view s) {
    return startsWith(s, '#') || startsWith(s, ';');
}

// Canonical prefix test: both sides in NFC, so that a decomposed spelling of the same text
// matches and a letter with a combining mark does not.
bool startsWithText(std::string_view s, std::string_view prefix) {
    const std::string composed = text::nfc(s);
    // The cut counts bytes, which fits because the prefixes passed in are ASCII and keep their
    // length in NFC. A shorter text simply compares unequal.
    return std::string_view(composed).substr(0, prefix.size()) == text::nfc(prefix);
}

bool isManagedKey(std::string_view key) {
    return text::canonicallyEqual(key, kMultichannelKey) ||
           text::canonicallyEqual(key, kPreferWiredKey);
}

bool isDefault(const std::string& section) {
    return text::canonicallyEqual(section, kDefaultSection);
}

SMBPreferenceChoice wantedFor(std::string_view key, const SMBPreferences& preferences) {
    // Every key other than mc_on gets the wired choice, so pass only keys that setting() has
    // recognised.
    return text::canonicallyEqual(key, kMultichannelKey) ? preferences.multichannel
                                                         : preferences.preferWired;
}

}  // namespace

SMBConfigurationDocument::SMBConfigurationDocument(std::string bytes)
    : original_(std::move(bytes)) {
    // Checked before splitting, because the later steps decode the text. An empty file passes and
    // has no lines.
    if (!text::isValidUtf8(original_) || original_.find('\0') != std::string::npos) {
        throw SMBPreferencesError(Case::unsupportedEncoding);
    }
    std::size_t start = 0;
    while (start < original_.size()) {
        const std::size_t feed = original_.find('\n', start);
        if (feed == std::string::npos) {
            // Text after the last feed becomes a line with an empty ending. A file that ends in a
            // feed does not get here: "a\n" is one line, not two.
            lines_.push_back({original_.substr(start), ""});
            break;
        }
        std::size_t bodyEnd = feed;
        // Only the carriage return next to the feed joins the ending: "a\r\r\n" gives the body
        // "a\r" and the ending "\r\n".
        if (bodyEnd > start && original_[bodyEnd - 1] == '\r') --bodyEnd;
        lines_.push_back({original_.substr(start, bodyEnd - start),
                          original_.substr(bodyEnd, feed + 1 - bodyEnd)});
        start = feed + 1;
    }
    validate(lines_);
}

// "[Default] # home" gives "default". Blanks inside the brackets belong to the name, so "[ default
// ]" is another section. A line such as "[a] b" gives nothing, and validate() then refuses it for
// its leading bracket.
std::optional<std::string> SMBConfigurationDocument::sectionName(std::string_view body) {
    const std::string trimmedBody = trimmed(body);
    if (!startsWith(trimmedBody, '[')) return std::nullopt;
    const std::size_t close = trimmedBody.find(']');
    if (close == std::string::npos) return std::nullopt;
    const std::string after = trimmed(std::string_view(trimmedBody).substr(close + 1));
    if (!after.empty() && !startsWithComment(after)) return std::nullopt;
    return text::lowercased(std::string_view(trimmedBody).substr(1, close - 1));
}

std::optional<SMBConfigurationDocument::Setting> SMBConfigurationDocument::setting(
    std::string_view body) {
    if (startsWithComment(trimmed(body))) return std::nullopt;
    const std::size_t equals = body.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    std::string key = text::lowercased(trimmed(body.substr(0, equals)));
    if (!isManagedKey(key)) return std::nullopt;

    // "mc_on = yes # lan" splits into the prefix "mc_on = ", the value "yes" and the suffix " #
    // lan", so edited() can swap the value and keep spacing and comment.
    const std::size_t regionStart = equals + 1;
    std::size_t marker = body.find_first_of("#;", regionStart);
    if (marker == std::string_view::npos) marker = body.size();

    // The runs of spaces and tabs on either side of the value; the trailing run never reaches
    // back into the leading one, so the three parts never overlap.
    std::size_t valueStart = regionStart;
    while (valueStart < marker && isSpaceOrTab(body[valueStart])) ++valueStart;
    // With only blanks after the "=", valueStart has already reached marker; the value is then
    // empty, which validate() refuses.
    std::size_t valueEnd = marker;
    while (valueEnd > valueStart && isSpaceOrTab(body[valueEnd - 1])) --valueEnd;

    Setting parsed;
    parsed.key = std::move(key);
    parsed.value = trimmed(body.substr(regionStart, marker - regionStart));
    parsed.prefix = std::string(body.substr(0, valueStart));
    parsed.suffix = std::string(body.substr(valueEnd));
    return parsed;
}

void SMBConfigurationDocument::validate(const std::vector<Line>& lines) {
    // Empty until the first header, so settings above it count as a section without a name.
    std::string current;
    bool defaultSeen = false;
    std::set<std::string> pairs;  // canonical keys of "section:key"
    for (const Line& line : lines) {
        if (auto name = sectionName(line.body)) {
            if (isDefault(*name)) {
                // Other sections may recur, but pairs still catches a managed key that is set in
                // two parts of the same section.
                if (defaultSeen) throw SMBPreferencesError(Case::duplicateSection);
                defaultSeen = true;
            }
            current = std::move(*name);
            continue;
        }
        const std::string trimmedBody = trimmed(line.body);
        if (startsWith(trimmedBody, '[')) throw SMBPreferencesError(Case::malformed);
        if (auto parsed = setting(line.body)) {
            if (!text::canonicallyEqual(parsed->value, "yes") &&
                !text::canonicallyEqual(parsed->value, "no")) {
                throw SMBPreferencesError(Case::malformed);
            }
            if (!pairs.insert(text::canonicalKey(current + ":" + parsed->key)).second) {
                throw SMBPreferencesError(Case::duplicateKey);
            }
            continue;
        }
        const std::string lowered = text::lowercased(trimmedBody);
        // Catches a managed name that setting() could not read, such as "mc_on yes" without "=".
        // edited() would overlook that line and add a second setting.
        if (startsWithText(lowered, kMultichannelKey) || startsWithText(lowered, kPreferWiredKey)) {
            throw SMBPreferencesError(Case::malformed);
        }
    }
}

SMBPreferenceChoice SMBConfigurationDocument::value(std::string_view key,
                                                    std::string_view section) const {
    // sectionName() returns lower-cased names, so the wanted one is lowered to match.
    const std::string wanted = text::lowercased(section);
    std::string current;
    for (const Line& line : lines_) {
        if (auto name = sectionName(line.body)) {
            current = std::move(*name);
            continue;
        }
        if (!text::canonicallyEqual(current, wanted)) continue;
        auto parsed = setting(line.body);
        if (!parsed || !text::canonicallyEqual(parsed->key, key)) continue;
        return text::canonicallyEqual(parsed->value, "yes") ? SMBPreferenceChoice::enabled
                                                            : SMBPreferenceChoice::disabled;
    }
    return SMBPreferenceChoice::system;
}

std::string SMBConfigurationDocument::edited(const SMBPreferences& preferences) const {
    std::vector<Line> lines = lines_;
    std::vector<bool> vanished(lines.size(), false);
    std::string current;
    bool hasDefault = false;
    std::optional<std::size_t> insertion;
    bool seenMultichannel = false;
    bool seenPreferWired = false;

    for (std::size_t i = 0; i < lines.size(); ++i) {
        Line& line = lines[i];
        if (auto name = sectionName(line.body)) {
            // The header after the default section marks where new settings go, at that section's
            // end. The index stays valid because this loop adds and removes no lines. If the
            // default section is the last, insertion stays empty and the end of the file serves.
            if (isDefault(current) && !insertion) insertion = i;
            if (isDefault(*name)) hasDefault = true;
            current = std::move(*name);
            continue;
        }
        if (!isDefault(current)) continue;
        auto parsed = setting(line.body);
        if (!parsed) continue;
        (text::canonicallyEqual(parsed->key, kMultichannelKey) ? seenMultichannel
                                                               : seenPreferWired) = true;
        switch (wantedFor(parsed->key, preferences)) {
            case SMBPreferenceChoice::enabled:
                line.body = parsed->prefix + "yes" + parsed->suffix;
                break;
            case SMBPreferenceChoice::disabled:
                line.body = parsed->prefix + "no" + parsed->suffix;
                break;
            case SMBPreferenceChoice::system: {
                // The system choice means having no setting line. An inline comment survives at
                // the line's indent: "  mc_on=yes # lan" becomes "  # lan".
                const std::string comment = trimmed(parsed->suffix);
                if (startsWithComment(comment)) {
                    std::size_t indent = 0;
                    while (indent < line.body.size() && isSpaceOrTab(line.body[indent])) ++indent;
                    line.body = line.body.substr(0, indent) + comment;
                } else {
                    // The emptied line stays in the list, writing nothing, so that insertion and
                    // vanished keep their indices.
                    line.body.clear();
                    line.ending.clear();
                    vanished[i] = true;
                }
                break;
            }
        }
    }

    // Added lines take the first ending found, so a file with "\r\n" stays uniform; "\n" serves
    // where no line has an ending.
    std::string newline = "\n";
    for (const Line& line : lines) {
        if (!line.ending.empty()) {
            newline = line.ending;
            break;
        }
    }

    if (!hasDefault) {
        if (preferences.multichannel == SMBPreferenceChoice::system &&
            preferences.preferWired == SMBPreferenceChoice::system) {
            return original_;
        }
        // Without this the new header would be glued to an unterminated last line.
        if (!lines.empty() && lines.back().ending.empty()) lines.back().ending = newline;
        lines.push_back({"[default]", newline});
        // Keeps vanished as long as lines; the search before the insertion indexes both.
        vanished.push_back(false);
        insertion = lines.size();
    }

    std::vector<Line> added;
    auto add = [&](bool seen, std::string_view key, SMBPreferenceChoice choice) {
        // A setting seen above is already dealt with; a second one would make validate() throw
        // duplicateKey on the next read.
        if (seen || choice == SMBPreferenceChoice::system) return;
        added.push_back(
            {std::string(key) + "=" + (choice == SMBPreferenceChoice::enabled ? "yes" : "no"),
             newline});
    };
    add(seenMultichannel, kMultichannelKey, preferences.multichannel);
    add(seenPreferWired, kPreferWiredKey, preferences.preferWired);

    if (!added.empty()) {
        const std::size_t at = insertion.value_or(lines.size());
        // The line that will precede the new ones: a setting line removed above is no longer
        // in the output, so terminating it would only add a blank line.
        std::size_t before = at;
        while (before > 0 && vanished[before - 1]) --before;
        // Take "[default]\nmc_on=yes" with multichannel on system and wired enabled: the second
        // line vanished, so the search stops at the header, which already has its ending, and the
        // result is "[default]\nmc_prefer_wired=yes\n".
        if (before > 0 && lines[before - 1].ending.empty()) lines[before - 1].ending = newline;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
    }

    std::string out;
    out.reserve(original_.size() + 64);
    for (const Line& line : lines) {
        out += line.body;
        out += line.ending;
    }
    return out;
}

}  // namespace drivlet
