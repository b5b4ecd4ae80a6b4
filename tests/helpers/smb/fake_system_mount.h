/* A stand-in for the system's mount(2), loaded after the label gate and before the C library in
   the gate's test programs, so that the gate's call to the next `mount` lands here and nothing is
   ever mounted. It keeps what it was given and answers as scripted. */
#ifndef DRIVLET_FAKE_SYSTEM_MOUNT_H
#define DRIVLET_FAKE_SYSTEM_MOUNT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FAKE_SYSTEM_MOUNT_BLOCK_SIZE 4392

/* For a fake inside another process: the file that receives each call (its type, target and
   source, one a line, then the argument block) and the errno every call fails with. */
#define FAKE_SYSTEM_MOUNT_RECORD_ENV "DRIVLET_FAKE_MOUNT_RECORD"
#define FAKE_SYSTEM_MOUNT_ERRNO_ENV "DRIVLET_FAKE_MOUNT_ERRNO"

/* Forgets every call; the next calls succeed. */
void fake_system_mount_reset(void);
/* The next calls return -1 with `error` (0: they succeed). */
void fake_system_mount_fail_with(int error);
int fake_system_mount_calls(void);
/* The arguments of the last call ("" for a null text), and a copy of its argument block. */
const char* fake_system_mount_source(void);
const char* fake_system_mount_target(void);
const char* fake_system_mount_type(void);
unsigned long fake_system_mount_flags(void);
const unsigned char* fake_system_mount_block(void);

/* The libc-only caller: a library linked against nothing but the C library that calls mount. */
int libc_only_mount(const char* source, const char* target, const char* type,
                    unsigned long flags, const void* data);

#ifdef __cplusplus
}
#endif

#endif
