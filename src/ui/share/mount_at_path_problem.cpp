#include "ui/share/mount_at_path_problem.hpp"

#include "base/text.hpp"

namespace drivlet {

namespace {

// Whether a component of the absolute `path` is "." or "..".
bool hasDotComponent(std::string_view path) {
    for (std::size_t start = 1; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(start, end - start);
        if (component == "." || component == "..") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

std::string mountAtPathProblem(std::string_view path, const std::string& refusal) {
    // clang-format off
    if (path.empty()) return "Enter the full path of an empty folder, starting with “/”.";
    if (path.front() != '/') return "Enter the full path of the folder, starting with “/”.";
    if (path == "/") return "The root folder cannot be a mount location. Choose an empty folder of your own.";
    if (text::containsControlCharacters(path)) return "The path holds a control character, such as a line break or a tab. Remove it.";
    if (path.find('\\') != std::string_view::npos) return "The path holds “\\”. Folders are separated by “/”.";
    if (path.find("//") != std::string_view::npos) return "The path holds “//”. Separate folders by a single “/”.";
    if (hasDotComponent(path)) return "The path holds “.” or “..” as a folder. Name each folder on the way.";
    if (path.back() == '/') return "Remove the “/” at the end of the path.";
    // clang-format on
    return refusal;
}

}  // namespace drivlet
