#include "transfer/portable_file_writer.hpp"

#include "library/pondrix_error.hpp"

namespace drivlet::PortableFileWriter {

std::optional<std::string> localPath(std::string_view targetURL) {
    return AtomicWrite::localPath(targetURL);
}

void write(std::string_view data, std::string_view targetURL,
           const std::function<bool()>& mayMove) {
    const std::optional<std::string> target = localPath(targetURL);
    if (!target) throw PondrixError::message("Choose a local file for export.");
    AtomicWrite::replaceFile(data, *target, ".pondrix-export-", mayMove);
}

}  // namespace drivlet::PortableFileWriter
