#include "platform/system/desktop_entry.hpp"

#include "base/text.hpp"

namespace drivlet::platform {

std::map<std::string, std::string, std::less<>> desktopEntryKeys(std::string_view text) {
    std::map<std::string, std::string, std::less<>> keys;
    bool inMainGroup = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string line = drivlet::text::trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = drivlet::text::trimmed(std::string_view(line).substr(0, equals));
        if (key.empty() || key.find('[') != std::string::npos) continue;
        keys.insert_or_assign(key,
                              drivlet::text::trimmed(std::string_view(line).substr(equals + 1)));
    }
    return keys;
}

std::optional<std::string> desktopEntryString(std::string_view value) {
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

std::optional<std::vector<std::string>> desktopExecArguments(std::string_view execValue) {
    const std::optional<std::string> value = desktopEntryString(execValue);
    if (!value) return std::nullopt;
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (i < value->size()) {
        const char first = (*value)[i];
        if (first == ' ' || first == '\t') {
            ++i;
            continue;
        }
        std::string argument;
        if (first != '"') {
            while (i < value->size() && (*value)[i] != ' ' && (*value)[i] != '\t')
                argument += (*value)[i++];
            arguments.push_back(std::move(argument));
            continue;
        }
        bool closed = false;
        for (++i; i < value->size(); ++i) {
            const char c = (*value)[i];
            if (c == '"') {
                closed = true;
                ++i;
                break;
            }
            if (c == '\\') {
                if (++i == value->size()) return std::nullopt;
                const char next = (*value)[i];
                if (next != '"' && next != '`' && next != '$' && next != '\\') return std::nullopt;
                argument += next;
                continue;
            }
            argument += c;
        }
        if (!closed) return std::nullopt;
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::optional<std::string> desktopExecProgram(std::string_view execValue) {
    const std::optional<std::vector<std::string>> arguments = desktopExecArguments(execValue);
    if (!arguments || arguments->empty()) return std::nullopt;
    return arguments->front();
}

}  // namespace drivlet::platform
