#include "platform/mounts/volume_answer.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace drivlet::platform {

const char* volumeQuestionWord(VolumeQuestionKind kind) {
    return kind == VolumeQuestionKind::attributes ? "attributes" : "listing";
}

std::optional<VolumeQuestionKind> volumeQuestionKindNamed(std::string_view word) {
    for (const VolumeQuestionKind kind :
         {VolumeQuestionKind::attributes, VolumeQuestionKind::listing})
        if (word == volumeQuestionWord(kind)) return kind;
    return std::nullopt;
}

int answerVolumeQuestion(const char* path, VolumeQuestionKind kind) {
    // Nothing of the parent's stays open while the child may wait in the volume.
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    ::prctl(PR_SET_NAME, "volume-question", 0, 0, 0);
    int error = 0;
    if (kind == VolumeQuestionKind::attributes) {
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
