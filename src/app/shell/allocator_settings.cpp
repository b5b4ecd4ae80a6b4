/*
 * Tunes the C library's malloc, with each call compiled in only where its macro is defined.
 */
#include "app/shell/allocator_settings.hpp"

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

namespace drivlet {

void configureAllocator() {
#if defined(M_ARENA_MAX)
    ::mallopt(M_ARENA_MAX, 1);
#endif
}

void releaseFreeMemory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

}  // namespace drivlet
