#include "platform/desktop/desktop_entry.hpp"

#include "base/text.hpp"

namespace drivlet::platform {

namespace {

constexpr std::string_view kMainGroup = "Desktop Entry";

// The launcher's key files take spaces and tabs for blanks around names and values.
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view withoutLeadingBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    return s;
}

std::string_view withoutTrailingBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool hasControlCharacter(std::string_view s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    return false;
}

// A group name between its brackets: not empty, without brackets or control characters.
bool isGroupName(std::string_view name) {
    return !name.empty() && name.find_first_of("[]") == std::string_view::npos &&
           !hasControlCharacter(name);
}

enum class KeyName { plain, localised, malformed };

// "Name" or "Name[locale]"; a bracket anywhere else makes the whole file unreadable to the
// launcher.
KeyName keyName(std::string_view key) {
    const std::size_t open = key.find('[');
    if (open == std::string_view::npos)
        return key.find(']') == std::string_view::npos ? KeyName::plain : KeyName::malformed;
    const std::size_t close = key.find(']');
    if (open == 0 || close != key.size() - 1 || close == open + 1 ||
        key.find('[', open + 1) != std::string_view::npos)
        return KeyName::malformed;
    return KeyName::localised;
}

// Blanks between arguments; a newline (from the \n escape) separates them too.
bool isSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

constexpr std::string_view kFieldCodes = "fFuUickdDnNvm";

// Stands for the "%" of a field code between the two readings of a line; a line that holds it
// itself is refused.
constexpr char kFieldCodeMark = '\x1f';

// The launcher replaces the "%" codes before it splits the line, inside quotes as well: "%%"
// becomes a "%", a field code its files (here: a mark and the code's letter, to be told from a
// "%" written as "%%"). None for an unknown code or a "%" at the end, which the launcher drops.
std::optional<std::string> withFieldCodesMarked(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == kFieldCodeMark) return std::nullopt;
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        if (++i == value.size()) return std::nullopt;
        if (value[i] == '%') {
            out += '%';
        } else if (kFieldCodes.find(value[i]) != std::string_view::npos) {
            out += kFieldCodeMark;
            out += value[i];
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// The line split as the launcher's shell-like reader splits it: at unquoted blanks; a backslash
// outside quotes takes the next character as it is; single quotes take everything up to the
// next one as it is; double quotes take \", \`, \$ and \\ as escapes (any other backslash
// there is refused, as the entry format allows no other); parts that touch make one argument.
// None for a quote left open, a backslash at the end, or an unquoted "#" that starts an
// argument (a comment to the launcher, which refuses some lines that end in one).
std::optional<std::vector<std::string>> shellWords(std::string_view value) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < value.size()) {
        if (isSeparator(value[i])) {
            ++i;
            continue;
        }
        // The launcher reads a comment here, and refuses some lines that end in one: a
        // line with one is none of ours.
        if (value[i] == '#') return std::nullopt;
        std::string word;
        while (i < value.size() && !isSeparator(value[i])) {
            const char c = value[i++];
            if (c == '\\') {
                if (i == value.size()) return std::nullopt;
                const char next = value[i++];
                if (next != '\n') word += next;
            } else if (c == '\'') {
                const std::size_t close = value.find('\'', i);
                if (close == std::string_view::npos) return std::nullopt;
                word += value.substr(i, close - i);
                i = close + 1;
            } else if (c == '"') {
                bool closed = false;
                while (i < value.size()) {
                    const char q = value[i++];
                    if (q == '"') {
                        closed = true;
                        break;
                    }
                    if (q == '\\') {
                        if (i == value.size()) return std::nullopt;
                        const char next = value[i++];
                        if (next != '"' && next != '`' && next != '$' && next != '\\')
                            return std::nullopt;
                        word += next;
                        continue;
                    }
                    word += q;
                }
                if (!closed) return std::nullopt;
            } else {
                word += c;
            }
        }
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace

std::map<std::string, std::string, std::less<>> desktopEntryKeys(std::string_view text) {
    // The launcher reads a file up to a NUL byte only; such a file is taken for none.
    if (text.find('\0') != std::string_view::npos) return {};
    std::map<std::string, std::string, std::less<>> keys;
    bool inAGroup = false;
    bool inMainGroup = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // A line may end in CR LF; any other CR is part of the line.
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = withoutLeadingBlanks(line);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            line = withoutTrailingBlanks(line);
            if (line.size() < 2 || line.back() != ']') return {};
            const std::string_view name = line.substr(1, line.size() - 2);
            if (!isGroupName(name)) return {};
            // The launcher takes a file for a desktop entry only when the main group comes first.
            if (!inAGroup && name != kMainGroup) return {};
            inAGroup = true;
            inMainGroup = name == kMainGroup;
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || !inAGroup) return {};
        const std::string_view key = withoutTrailingBlanks(line.substr(0, equals));
        if (key.empty()) return {};
        const KeyName kind = keyName(key);
        if (kind == KeyName::malformed) return {};
        if (kind == KeyName::localised || !inMainGroup) continue;
        keys.insert_or_assign(std::string(key),
                              std::string(withoutLeadingBlanks(line.substr(equals + 1))));
    }
    return keys;
}

std::optional<std::string> desktopEntryString(std::string_view value) {
    if (!drivlet::text::isValidUtf8(value)) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        if (++i == value.size()) return std::nullopt;
        switch (value[i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

std::optional<bool> desktopEntryBoolean(std::string_view value) {
    while (!value.empty() &&
           std::string_view(" \t\r\n\v\f").find(value.back()) != std::string_view::npos)
        value.remove_suffix(1);
    if (value == "true" || value == "1") return true;
    if (value == "false" || value == "0") return false;
    return std::nullopt;
}

std::optional<std::vector<std::string>> desktopExecArguments(std::string_view execValue) {
    const std::optional<std::string> unescaped = desktopEntryString(execValue);
    if (!unescaped) return std::nullopt;
    const std::optional<std::string> marked = withFieldCodesMarked(*unescaped);
    if (!marked) return std::nullopt;
    std::optional<std::vector<std::string>> words = shellWords(*marked);
    if (!words) return std::nullopt;
    for (std::size_t index = 0; index < words->size(); ++index) {
        std::string& word = (*words)[index];
        const std::size_t mark = word.find(kFieldCodeMark);
        if (mark == std::string::npos) continue;
        // The program is never a field code's files.
        if (index == 0) return std::nullopt;
        for (std::size_t at = mark; at != std::string::npos; at = word.find(kFieldCodeMark, at))
            word[at] = '%';
    }
    return words;
}

std::optional<std::string> desktopExecProgram(std::string_view execValue) {
    const std::optional<std::vector<std::string>> arguments = desktopExecArguments(execValue);
    if (!arguments || arguments->empty() || arguments->front().empty()) return std::nullopt;
    return arguments->front();
}

}  // namespace drivlet::platform
