#include "platform/system/desktop_entry.hpp"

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

// What the launcher's shell-like splitting treats otherwise than a letter outside quotes, or
// leaves undefined: the entry format wants all of these quoted.
constexpr std::string_view kReservedOutsideQuotes = "'\\><~|&;$*?#()`";

// Blanks between arguments; a newline (from the \n escape) separates them too.
bool isSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

constexpr std::string_view kFieldCodes = "fFuUickdDnNvm";

// Reads the "%" at `value[i]` into `argument` and steps past it: "%%" is a "%", a field code
// stays as written outside the program. False for anything else: an unknown code or a code in
// the program, which the launcher would replace by something else or refuse.
bool readPercent(std::string_view value, std::size_t& i, std::string& argument, bool program) {
    if (i + 1 >= value.size()) return false;
    const char code = value[i + 1];
    if (code == '%') {
        argument += '%';
    } else if (!program && kFieldCodes.find(code) != std::string_view::npos) {
        argument += '%';
        argument += code;
    } else {
        return false;
    }
    i += 2;
    return true;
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
    const std::string_view value = *unescaped;
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (i < value.size()) {
        if (isSeparator(value[i])) {
            ++i;
            continue;
        }
        const bool program = arguments.empty();
        std::string argument;
        // An argument runs to the next blank outside quotes; quoted and unquoted parts that
        // touch make one argument, as the launcher joins them.
        while (i < value.size() && !isSeparator(value[i])) {
            const char c = value[i];
            if (c == '%') {
                if (!readPercent(value, i, argument, program)) return std::nullopt;
                continue;
            }
            if (c != '"') {
                if (kReservedOutsideQuotes.find(c) != std::string_view::npos) return std::nullopt;
                argument += c;
                ++i;
                continue;
            }
            bool closed = false;
            for (++i; i < value.size();) {
                const char q = value[i];
                if (q == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (q == '`' || q == '$') return std::nullopt;
                if (q == '%') {
                    if (!readPercent(value, i, argument, program)) return std::nullopt;
                    continue;
                }
                if (q == '\\') {
                    if (++i == value.size()) return std::nullopt;
                    const char next = value[i];
                    if (next != '"' && next != '`' && next != '$' && next != '\\')
                        return std::nullopt;
                    argument += next;
                    ++i;
                    continue;
                }
                argument += q;
                ++i;
            }
            if (!closed) return std::nullopt;
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::optional<std::string> desktopExecProgram(std::string_view execValue) {
    const std::optional<std::vector<std::string>> arguments = desktopExecArguments(execValue);
    if (!arguments || arguments->empty() || arguments->front().empty()) return std::nullopt;
    return arguments->front();
}

}  // namespace drivlet::platform
