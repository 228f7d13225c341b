// SPDX-License-Identifier: LGPL-2.1-or-later
// The system bus for each operation, and the generic bus calls: SetProperties, GetAll and Get.
#include "bus/bus_call.h"

#include <atomic>
#include <cstring>
#include <initializer_list>

#include "bus/names.h"
#include "precondition.h"
#include "ws_imaging.h"

namespace ws::bus {

namespace {

// GLib hands out its shared connection for as long as anybody holds it, closed or
// not, and a closed one is held at least by its own "closed" notification, queued
// on a main context that a SOAP daemon may never run. While that lasts the library
// talks over a connection of its own: one for the process, made, replaced and
// dropped under own_lock. Its "closed" notification goes to own_context, which the
// library runs itself when it lets a closed connection go, so that the connection
// does not stay behind in a context nobody runs.
GMutex own_lock;
std::atomic<GDBusConnection *> own_bus{nullptr}; // a full reference; written under own_lock
GMainContext *own_context = nullptr;             // under own_lock

// Lets the library's own connection go; with own_lock held. A closed one's last
// reference is usually its "closed" notification, run here.
void let_own_bus_go_locked()
{
    ConnectionPtr(own_bus.exchange(nullptr)).reset();
    while (own_context && g_main_context_iteration(own_context, FALSE)) {
    }
}

// A message-bus connection to the system bus address, or null.
ConnectionPtr connect_afresh_locked()
{
    GError *error = nullptr;
    CharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error));
    ErrorPtr discard(error);
    if (!address)
        return nullptr;
    if (!own_context)
        own_context = g_main_context_new();
    error = nullptr;
    g_main_context_push_thread_default(own_context);
    ConnectionPtr bus(g_dbus_connection_new_for_address_sync(
        address.get(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    g_main_context_pop_thread_default(own_context);
    ErrorPtr discard_connect(error);
    // The bus daemon going away must never end the caller's process.
    if (bus)
        g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    return bus;
}

// The library's own connection, made afresh when there is none or it is closed.
ConnectionPtr own_connection()
{
    MutexLock hold(&own_lock);
    GDBusConnection *current = own_bus.load();
    if (current && !g_dbus_connection_is_closed(current))
        return ConnectionPtr(G_DBUS_CONNECTION(g_object_ref(current)));
    let_own_bus_go_locked();
    ConnectionPtr fresh = connect_afresh_locked();
    if (fresh)
        own_bus.store(G_DBUS_CONNECTION(g_object_ref(fresh.get())));
    return fresh;
}

// Lets the library's own connection go once the shared one serves again.
void drop_own_connection()
{
    MutexLock hold(&own_lock);
    let_own_bus_go_locked();
}

// Whether @text is one of the library's own constants (the same pointer, so the same
// valid name); anything else, a caller's name included, is checked.
bool is_own(const char *text, std::initializer_list<const char *> own)
{
    for (const char *name : own) {
        if (text == name)
            return true;
    }
    return false;
}

bool valid_bus_name(const char *name)
{
    return is_own(name, {IMAGECONTROL_NAME, VIDEOCONTROL_NAME, OPTICS_NAME}) ||
           g_dbus_is_name(name);
}

bool valid_interface(const char *name)
{
    return is_own(name, {PROPERTIES_IFACE, DAYNIGHT_IFACE, IMAGECONTROL_PROPERTIES_IFACE,
                         VIDEOCONTROL_PROPERTIES_IFACE, LEGACY_IFACE, STREAM_IFACE}) ||
           g_dbus_is_interface_name(name);
}

} // namespace

ConnectionPtr system_bus()
{
    GError *error = nullptr;
    ConnectionPtr shared(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error));
    ErrorPtr discard(error);
    if (!shared)
        return nullptr;
    if (!g_dbus_connection_is_closed(shared.get())) {
        if (own_bus.load() != nullptr)
            drop_own_connection();
        return shared;
    }
    return own_connection();
}

VariantPtr call(GDBusConnection *bus, const char *busname, const char *object,
                const char *interface, const char *member, GVariant *parameters)
{
    ErrorPtr discard;
    return call(bus, busname, object, interface, member, parameters, discard);
}

VariantPtr call(GDBusConnection *bus, const char *busname, const char *object,
                const char *interface, const char *member, GVariant *parameters,
                ErrorPtr &error_out)
{
    error_out.reset();
    VariantPtr params = sink(parameters);
    // Paths are formatted from numbers nobody validated; a malformed address is
    // refused here like any failed call instead of tripping GDBus's own checks.
    if (!valid_bus_name(busname) || !g_variant_is_object_path(object) ||
        !valid_interface(interface) || !g_dbus_is_member_name(member))
        return nullptr;
    GError *error = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus, busname, object, interface, member,
                                                 params.get(), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                 CALL_TIMEOUT_MS, nullptr, &error));
    error_out.reset(error);
    return reply;
}

