// SPDX-License-Identifier: LGPL-2.1-or-later
// Under ThreadSanitizer: tells it about GLib's locks and once-sections, which it cannot see.
//
// GLib is not built with ThreadSanitizer, and on Linux its GMutex and GCond sit directly on
// futexes, so a value written before g_mutex_unlock() or g_once_init_leave() and read
// after the matching lock or once-check looks unsynchronised. These wrappers interpose the
// calls that the library and GIO make into GLib, announce the release and the acquire,
// and forward to GLib. They add no synchronisation of their own: a race in the library
// is reported as before, a lock that GLib really provides no longer reads as a race.
// Without ThreadSanitizer this file is empty.
#include <glib.h>

#if defined(__SANITIZE_THREAD__)
#define WS_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define WS_TSAN 1
#endif
#endif

#ifdef WS_TSAN

#include <dlfcn.h>

extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);

namespace {

template <typename F>
F real(const char *name)
{
    static_assert(sizeof(F) == sizeof(void *));
    void *p = dlsym(RTLD_NEXT, name);
    if (!p)
        g_error("tsan_glib_sync: %s not found", name);
    F f;
    __builtin_memcpy(&f, &p, sizeof f);
    return f;
}

void *address(const volatile void *p)
{
    return const_cast<void *>(p);
}

} // namespace

extern "C" {

void g_mutex_lock(GMutex *mutex)
{
    static auto f = real<void (*)(GMutex *)>("g_mutex_lock");
    f(mutex);
    __tsan_acquire(mutex);
}

void g_mutex_unlock(GMutex *mutex)
{
    static auto f = real<void (*)(GMutex *)>("g_mutex_unlock");
    __tsan_release(mutex);
    f(mutex);
}

gboolean g_mutex_trylock(GMutex *mutex)
{
    static auto f = real<gboolean (*)(GMutex *)>("g_mutex_trylock");
    gboolean locked = f(mutex);
    if (locked)
        __tsan_acquire(mutex);
    return locked;
}

void g_rec_mutex_lock(GRecMutex *mutex)
{
    static auto f = real<void (*)(GRecMutex *)>("g_rec_mutex_lock");
    f(mutex);
    __tsan_acquire(mutex);
}

void g_rec_mutex_unlock(GRecMutex *mutex)
{
    static auto f = real<void (*)(GRecMutex *)>("g_rec_mutex_unlock");
    __tsan_release(mutex);
    f(mutex);
}

gboolean g_rec_mutex_trylock(GRecMutex *mutex)
{
    static auto f = real<gboolean (*)(GRecMutex *)>("g_rec_mutex_trylock");
    gboolean locked = f(mutex);
    if (locked)
        __tsan_acquire(mutex);
    return locked;
}

void g_rw_lock_writer_lock(GRWLock *lock)
{
    static auto f = real<void (*)(GRWLock *)>("g_rw_lock_writer_lock");
    f(lock);
    __tsan_acquire(lock);
}

void g_rw_lock_writer_unlock(GRWLock *lock)
{
    static auto f = real<void (*)(GRWLock *)>("g_rw_lock_writer_unlock");
    __tsan_release(lock);
    f(lock);
}

void g_rw_lock_reader_lock(GRWLock *lock)
{
    static auto f = real<void (*)(GRWLock *)>("g_rw_lock_reader_lock");
    f(lock);
    __tsan_acquire(lock);
}

void g_rw_lock_reader_unlock(GRWLock *lock)
{
    static auto f = real<void (*)(GRWLock *)>("g_rw_lock_reader_unlock");
    __tsan_release(lock);
    f(lock);
}

void g_cond_wait(GCond *cond, GMutex *mutex)
{
    static auto f = real<void (*)(GCond *, GMutex *)>("g_cond_wait");
    __tsan_release(mutex);
    f(cond, mutex);
    __tsan_acquire(mutex);
}

gboolean g_cond_wait_until(GCond *cond, GMutex *mutex, gint64 end_time)
{
    static auto f = real<gboolean (*)(GCond *, GMutex *, gint64)>("g_cond_wait_until");
    __tsan_release(mutex);
    gboolean signalled = f(cond, mutex, end_time);
    __tsan_acquire(mutex);
    return signalled;
}

// The header's macros of the same names take the lock-free fast path first; the
// parentheses keep them from expanding here.
gboolean(g_once_init_enter)(volatile void *location)
{
    static auto f = real<gboolean (*)(volatile void *)>("g_once_init_enter");
    gboolean enter = f(location);
    if (!enter)
        __tsan_acquire(address(location));
    return enter;
}

void(g_once_init_leave)(volatile void *location, gsize result)
{
    static auto f = real<void (*)(volatile void *, gsize)>("g_once_init_leave");
    __tsan_release(address(location));
    f(location, result);
}

// A main context's reference count is an atomic inside GLib, and whichever thread drops the
// last reference frees the context and closes its wakeup descriptor. GDBus's synchronous
// calls make a context on the calling thread whose last reference its "gdbus" thread may
// drop; each drop announces what its thread did before, and the last one takes it all in.
void g_main_context_unref(GMainContext *context)
{
    static auto f = real<void (*)(GMainContext *)>("g_main_context_unref");
    __tsan_release(context);
    __tsan_acquire(context);
    f(context);
}

} // extern "C"

#endif // WS_TSAN
