#include "fake_system_mount.h"

#include <errno.h>
#include <string.h>

static int calls;
static int failure;
static char source[1024];
static char target[1024];
static char type[256];
static unsigned long flags;
static unsigned char block[FAKE_SYSTEM_MOUNT_BLOCK_SIZE];

static void keep(char* into, size_t size, const char* text) {
    into[0] = '\0';
    if (text != NULL) {
        strncpy(into, text, size - 1);
        into[size - 1] = '\0';
    }
}

void fake_system_mount_reset(void) {
    calls = 0;
    failure = 0;
    source[0] = target[0] = type[0] = '\0';
    flags = 0;
    memset(block, 0, sizeof block);
}

void fake_system_mount_fail_with(int error) {
    failure = error;
}

int fake_system_mount_calls(void) {
    return calls;
}

const char* fake_system_mount_source(void) {
    return source;
}

const char* fake_system_mount_target(void) {
    return target;
}

const char* fake_system_mount_type(void) {
    return type;
}

unsigned long fake_system_mount_flags(void) {
    return flags;
}

const unsigned char* fake_system_mount_block(void) {
    return block;
}

int mount(const char* mountSource, const char* mountTarget, const char* mountType,
          unsigned long mountFlags, const void* data) {
    ++calls;
    keep(source, sizeof source, mountSource);
    keep(target, sizeof target, mountTarget);
    keep(type, sizeof type, mountType);
    flags = mountFlags;
    if (data != NULL) memcpy(block, data, sizeof block);
    if (failure != 0) {
        errno = failure;
        return -1;
    }
    return 0;
}
