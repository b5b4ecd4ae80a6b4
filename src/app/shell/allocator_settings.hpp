#pragma once
// The memory allocator's settings for the application process.

namespace drivlet {

// One allocation arena for every thread of the process. The worker threads (the library's, the
// mount table's, the event stores') parse and build large temporary structures: in arenas of
// their own, the freed space of a 5,000-share load stayed resident for the rest of the session
// (about 10 MB), where in the one shared arena the main thread reuses it. The threads rarely
// allocate at the same time, so sharing the arena costs little. Called first in main, before
// any other thread exists; does nothing where the allocator has no such setting.
void configureAllocator();

// Hands the heap's free pages back to the system. The first load and the first window leave
// much freed space behind (the parsed library, the first status answer) that the allocator
// otherwise keeps resident for the rest of the session. Does nothing where the allocator cannot.
void releaseFreeMemory();

}  // namespace drivlet
