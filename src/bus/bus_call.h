// SPDX-License-Identifier: LGPL-2.1-or-later
// Synchronous calls on the system bus.
#pragma once

#include "holders.h"

namespace ws::bus {

// The system bus for one operation, or null; errors are discarded. Normally
// GLib's shared connection; while GLib hands out a closed one, a connection of the
// library's own to the same address (one per process, exit-on-close off). Every
// user of the bus in the library takes its connection here.
ConnectionPtr system_bus();

// One synchronous call with the library's fixed time-out and no flags. Returns the
// reply, or null on any failure (bad address syntax, error reply, time-out). A
// floating @parameters is always consumed.
VariantPtr call(GDBusConnection *bus, const char *busname, const char *object,
                const char *interface, const char *member, GVariant *parameters);

// The same call, handing the error of a failed call to @error (left null on success or
// when the address was refused before anything was sent).
VariantPtr call(GDBusConnection *bus, const char *busname, const char *object,
                const char *interface, const char *member, GVariant *parameters, ErrorPtr &error);

// Whether a failed call's @error says the peer could not be asked at all (no answer in
// time, the connection gone) rather than that it answered with an error.
bool error_is_unanswered(const GError *error);

// The first child of a reply that is a tuple, when it has @type; else null.
VariantPtr first_child(GVariant *reply, const GVariantType *type);

// Call arguments made from their children, as g_variant_new("(s)", "(ss)" or "(s@*)")
// makes them without reading a format string: (@first), (@first, @second) and
// (@first, @value), a floating @value consumed. A string that is not UTF-8 goes through
// the format and is refused as GLib refuses it there.
GVariant *args(const char *first);
GVariant *args(const char *first, const char *second);
GVariant *args(const char *first, GVariant *value);

// Internal forms of the exported generic calls; arguments are already checked.
bool set_properties(GVariantBuilder *properties, const char *busname, const char *object,
                    const char *intf_name, const char *method);
VariantPtr get_properties(const char *busname, const char *object, const char *param);
VariantPtr get_property(const char *busname, const char *object, const char *method,
                        const char *property);

} // namespace ws::bus