bool error_is_unanswered(const GError *error)
{
    if (!error)
        return false;
    // The bus daemon's and GDBus's own words for "nobody answered"; every other error
    // (an absent name, object, interface, property or method, bad arguments) is an answer.
    static const char *const unanswered[] = {
        "org.freedesktop.DBus.Error.NoReply",
        "org.freedesktop.DBus.Error.Disconnected",
        "org.freedesktop.DBus.Error.TimedOut",
    };
    CharPtr name(g_dbus_error_get_remote_error(error));
    if (name) {
        for (const char *word : unanswered) {
            if (std::strcmp(name.get(), word) == 0)
                return true;
        }
        return false;
    }
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED);
}

VariantPtr first_child(GVariant *reply, const GVariantType *type)
{
    // A tuple's type string, and only a tuple's, opens with a parenthesis.
    if (!reply || g_variant_get_type_string(reply)[0] != '(' || g_variant_n_children(reply) < 1)
        return nullptr;
    VariantPtr child(g_variant_get_child_value(reply, 0));
    if (!g_variant_is_of_type(child.get(), type))
        return nullptr;
    return child;
}

// A string GLib would refuse goes through the format, so that it is refused as before.
static bool valid(const char *text)
{
    return g_utf8_validate(text, -1, nullptr) != FALSE;
}

GVariant *args(const char *first)
{
    if (!valid(first))
        return g_variant_new("(s)", first);
    GVariant *children[] = {g_variant_new_string(first)};
    return g_variant_new_tuple(children, 1);
}

GVariant *args(const char *first, const char *second)
{
    if (!valid(first) || !valid(second))
        return g_variant_new("(ss)", first, second);
    GVariant *children[] = {g_variant_new_string(first), g_variant_new_string(second)};
    return g_variant_new_tuple(children, 2);
}

GVariant *args(const char *first, GVariant *value)
{
    if (!valid(first))
        return g_variant_new("(s@*)", first, value);
    GVariant *children[] = {g_variant_new_string(first), value};
    return g_variant_new_tuple(children, 2);
}

bool set_properties(GVariantBuilder *properties, const char *busname, const char *object,
                    const char *intf_name, const char *method)
{
    ConnectionPtr bus = system_bus();
    if (!bus)
        return false;
    // Building the arguments ends the caller's builder, whatever the call's outcome.
    GVariant *params =
        g_variant_new("(sa(sv))", g_utf8_validate(method, -1, nullptr) ? method : "", properties);
    if (!g_dbus_is_interface_name(method)) {
        sink(params);
        return false;
    }
    VariantPtr reply = call(bus.get(), busname, object, intf_name, "SetProperties", params);
    return reply != nullptr;
}

VariantPtr get_properties(const char *busname, const char *object, const char *param)
{
    ConnectionPtr bus = system_bus();
    if (!bus || !valid_interface(param))
        return nullptr;
    VariantPtr reply = call(bus.get(), busname, object, PROPERTIES_IFACE, "GetAll", args(param));
    return first_child(reply.get(), G_VARIANT_TYPE_VARDICT);
}

VariantPtr get_property(const char *busname, const char *object, const char *method,
                        const char *property)
{
    ConnectionPtr bus = system_bus();
    if (!bus || !g_dbus_is_interface_name(method) || !g_utf8_validate(property, -1, nullptr))
        return nullptr;
    return call(bus.get(), busname, object, PROPERTIES_IFACE, "Get", args(method, property));
}

} // namespace ws::bus

extern "C" {

gboolean dbus_set_properties(GVariantBuilder *properties, const gchar *busname, const gchar *object,
                             const gchar *intf_name, const gchar *method)
{
    WS_RETURN_VAL_IF_FAIL("dbus_set_properties", properties != NULL, FALSE);
    WS_RETURN_VAL_IF_FAIL("dbus_set_properties", busname != NULL, FALSE);
    WS_RETURN_VAL_IF_FAIL("dbus_set_properties", object != NULL, FALSE);
    WS_RETURN_VAL_IF_FAIL("dbus_set_properties", intf_name != NULL, FALSE);
    WS_RETURN_VAL_IF_FAIL("dbus_set_properties", method != NULL, FALSE);
    return ws::guard<gboolean>(FALSE, [&] {
        return ws::bus::set_properties(properties, busname, object, intf_name, method);
    });
}

GVariant *dbus_get_properties(const gchar *busname, const gchar *object, const gchar *param)
{
    WS_RETURN_VAL_IF_FAIL("dbus_get_properties", busname != NULL, nullptr);
    WS_RETURN_VAL_IF_FAIL("dbus_get_properties", object != NULL, nullptr);
    WS_RETURN_VAL_IF_FAIL("dbus_get_properties", param != NULL, nullptr);
    return ws::guard<GVariant *>(
        nullptr, [&] { return ws::bus::get_properties(busname, object, param).release(); });
}

GVariant *dbus_get_property(const gchar *busname, const gchar *object, const gchar *method,
                            const gchar *property)
{
    WS_RETURN_VAL_IF_FAIL("dbus_get_property", busname != NULL, nullptr);
    WS_RETURN_VAL_IF_FAIL("dbus_get_property", object != NULL, nullptr);
    WS_RETURN_VAL_IF_FAIL("dbus_get_property", method != NULL, nullptr);
    WS_RETURN_VAL_IF_FAIL("dbus_get_property", property != NULL, nullptr);
    return ws::guard<GVariant *>(nullptr, [&] {
        return ws::bus::get_property(busname, object, method, property).release();
    });
}

} // extern "C"
