// SPDX-License-Identifier: LGPL-2.1-or-later
// Owning holders for the GLib objects the library takes from GLib and GDBus.
// Shared by the library and the simulator; not installed, and no part of the interface.
#pragma once

#ifndef WS_IMAGING_INTERNAL
#error \
    "include/internal/ is for the library, the simulator and their tests only (the build's ws_internal_dep)"
#endif

#include <gio/gio.h>
#include <memory>

namespace ws {

template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T *p) const noexcept
    {
        Free(p);
    }
};

using VariantPtr = std::unique_ptr<GVariant, Deleter<g_variant_unref>>;
using ErrorPtr = std::unique_ptr<GError, Deleter<g_error_free>>;
using ConnectionPtr = std::unique_ptr<GDBusConnection, Deleter<g_object_unref>>;
using ProxyPtr = std::unique_ptr<GDBusProxy, Deleter<g_object_unref>>;
using BuilderPtr = std::unique_ptr<GVariantBuilder, Deleter<g_variant_builder_unref>>;
using CharPtr = std::unique_ptr<gchar, Deleter<g_free>>;

// Takes a full reference to a value that may be floating.
inline VariantPtr sink(GVariant *v)
{
    return VariantPtr(v ? g_variant_ref_sink(v) : nullptr);
}

// Takes an extra reference to a borrowed value.
inline VariantPtr borrow(GVariant *v)
{
    return VariantPtr(v ? g_variant_ref(v) : nullptr);
}

// Holds a GMutex for the life of a scope, so that nothing thrown inside leaves it locked.
class MutexLock {
public:
    explicit MutexLock(GMutex *mutex) : mutex_(mutex) { g_mutex_lock(mutex_); }
    ~MutexLock() { g_mutex_unlock(mutex_); }
    MutexLock(const MutexLock &) = delete;
    MutexLock &operator=(const MutexLock &) = delete;

private:
    GMutex *mutex_;
};

// A GLib once-section: entered() tells whether this thread runs the initialisation, and
// the section is left when the scope ends, whatever happened inside, so that threads
// waiting in g_once_init_enter are never left hanging.
class OnceSection {
public:
    explicit OnceSection(gsize *location)
        : location_(location), entered_(g_once_init_enter(location) != FALSE)
    {
    }
    ~OnceSection()
    {
        if (entered_)
            g_once_init_leave(location_, 1);
    }
    OnceSection(const OnceSection &) = delete;
    OnceSection &operator=(const OnceSection &) = delete;

    bool entered() const { return entered_; }

private:
    gsize *location_;
    bool entered_;
};

} // namespace ws
