/*
 * Reads an import file of limited size, in this process or through a child process, and reports an
 * oversized file with the same error on both paths.
 */
#include "ui/toolbar/import_file_reader.hpp"

#include <memory>

#include "base/posix_error.hpp"
#include "library/pondrix_error.hpp"
#include "transfer/chosen_file_work.hpp"

namespace drivlet::ui {

namespace {

[[noreturn]] void throwTooLarge() {
    throw PondrixError::message("The import file is too large (maximum 5 MB).");
}

}  // namespace

std::string readImportFile(const std::string& path) {
    // Has room for one byte past the limit, the byte that gives an oversized file away. The array
    // starts uninitialised, so the return copies just the count read.
    const auto room = std::make_unique_for_overwrite<char[]>(importFileSizeLimit + 1);
    const ChosenFileRead read = readChosenFileInto(path.c_str(), room.get(), importFileSizeLimit);
    if (read.error != 0) throw PosixError(read.error);
    if (read.tooLarge) throwTooLarge();
    return std::string(room.get(), read.count);
}

std::string readImportFileInChild(const std::string& path) {
    ChosenFileBytes read = readChosenFile(path, importFileSizeLimit, "The import file's volume");
    if (read.tooLarge) throwTooLarge();
    return std::move(read.bytes);
}

}  // namespace drivlet::ui
