#pragma once
// Reading desktop entries (the .desktop files of the desktop's application menus and autostart
// folder) as the desktop's launcher (GLib's key files and GIO) reads them: the keys of the main
// group, their string escapes, their truth values, and the program an Exec line starts. Where
// the launcher would read a line otherwise than the entry format says, or not at all, these
// readers give none rather than a program the launcher would not start.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drivlet::platform {

// The keys of the "[Desktop Entry]" group with their values as written (not unescaped; blanks
// before the value are not part of it, blanks after it are), other groups, comments and
// localised keys ("Name[de]") left out; a key that appears twice keeps its last value. Empty
// when the launcher refuses the file: its first group is another, a line is neither a comment,
// a group nor a key with "=", a key comes before any group, or a group or key name is malformed.
std::map<std::string, std::string, std::less<>> desktopEntryKeys(std::string_view text);

// A value with the string escapes \s, \n, \t, \r and \\ replaced; none for any other escape and
// for a value that is not UTF-8.
std::optional<std::string> desktopEntryString(std::string_view value);

// A truth value: "true" or "1" is true, "false" or "0" false, blanks after it ignored; none for
// anything else.
std::optional<bool> desktopEntryBoolean(std::string_view value);

// The arguments of an Exec line as the launcher splits it: the string escapes replaced, "%%"
// read as a "%", then split at unquoted blanks, with the quoting of a shell (backslashes, single
// and double quotes, parts that touch joined into one argument). Field codes (%f, %F, %u, %U, %i,
// %c, %k and the retired %d, %D, %n, %N, %v, %m) stay as written. None when the line cannot be read
// or would not start the program it names: an unknown escape, a quote left open, a backslash at the
// end, an escape in double quotes other than \", \`, \$ and \\, a comment (an unquoted "#" that
// starts an argument), an unknown field code, or a field code in the program.
std::optional<std::vector<std::string>> desktopExecArguments(std::string_view execValue);

// The program an Exec line starts: its first argument; none when the line cannot be read or
// names no program.
std::optional<std::string> desktopExecProgram(std::string_view execValue);

}  // namespace drivlet::platform
