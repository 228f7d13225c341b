// SPDX-License-Identifier: LGPL-2.1-or-later
// Introspection data of the simulated services, built from the camera they serve.
#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

namespace ws::sim {

constexpr const char *INTROSPECTABLE_IFACE = "org.freedesktop.DBus.Introspectable";
constexpr const char *PEER_IFACE = "org.freedesktop.DBus.Peer";

// A property interface of one object and the dictionary it serves (borrowed).
struct PropertyInterface {
    const char *name;
    GVariant *dict; // a{sv}; may be null
    bool emits_changed = false; // PropertiesChanged tells of every change
};

// What Introspect describes of one path: its children, and, for an object, the
// interfaces with methods (the services' own and the standard ones) and the property
// interfaces with the properties they serve now. An interface in both lists is
// described once.
struct NodeDescription {
    std::vector<std::string> children;
    std::vector<const char *> method_interfaces;
    std::vector<PropertyInterface> property_interfaces;
};

// The names of the next path element below @path of every path in @objects, once
// each, in the order of @objects. A path is not below itself.
std::vector<std::string> child_nodes(const std::vector<std::string> &objects,
                                     const std::string &path);

// The whole document that Introspect answers. A property is listed once, with the
// type of its first entry, the one that Get answers; names are escaped for XML.
std::string node_xml(const NodeDescription &node);

} // namespace ws::sim
