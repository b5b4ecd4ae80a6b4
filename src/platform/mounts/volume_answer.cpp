#include "platform/mounts/volume_answer.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace drivlet::platform {

const char* volumeQuestionWord(VolumeQuestionKind kind) {
    switch (kind) {
        case VolumeQuestionKind::attributes:
            return "attributes";
        case VolumeQuestionKind::listing:
            return "listing";
        case VolumeQuestionKind::linkStatus:
            return "link-status";
        case VolumeQuestionKind::entries:
            return "entries";
    }
    return "";
}

std::optional<VolumeQuestionKind> volumeQuestionKindNamed(std::string_view word) {
    for (const VolumeQuestionKind kind :
         {VolumeQuestionKind::attributes, VolumeQuestionKind::listing,
          VolumeQuestionKind::linkStatus, VolumeQuestionKind::entries})
        if (word == volumeQuestionWord(kind)) return kind;
    return std::nullopt;
}

namespace {

// Whether the folder holds an entry but "." and "..": 0 and the finding, or the error number.
int folderHasEntries(const char* path, bool& found) {
    found = false;
    const int folder = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return errno;
    alignas(8) char entries[4096];
    long read = 0;
    while (!found && (read = ::syscall(SYS_getdents64, folder, entries, sizeof entries)) > 0) {
        for (long offset = 0; offset < read;) {
            // struct linux_dirent64: d_ino (8), d_off (8), d_reclen (2), d_type (1), d_name.
            unsigned short length = 0;
            __builtin_memcpy(&length, entries + offset + 16, sizeof length);
            const char* name = entries + offset + 19;
            const bool dots = name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
            if (!dots) found = true;
            offset += length;
        }
    }
    const int error = read < 0 ? errno : 0;
    ::close(folder);
    return error;
}

}  // namespace

int answerVolumeQuestion(const char* path, VolumeQuestionKind kind) {
    // Nothing of the parent's stays open while the child may wait in the volume (but the report's
    // pipe, as its standard output).
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    ::prctl(PR_SET_NAME, "volume-question", 0, 0, 0);
    int error = 0;
    if (reportsBack(kind)) {
        VolumeQuestionReport report;
        if (kind == VolumeQuestionKind::linkStatus) {
            struct stat status {};
            if (::lstat(path, &status) != 0) {
                error = errno;
            } else {
                report.mode = status.st_mode;
                report.owner = status.st_uid;
            }
        } else {
            bool found = false;
            error = folderHasEntries(path, found);
            report.hasEntries = found ? 1 : 0;
        }
        [[maybe_unused]] const ssize_t written = ::write(1, &report, sizeof report);
    } else if (kind == VolumeQuestionKind::attributes) {
        // A plain stat may be answered from the kernel's attribute cache without asking the
        // volume's server; a forced one always asks.
        struct statx status {};
        if (::statx(AT_FDCWD, path, AT_STATX_FORCE_SYNC, STATX_TYPE, &status) != 0) error = errno;
    } else {
        const int folder = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) {
            error = errno;
        } else {
            alignas(8) char entries[4096];
            long read = 0;
            while ((read = ::syscall(SYS_getdents64, folder, entries, sizeof entries)) > 0) {
            }
            if (read < 0) error = errno;
        }
    }
    return error >= 0 && error < volumeNotAsked ? error : volumeNotAsked - 1;
}

}  // namespace drivlet::platform
