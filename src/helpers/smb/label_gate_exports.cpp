// The exported face of libDrivletSMBLabel. The library is linked ahead of the C library, so the
// dynamic linker binds every other image's mount(2) to the `mount` defined here, which judges
// the call and passes an accepted one on to the next definition in load order: the system's.
// Kept out of the folder's static library so that only the shared library defines `mount`.

#include <dlfcn.h>

#include "helpers/smb/label_gate.hpp"
#include "helpers/smb/label_gate_library.hpp"

#define DRIVLET_GATE_EXPORT __attribute__((visibility("default")))

namespace {

drivlet::SystemMount systemMount() {
    static const auto resolved = reinterpret_cast<drivlet::SystemMount>(dlsym(RTLD_NEXT, "mount"));
    return resolved;
}

}  // namespace

extern "C" {

DRIVLET_GATE_EXPORT int label_gate_platform_supported(void) {
    return 1;
}

DRIVLET_GATE_EXPORT int label_gate_configure(const char* target, const char* host,
                                             const char* share, const char* user, const char* label,
                                             std::int32_t port, std::int32_t fixture,
                                             std::int32_t guest) {
    return drivlet::label_gate_configure(drivlet::processLabelGate, target, host, share, user,
                                         label, port, fixture, guest);
}

DRIVLET_GATE_EXPORT int label_gate_target_is_safe(const char* path, std::int32_t fixture) {
    try {
        return drivlet::label_gate_target_is_safe(path, fixture);
    } catch (...) {
        return 0;
    }
}

DRIVLET_GATE_EXPORT void label_gate_reset_count(void) {
    drivlet::label_gate_reset_count(drivlet::processLabelGate);
}

DRIVLET_GATE_EXPORT std::int32_t label_gate_seen(void) {
    return drivlet::processLabelGate.seen;
}

DRIVLET_GATE_EXPORT std::int32_t label_gate_accepted(void) {
    return drivlet::processLabelGate.accepted;
}

DRIVLET_GATE_EXPORT std::uint32_t label_gate_reason(void) {
    return static_cast<std::uint32_t>(drivlet::processLabelGate.reason);
}

DRIVLET_GATE_EXPORT std::int32_t label_gate_errno(void) {
    return drivlet::processLabelGate.gate_errno;
}

// mount(2) with glibc's signature.
DRIVLET_GATE_EXPORT int mount(const char* source, const char* target, const char* type,
                              unsigned long flags, const void* data) {
    return drivlet::guarded_mount(drivlet::processLabelGate, source, target, type, flags, data,
                                  systemMount());
}

}  // extern "C"
