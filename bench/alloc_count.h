// SPDX-License-Identifier: LGPL-2.1-or-later
// Heap allocations counted per thread, by interposing the C allocator in the program.
#pragma once

namespace ws::bench {

// Calls of malloc, calloc, realloc and the aligned allocators made so far on the
// calling thread, by this program and every library it loaded.
unsigned long thread_allocations();

} // namespace ws::bench
