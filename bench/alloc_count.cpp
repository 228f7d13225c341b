// SPDX-License-Identifier: LGPL-2.1-or-later
// The program's own malloc family: it counts each call on its thread and hands it to glibc.
//
// A definition in the executable comes first in symbol lookup, so GLib, GIO, the
// library and libstdc++ all allocate through these. They forward to glibc's
// allocator, so memory from either side may be freed by the other. A sanitizer build
// keeps the sanitizer's allocator and counts nothing.
#include "alloc_count.h"

#include <cerrno>
#include <cstddef>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t n, size_t size);
void *__libc_realloc(void *p, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *p);
}

namespace {

// TLS of the executable itself: reaching it never allocates.
thread_local unsigned long allocations;

} // namespace

namespace ws::bench {

unsigned long thread_allocations()
{
    return allocations;
}

} // namespace ws::bench

#ifndef WS_BENCH_NO_ALLOC_COUNT

extern "C" {

void *malloc(size_t size)
{
    allocations++;
    return __libc_malloc(size);
}

void *calloc(size_t n, size_t size)
{
    allocations++;
    return __libc_calloc(n, size);
}

void *realloc(void *p, size_t size)
{
    allocations++;
    return __libc_realloc(p, size);
}

void free(void *p)
{
    __libc_free(p);
}

void *memalign(size_t alignment, size_t size)
{
    allocations++;
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size)
{
    allocations++;
    return __libc_memalign(alignment, size);
}

int posix_memalign(void **out, size_t alignment, size_t size)
{
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    allocations++;
    void *p = __libc_memalign(alignment, size);
    if (!p && size != 0)
        return ENOMEM;
    *out = p;
    return 0;
}

} // extern "C"

#endif // WS_BENCH_NO_ALLOC_COUNT
