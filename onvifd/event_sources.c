/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The streamer's image states as property events: a thread of its own with its own main
 * context watches the streamer's name, reads every video source's states with GetAll when
 * the streamer appears, and turns PropertiesChanged into Changed events. No worker waits on
 * it. */
#include "event_sources.h"

#include <gio/gio.h>
#include <stdlib.h>
#include <string.h>

/* Feeds the streamer's image states from the system bus into the event service, on one private
   thread that runs its own main loop. Two paths lead to raise_states: GetAll replies, asked for
   when the streamer's name gains an owner, raise their values as initialized, and
   PropertiesChanged signals raise theirs as changes. Both callbacks run on that thread, so the
   struct carries no lock. Start fills the struct before the thread exists; stop queues the end of
   the loop, joins the thread and only then frees what it used. */
#define IMAGE_STATE_INTERFACE "org.wsimaging.Streamer1.ImageState"
#define SOURCE_PATH "/org/wsimaging/Streamer1/VideoSource/"

struct OnvifdImageStates {
    OnvifdEvents *events;
    char *streamer;
    int video_sources;
    GMainContext *context;
    GMainLoop *loop;
    GThread *thread;
    GDBusConnection *bus;
    GCancellable *cancel;
    guint watch;
    guint signal;
};

static const char *const state_names[] = {"ImageTooDark", "ImageTooBright", "ImageTooBlurry",
                                          "GlobalSceneChange"};

/* The video source token of a streamer object path ("0" for VideoSource/1), or FALSE. */
static gboolean token_of_path(const char *path, int video_sources, char *token, size_t size)
{
    if (!path || !g_str_has_prefix(path, SOURCE_PATH))
        return FALSE;
    const char *digits = path + strlen(SOURCE_PATH);
    guint64 n = 0;
    /* With two video sources, path number 2 gives token "1", while 0, 3, 02 and "2/x" are refused.
       Refusing a leading zero leaves one spelling per source, and the lower bound of 1 keeps n - 1
       from wrapping. */
    if (*digits == '0' || video_sources < 1 ||
        !g_ascii_string_to_unsigned(digits, 10, 1, (guint64)video_sources, &n, NULL))
        return FALSE;
    g_snprintf(token, size, "%" G_GUINT64_FORMAT, n - 1);
    return TRUE;
}

/* Raises an event for each of the four states that @properties (a{sv}) holds. */
static void raise_states(OnvifdImageStates *st, const char *token, GVariant *properties,
                         gboolean initialized)
{
    for (size_t i = 0; i < G_N_ELEMENTS(state_names); i++) {
        gboolean value;
        /* The lookup fails for a state that is absent or not a boolean, so a signal carrying one
           changed state raises one event and leaves the others alone. */
        if (g_variant_lookup(properties, state_names[i], "b", &value))
            onvifd_events_image_state(st->events, token, state_names[i], value, initialized);
    }
}

static void on_changed(GDBusConnection *bus, const char *sender, const char *path,
                       const char *interface, const char *signal, GVariant *parameters,
                       gpointer data)
{
    (void)bus;
    (void)sender;
    (void)interface;
    (void)signal;
    OnvifdImageStates *st = data;
    char token[16];
    if (!token_of_path(path, st->video_sources, token, sizeof token) ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)")))
        return;
    const char *changed_interface = NULL;
    GVariant *changed = NULL;
    /* The type was checked above because g_variant_get requires a matching format. "&s" borrows
       the name from parameters, "@a{sv}" hands over a reference that must be dropped below, and
       NULL skips the invalidated names. */
    g_variant_get(parameters, "(&s@a{sv}as)", &changed_interface, &changed, NULL);
    if (!strcmp(changed_interface, IMAGE_STATE_INTERFACE))
        raise_states(st, token, changed, FALSE);
    g_variant_unref(changed);
}

typedef struct {
    OnvifdImageStates *st;
    char token[16];
} Read;

static void on_get_all(GObject *source, GAsyncResult *result, gpointer data)
{
    Read *r = data;
    /* A failed, timed-out or cancelled call gives NULL: nothing is raised, but r is still freed,
       since this callback is its only owner. */
    GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, NULL);
    if (reply) {
        GVariant *properties = g_variant_get_child_value(reply, 0);
        raise_states(r->st, r->token, properties, TRUE);
        g_variant_unref(properties);
        g_variant_unref(reply);
    }
    g_free(r);
}

