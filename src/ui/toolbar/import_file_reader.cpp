#include "ui/toolbar/import_file_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/posix_error.hpp"
#include "library/pondrix_error.hpp"
#include "platform/processes/child_work.hpp"
#include "platform/system/unique_fd.hpp"
#include "transfer/chosen_file_work.hpp"

namespace drivlet::ui {

namespace {

[[noreturn]] void throwTooLarge() {
    throw PondrixError::message("The import file is too large (maximum 5 MB).");
}

}  // namespace

std::string readImportFile(const std::string& path) {
    platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) throwPosixErrorFromErrno();
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) throwPosixErrorFromErrno();
    if (S_ISDIR(info.st_mode)) throw PosixError(EISDIR);
    // A regular file's size is known before reading; anything else is judged by what it yields.
    if (S_ISREG(info.st_mode) &&
        static_cast<unsigned long long>(info.st_size) > importFileSizeLimit)
        throwTooLarge();

    constexpr std::size_t bound = importFileSizeLimit + 1;
    std::string bytes;
    bytes.resize(S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) + 1 : 65536);
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() >= bound) break;
            bytes.resize(std::min(bound, bytes.size() * 2));
        }
        const ssize_t count = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (count < 0) {
            if (errno == EINTR) continue;
            throwPosixErrorFromErrno();
        }
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    if (filled > importFileSizeLimit) throwTooLarge();
    bytes.resize(filled);
    return bytes;
}

std::string readImportFileInChild(const std::string& path) {
    // The bytes come back in memory shared with the child: their count, then the bytes.
    platform::SharedBuffer shared(sizeof(std::size_t) + importFileSizeLimit);
    runChosenFileWork(
        [&shared, &path] {
            const std::string bytes = readImportFile(path);
            std::memcpy(shared.data() + sizeof(std::size_t), bytes.data(), bytes.size());
            const std::size_t count = bytes.size();
            std::memcpy(shared.data(), &count, sizeof count);
        },
        "The import file's volume");
    std::size_t count = 0;
    std::memcpy(&count, shared.data(), sizeof count);
    return std::string(shared.data() + sizeof(std::size_t), std::min(count, importFileSizeLimit));
}

}  // namespace drivlet::ui
