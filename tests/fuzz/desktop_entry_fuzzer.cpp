// A desktop entry as the launcher reads it: its keys, and the arguments of its Exec and TryExec
// lines. Arguments written back in the entry format (quoted, "%" doubled, field codes bare, the
// string escapes applied) read back as themselves; so does every program path the application
// writes into its own entries.
#include "fuzz/fuzz_input.hpp"
#include "platform/desktop/desktop_entry.hpp"
#include "platform/desktop/url_scheme_registration.hpp"

using namespace drivlet;

namespace {

bool isFieldCode(const std::string& argument) {
    return argument.size() == 2 && argument[0] == '%' &&
           std::string_view("fFuUickdDnNvm").find(argument[1]) != std::string_view::npos;
}

// The Exec line that holds exactly these arguments.
std::string execLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) line += ' ';
        if (i > 0 && isFieldCode(arguments[i])) {
            line += arguments[i];
            continue;
        }
        line += '"';
        for (const char c : arguments[i]) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') line += '\\';
            line += c;
            if (c == '%') line += '%';
        }
        line += '"';
    }
    std::string escaped;
    for (const char c : line) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\r':
                escaped += "\\r";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

void readExec(std::string_view value) {
    const auto arguments = platform::desktopExecArguments(value);
    const auto program = platform::desktopExecProgram(value);
    if (!arguments) {
        fuzz::require(!program, "a line that cannot be read names no program");
        return;
    }
    fuzz::require(program == (arguments->empty() || arguments->front().empty()
                                  ? std::nullopt
                                  : std::optional(arguments->front())),
                  "the program is the first argument");
    fuzz::require(platform::desktopExecArguments(execLine(*arguments)) == arguments,
                  "arguments written back read back as themselves");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::text(data, size);
    const auto keys = platform::desktopEntryKeys(input);
    for (const char* key : {"Exec", "TryExec"}) {
        if (const auto found = keys.find(key); found != keys.end()) readExec(found->second);
    }
    readExec(input);
    // A path the application writes into an entry names itself again.
    if (const auto exec = platform::desktopExecArgument(input))
        fuzz::require(platform::desktopExecProgram(*exec) == std::string(input),
                      "a written program path reads back as itself");
    return 0;
}
