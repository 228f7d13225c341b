// SPDX-License-Identifier: LGPL-2.1-or-later
// Owning holders for the GLib objects the library takes from GLib and GDBus.
#pragma once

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

} // namespace ws
