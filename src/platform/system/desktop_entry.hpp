#pragma once
// Reading desktop entries (the .desktop files of the desktop's application menus and autostart
// folder): the keys of the main group, their string escapes, and the program an Exec line
// starts.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drivlet::platform {

// The keys of the "[Desktop Entry]" group with their values as written (trimmed, not
// unescaped); other groups, comments and localised keys ("Name[de]") are left out. A key that
// appears twice keeps its last value.
std::map<std::string, std::string, std::less<>> desktopEntryKeys(std::string_view text);

// A value with the string escapes \s, \n, \t, \r and \\ replaced; none for any other escape.
std::optional<std::string> desktopEntryString(std::string_view value);

// The arguments of an Exec line: the string escapes replaced, then split at spaces outside
// double quotes, quoted arguments with their escapes \", \`, \$ and \\ replaced. None when
// the line cannot be read (an unknown escape, a quote left open).
std::optional<std::vector<std::string>> desktopExecArguments(std::string_view execValue);

// The program an Exec line starts: its first argument; none when the line cannot be read or is
// empty.
std::optional<std::string> desktopExecProgram(std::string_view execValue);

}  // namespace drivlet::platform
