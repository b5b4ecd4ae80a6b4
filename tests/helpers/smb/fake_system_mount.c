/*
 * Defines a mount() that performs no mount: it copies its arguments into static buffers,
 * optionally writes them to a file, and returns a scripted result. A test in the same process
 * scripts the result and reads the copies through the accessor functions, while a helper process
 * is steered by environment variables instead. The state is shared without a lock and lasts until
 * the next call or reset, so tests reset it between cases.
 */
#include "fake_system_mount.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int calls;
static int failure;
static char source[1024];
static char target[1024];
static char type[256];
static unsigned long flags;
static unsigned char block[FAKE_SYSTEM_MOUNT_BLOCK_SIZE];

/* strncpy adds no terminator when the text fills the space, so the last byte is set by hand. A
   300-character type is kept as its first 255 characters. */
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

/* Loops because write() may accept only part of the bytes. Any error but an interruption ends it
   silently. */
static void writeAll(int fd, const void* bytes, size_t size) {
    const char* at = bytes;
    while (size > 0) {
        const ssize_t count = write(fd, at, size);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return;
        at += count;
        size -= (size_t)count;
    }
}

/* In a helper process the test cannot look at this memory: the call is written to the file
   that FAKE_SYSTEM_MOUNT_RECORD_ENV names. */
static void record(void) {
    const char* path = getenv(FAKE_SYSTEM_MOUNT_RECORD_ENV);
    if (path == NULL) return;
    /* Truncating means the file holds the latest call only. */
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const char* lines[] = {type, "\n", target, "\n", source, "\n"};
    for (size_t i = 0; i < sizeof lines / sizeof lines[0]; ++i) {
        writeAll(fd, lines[i], strlen(lines[i]));
    }
    /* The block is binary and may contain newlines or zeros, so it goes last and at its full fixed
       size, after the three text lines. */
    writeAll(fd, block, sizeof block);
    close(fd);
}

int mount(const char* mountSource, const char* mountTarget, const char* mountType,
          unsigned long mountFlags, const void* data) {
    ++calls;
    keep(source, sizeof source, mountSource);
    keep(target, sizeof target, mountTarget);
    keep(type, sizeof type, mountType);
    flags = mountFlags;
    /* Copies the full block size, so a caller that passes data must supply at least that many
       readable bytes. */
    if (data != NULL) memcpy(block, data, sizeof block);
    record();
    const char* scripted = getenv(FAKE_SYSTEM_MOUNT_ERRNO_ENV);
    /* The environment wins over the value set in process, even when it is "0", which means
       success. */
    const int error = scripted != NULL ? atoi(scripted) : failure;
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}
