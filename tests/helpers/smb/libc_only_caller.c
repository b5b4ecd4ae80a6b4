#include <sys/mount.h>

#include "fake_system_mount.h"

int libc_only_mount(const char* source, const char* target, const char* type,
                    unsigned long flags, const void* data) {
    return mount(source, target, type, flags, data);
}
