/*
 * Asks the standard library for the temporary folder and falls back to /tmp when that reports an
 * error.
 */
#include "platform/system/temporary_directory.hpp"

#include <filesystem>
#include <system_error>

namespace drivlet::platform {

std::string userTemporaryDirectory() {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::temp_directory_path(error);
    return error ? std::string("/tmp") : path.string();
}

}  // namespace drivlet::platform
