/*
 * Cuts a mount folder path down to its single name and lets a name through only after the whole
 * list of tests below.
 */
#include "mount/folders/helper_folder_name.hpp"

#include "base/text.hpp"
#include "library/pondrix_error.hpp"

namespace drivlet {

std::string helperFolderName(std::string_view path) {
    constexpr std::string_view prefix = "/Volumes/";
    // substr shortens itself for a path shorter than the prefix, so such a path fails here.
    if (path.substr(0, prefix.size()) != prefix)
        throw PondrixError::message("The helper only creates direct folders in /Volumes.");
    const std::string_view name = path.substr(prefix.size());
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\\') != std::string_view::npos || name.size() > 255 ||
        !text::isValidUtf8(name) || text::containsControlCharacters(name))
        throw PondrixError::message("The helper only accepts safe single mount folder names.");
    return std::string(name);
}

}  // namespace drivlet