static void on_appeared(GDBusConnection *bus, const char *name, const char *owner, gpointer data)
{
    (void)name;
    OnvifdImageStates *st = data;
    for (int n = 1; n <= st->video_sources; n++) {
        Read *r = g_new0(Read, 1);
        r->st = st;
        g_snprintf(r->token, sizeof r->token, "%d", n - 1);
        char *path = g_strdup_printf(SOURCE_PATH "%d", n);
        /* The call goes to the owner's unique name, so the reply comes from the very process that
           appeared, not from a successor. NO_AUTO_START keeps the read from launching a streamer
           that has just gone. */
        g_dbus_connection_call(bus, owner, path, "org.freedesktop.DBus.Properties", "GetAll",
                               g_variant_new("(s)", IMAGE_STATE_INTERFACE), G_VARIANT_TYPE("(a{sv})"),
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, st->cancel, on_get_all, r);
        g_free(path);
    }
}

static gboolean quit_loop(gpointer data)
{
    g_main_loop_quit(data);
    return G_SOURCE_REMOVE;
}

static gpointer run(gpointer data)
{
    OnvifdImageStates *st = data;
    /* GDBus delivers callbacks to the context that is the thread's default at the time of
       subscribing, so this must precede the calls below. */
    g_main_context_push_thread_default(st->context);
    st->bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, NULL, NULL);
    if (st->bus) {
        /* Subscribed before the name is watched, so that a change arriving while the first GetAll
           is under way is also received. */
        st->signal = g_dbus_connection_signal_subscribe(
            st->bus, st->streamer, "org.freedesktop.DBus.Properties", "PropertiesChanged", NULL,
            IMAGE_STATE_INTERFACE, G_DBUS_SIGNAL_FLAGS_NONE, on_changed, st, NULL);
        st->watch = g_bus_watch_name_on_connection(st->bus, st->streamer,
                                                   G_BUS_NAME_WATCHER_FLAGS_NONE, on_appeared,
                                                   NULL, st, NULL);
        g_main_loop_run(st->loop);
        g_cancellable_cancel(st->cancel);
        g_bus_unwatch_name(st->watch);
        g_dbus_connection_signal_unsubscribe(st->bus, st->signal);
        /* Let the cancelled calls' callbacks run, so that none outlives this thread. */
        while (g_main_context_iteration(st->context, FALSE))
            ;
        g_object_unref(st->bus);
    } else {
        /* Without a bus the loop still runs, idle, so that stop's queued quit ends the thread in
           the same way. */
        g_main_loop_run(st->loop);
    }
    g_main_context_pop_thread_default(st->context);
    return NULL;
}

OnvifdImageStates *onvifd_image_states_start(OnvifdEvents *events, const char *streamer,
                                             int video_sources)
{
    if (!events || !streamer || !*streamer || !g_dbus_is_name(streamer) || video_sources < 1)
        return NULL;
    OnvifdImageStates *st = g_new0(OnvifdImageStates, 1);
    st->events = events;
    st->streamer = g_strdup(streamer);
    st->video_sources = video_sources;
    st->context = g_main_context_new();
    st->loop = g_main_loop_new(st->context, FALSE);
    st->cancel = g_cancellable_new();
    st->thread = g_thread_new("onvifd-events", run, st);
    return st;
}

void onvifd_image_states_stop(OnvifdImageStates *st)
{
    if (!st)
        return;
    /* A direct g_main_loop_quit would be lost if the thread had not reached g_main_loop_run yet. A
       source attached to the context waits there until the loop dispatches it. */
    GSource *quit = g_idle_source_new();
    g_source_set_callback(quit, quit_loop, st->loop, NULL);
    g_source_attach(quit, st->context);
    g_source_unref(quit);
    g_thread_join(st->thread);
    g_object_unref(st->cancel);
    g_main_loop_unref(st->loop);
    g_main_context_unref(st->context);
    g_free(st->streamer);
    g_free(st);
}
