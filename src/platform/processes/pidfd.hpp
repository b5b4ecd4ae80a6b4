#pragma once
// The C library's pidfd calls. Its header declares them without C linkage (glibc 2.36), so it is
// included here, once, inside the C block.

extern "C" {
#include <sys/pidfd.h>
}
