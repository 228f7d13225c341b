// SPDX-License-Identifier: LGPL-2.1-or-later
// The generic bus calls: SetProperties, GetAll and Get.
#include "bus/bus_call.h"

#include <cstring>

#include "bus/names.h"
#include "precondition.h"
#include "ws_imaging.h"

namespace ws::bus {

ConnectionPtr system_bus()
{
    GError *error = nullptr;
    ConnectionPtr bus(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error));
    ErrorPtr discard(error);
    return bus;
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
    if (!g_dbus_is_name(busname) || !g_variant_is_object_path(object) ||
        !g_dbus_is_interface_name(interface) || !g_dbus_is_member_name(member))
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

bool first_child_is(GVariant *reply, const GVariantType *type)
{
    if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE_TUPLE) ||
        g_variant_n_children(reply) < 1)
        return false;
    VariantPtr child(g_variant_get_child_value(reply, 0));
    return g_variant_is_of_type(child.get(), type) != FALSE;
}

bool set_properties(GVariantBuilder *properties, const char *busname, const char *object,
                    const char *intf_name, const char *method)
{
    ConnectionPtr bus = system_bus();
    if (!bus)
        return false;
    // Building the arguments ends the caller's builder, whatever the call's outcome.
    GVariant *params = g_variant_new("(sa(sv))", g_utf8_validate(method, -1, nullptr) ? method : "",
                                     properties);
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
    if (!bus || !g_dbus_is_interface_name(param))
        return nullptr;
    VariantPtr reply = call(bus.get(), busname, object, PROPERTIES_IFACE, "GetAll",
                            g_variant_new("(s)", param));
    if (!first_child_is(reply.get(), G_VARIANT_TYPE_VARDICT))
        return nullptr;
    return VariantPtr(g_variant_get_child_value(reply.get(), 0));
}

VariantPtr get_property(const char *busname, const char *object, const char *method,
                        const char *property)
{
    ConnectionPtr bus = system_bus();
    if (!bus || !g_dbus_is_interface_name(method) || !g_utf8_validate(property, -1, nullptr))
        return nullptr;
    return call(bus.get(), busname, object, PROPERTIES_IFACE, "Get",
                g_variant_new("(ss)", method, property));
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
    return ws::guard<GVariant *>(nullptr, [&] {
        return ws::bus::get_properties(busname, object, param).release();
    });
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
