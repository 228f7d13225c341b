// SPDX-License-Identifier: LGPL-2.1-or-later
// Service detection through the bus daemon's name lists, answered once per process.
#include "bus/service.h"

#include <cstring>

#include "bus/bus_call.h"
#include "bus/names.h"
#include "holders.h"
#include "precondition.h"
#include "ws_imaging.h"

namespace ws::bus {

namespace {

// Whether the list that @member returns holds @service; an error counts as a miss.
bool list_holds(GDBusProxy *proxy, const char *member, const char *service)
{
    GError *error = nullptr;
    VariantPtr reply(g_dbus_proxy_call_sync(proxy, member, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                            CALL_TIMEOUT_MS, nullptr, &error));
    // Takes over whatever the call left in error, so both exits below free it; an unset error
    // stays null and costs nothing.
    ErrorPtr discard(error);
    // The shape is checked before child 0 is read, because that read is only valid on a tuple
    // holding a string array.
    if (!reply || !g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(as)")))
        return false;
    VariantPtr names(g_variant_get_child_value(reply.get(), 0));
    GVariantIter iter;
    g_variant_iter_init(&iter, names.get());
    const gchar *name = nullptr;
    // "&s" lends name out of names instead of copying it, so nothing needs freeing on the early
    // return, and name must not be used once names is gone.
    while (g_variant_iter_next(&iter, "&s", &name)) {
        if (std::strcmp(name, service) == 0)
            return true;
    }
    return false;
}

struct OnceAnswer {
    // The once location GLib works on: it must start at 0 and becomes 1 when the section is left.
    gsize done = 0;
    gboolean answer = FALSE;
};

bool ask_once(OnceAnswer &once, const char *service)
{
    {
        // The inner scope closes before answer is read. The thread that entered has then stored
        // its result and left the section, and other threads have waited for that in the
        // constructor. A failed lookup is stored as FALSE too and is not tried again in this
        // process.
        OnceSection section(&once.done);
        if (section.entered())
            once.answer = has_service(service) ? TRUE : FALSE;
    }
    return once.answer != FALSE;
}

// One record per service, so that settling one answer leaves the other open.
OnceAnswer imagecontrol_once;
OnceAnswer videocontrol_once;

} // namespace

bool has_service(const char *service)
{
    ConnectionPtr bus = system_bus();
    if (!bus)
        return false;
    GError *error = nullptr;
    ProxyPtr proxy(g_dbus_proxy_new_sync(bus.get(), G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES,
                                         nullptr, DBUS_NAME, DBUS_PATH, DBUS_IFACE, nullptr,
                                         &error));
    ErrorPtr discard(error);
    if (!proxy)
        return false;
    // An activatable service counts as present even before it runs.
    if (list_holds(proxy.get(), "org.freedesktop.DBus.ListActivatableNames", service))
        return true;
    // Reached only when the service is not activatable, so a service that was started by other
    // means is still found while it runs.
    return list_holds(proxy.get(), "org.freedesktop.DBus.ListNames", service);
}

bool imagecontrol_supported()
{
    return ask_once(imagecontrol_once, IMAGECONTROL_NAME);
}

bool videocontrol_supported()
{
    return ask_once(videocontrol_once, VIDEOCONTROL_NAME);
}

} // namespace ws::bus

extern "C" {

gboolean dbus_has_service(const gchar *service)
{
    WS_RETURN_VAL_IF_FAIL("dbus_has_service", service != NULL, FALSE);
    return ws::guard<gboolean>(FALSE, [&] { return ws::bus::has_service(service); });
}

gboolean dbus_is_imagecontrol_supported(void)
{
    return ws::guard<gboolean>(FALSE, [] { return ws::bus::imagecontrol_supported(); });
}

gboolean dbus_is_videocontrol_supported(void)
{
    return ws::guard<gboolean>(FALSE, [] { return ws::bus::videocontrol_supported(); });
}

} // extern "C"
