/*
 * Resolves the export target to a local path, then passes the bytes on to be written either
 * directly or through writeChosenFile with a deadline. Both ways share one target check and one
 * temporary-file prefix.
 */
#include "transfer/portable_file_writer.hpp"

#include "library/pondrix_error.hpp"

namespace drivlet::PortableFileWriter {

std::optional<std::string> localPath(std::string_view targetURL) {
    return AtomicWrite::localPath(targetURL);
}

namespace {

constexpr std::string_view temporaryPrefix = ".pondrix-export-";

// Evaluated as an argument of either writer, so a target that is not a local file throws before
// any writing starts.
std::string localTarget(std::string_view targetURL) {
    std::optional<std::string> target = localPath(targetURL);
    if (!target) throw PondrixError::message("Choose a local file for export.");
    return std::move(*target);
}

}  // namespace

void write(std::string_view data, std::string_view targetURL,
           const std::function<bool()>& mayMove) {
    AtomicWrite::replaceFile(data, localTarget(targetURL), temporaryPrefix, mayMove);
}

ChosenFileWritten writeInChild(std::string_view data, std::string_view targetURL,
                               const std::string& subject, LateWriteTold told,
                               std::chrono::steady_clock::time_point from) {
    return writeChosenFile(data, localTarget(targetURL), temporaryPrefix, subject, std::move(told),
                           chosenFileDeadline, from);
}

}  // namespace drivlet::PortableFileWriter
