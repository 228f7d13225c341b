/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The tool's SOAP arena, media counts, focus answers and integer parse, linked into it. */
#include "tool_platform.h"

#include <string.h>

/* The library calls these; the tool exports them to it from the executable. */
#define WS_TOOL_EXPORT __attribute__((visibility("default")))

/* ---- SOAP context ---- */

/* Every block handed out, freed together with the context. The tool is one thread. */
struct soap {
    GPtrArray *blocks;
};

struct soap *ws_tool_soap_new(void)
{
    struct soap *s = g_new0(struct soap, 1);
    s->blocks = g_ptr_array_new_with_free_func(g_free);
    return s;
}

void ws_tool_soap_free(struct soap *s)
{
    if (!s)
        return;
    g_ptr_array_unref(s->blocks);
    g_free(s);
}

static void *keep(struct soap *s, void *p)
{
    g_ptr_array_add(s->blocks, p);
    return p;
}

WS_TOOL_EXPORT void *soap_ctx_malloc(struct soap *s, size_t n)
{
    return keep(s, g_malloc(n ? n : 1));
}

WS_TOOL_EXPORT void *soap_ctx_malloc0(struct soap *s, size_t n)
{
    return keep(s, g_malloc0(n ? n : 1));
}

WS_TOOL_EXPORT char *soap_ctx_strdup(struct soap *s, const char *str)
{
    return str ? keep(s, g_strdup(str)) : NULL;
}

/* ---- media ---- */

static int media_video_sources;
static int media_multi_view_channels;

void ws_tool_media_set_counts(int video_sources, int multi_view_channels)
{
    media_video_sources = video_sources;
    media_multi_view_channels = multi_view_channels;
}

WS_TOOL_EXPORT int media_get_number_of_video_sources(void)
{
    return media_video_sources;
}

WS_TOOL_EXPORT int media_get_number_of_multi_view_channels(void)
{
    return media_multi_view_channels;
}

gchar *ws_tool_source_path(gboolean image_control, int index)
{
    return image_control ? g_strdup_printf("/com/quvo/ImageControl/%d/0", index)
                         : g_strdup_printf("/com/quvo/VideoControl/%d", index + 1);
}

/* The errors with which a service says that it has no such object (GDBus answers
 * UnknownMethod or InvalidArgs for a path or interface it does not export). */
static gboolean names_a_missing_object(const GError *error)
{
    static const char *const missing[] = {
        "org.freedesktop.DBus.Error.UnknownObject",    "org.freedesktop.DBus.Error.UnknownMethod",
        "org.freedesktop.DBus.Error.UnknownInterface", "org.freedesktop.DBus.Error.UnknownProperty",
        "org.freedesktop.DBus.Error.InvalidArgs",
    };
    gchar *name = g_dbus_error_get_remote_error(error);
    gboolean found = FALSE;
    for (size_t i = 0; name && i < G_N_ELEMENTS(missing) && !found; i++)
        found = strcmp(name, missing[i]) == 0;
    g_free(name);
    return found;
}

gboolean ws_tool_count_video_sources(gboolean image_control, int *count, GError **error)
{
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, NULL, error);
    if (!bus)
        return FALSE;
    const char *busname = image_control ? "com.quvo.ImageControl" : "com.quvo.VideoControl";
    gboolean ok = TRUE;
    int n = 0;
    while (n < WS_TOOL_MAX_WALK) {
        gchar *path = ws_tool_source_path(image_control, n);
        GError *call_error = NULL;
        GVariant *reply = g_dbus_connection_call_sync(
            bus, busname, path, "org.freedesktop.DBus.Properties", "GetAll",
            g_variant_new("(s)", "com.quvo.Configuration.Legacy"), NULL, G_DBUS_CALL_FLAGS_NONE,
            10000, NULL, &call_error);
        if (reply) {
            g_variant_unref(reply);
            g_free(path);
            n++;
            continue;
        }
        if (!names_a_missing_object(call_error)) {
            g_dbus_error_strip_remote_error(call_error);
            g_set_error(error, call_error->domain, call_error->code, "%s did not answer for %s: %s",
                        busname, path, call_error->message);
            ok = FALSE;
        }
        g_error_free(call_error);
        g_free(path);
        break;
    }
    g_object_unref(bus);
    if (ok)
        *count = n;
    return ok;
}

/* ---- focus: the tool has no focus library, so no source focuses automatically ---- */

WS_TOOL_EXPORT int ws_imaging_focus_auto(int video_source)
{
    (void)video_source;
    return 0;
}

WS_TOOL_EXPORT int ws_imaging_motorized_focus_auto(int video_source)
{
    (void)video_source;
    return 0;
}

WS_TOOL_EXPORT int ws_imaging_focus_get_auto(int video_source, int *state)
{
    (void)video_source;
    (void)state;
    return 0;
}

/* ---- utility ---- */

/* A whole base-10 integer: an optional minus sign, then digits only, within gint's range. */
WS_TOOL_EXPORT gint string_to_gint(const gchar *str, gint *error)
{
    if (error)
        *error = 1;
    if (!str)
        return 0;
    /* GLib's parse also takes a plus sign; the utility library's does not. */
    if (str[0] == '+')
        return 0;
    gint64 v = 0;
    if (!g_ascii_string_to_signed(str, 10, G_MININT, G_MAXINT, &v, NULL))
        return 0;
    if (error)
        *error = 0;
    return (gint)v;
}
