/*
 * Reads the first bytes of a file into a string; whatever lies beyond the limit is left out
 * without a sign.
 */
#include "platform/system/system_file.hpp"

#include <fstream>

namespace drivlet::platform {

std::optional<std::string> readSystemFile(const std::string& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(limit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) return std::nullopt;
    // A file shorter than the limit sets the stream's eof and fail bits but not bad, so gcount()
    // gives the true length.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

}  // namespace drivlet::platform
