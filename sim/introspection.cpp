// SPDX-License-Identifier: LGPL-2.1-or-later
// Introspection documents: nodes and children from the model, properties with their served types,
// written by GDBus from its own description structures.
#include "introspection.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "holders.h"

namespace ws::sim {

namespace {

using NodeInfoPtr = std::unique_ptr<GDBusNodeInfo, Deleter<g_dbus_node_info_unref>>;

constexpr const char *DOCTYPE =
    "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n";

// The two control services' extensions of the properties interface, alike.
#define CONTROL_PROPERTIES_METHODS \
    "    <method name=\"GetRanges\">\n" \
    "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n" \
    "      <arg name=\"property_names\" type=\"as\" direction=\"in\"/>\n" \
    "      <arg name=\"ranges\" type=\"a{sv}\" direction=\"out\"/>\n" \
    "    </method>\n" \
    "    <method name=\"SetProperties\">\n" \
    "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n" \
    "      <arg name=\"properties\" type=\"a(sv)\" direction=\"in\"/>\n" \
    "    </method>\n"

// The services implement these methods and nothing more; data/dbus-1/interfaces/
// ships the same descriptions (a test holds the two together). GLib parses them, so a
// slip here fails every Introspect rather than reaching a client.
constexpr const char *METHODS = R"xml(<node>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect">
      <arg name="xml_data" type="s" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.DBus.Peer">
    <method name="Ping"/>
    <method name="GetMachineId">
      <arg name="machine_uuid" type="s" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get">
      <arg name="interface_name" type="s" direction="in"/>
      <arg name="property_name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="GetAll">
      <arg name="interface_name" type="s" direction="in"/>
      <arg name="properties" type="a{sv}" direction="out"/>
    </method>
    <method name="Set">
      <arg name="interface_name" type="s" direction="in"/>
      <arg name="property_name" type="s" direction="in"/>
      <arg name="value" type="v" direction="in"/>
    </method>
  </interface>
)xml"
    "  <interface name=\"com.quvo.ImageControl.Properties\">\n" CONTROL_PROPERTIES_METHODS "  </interface>\n"
    "  <interface name=\"com.quvo.VideoControl.Properties\">\n" CONTROL_PROPERTIES_METHODS "  </interface>\n"
    R"xml(  <interface name="org.wsimaging.Streamer1.VideoSource">
    <method name="Configure">
      <arg name="settings" type="a{sv}" direction="in"/>
    </method>
    <method name="GetOptions">
      <arg name="options" type="a{sv}" direction="out"/>
    </method>
    <method name="ForceKeyFrame"/>
    <method name="SendMetadata">
      <arg name="document" type="s" direction="in"/>
    </method>
  </interface>
  <interface name="com.quvo.DayNight1">
    <method name="GetDayNightMode">
      <arg name="mode" type="s" direction="out"/>
    </method>
    <method name="SetDayNightMode">
      <arg name="mode" type="s" direction="in"/>
    </method>
  </interface>
</node>)xml";

// A new description structure of GDBus, held once, that its unref function frees.
template <typename T>
T *new_info()
{
    T *info = g_new0(T, 1);
    info->ref_count = 1;
    return info;
}

// A NULL-ended array that GLib's unref functions free, of the items handed over.
template <typename T>
T **null_ended(const std::vector<T *> &items)
{
    T **out = g_new0(T *, items.size() + 1);
    std::copy(items.begin(), items.end(), out);
    return out;
}

// The properties of @dict, read-only, in its order. GLib writes a property's name into the
// document as it is, and a camera's names are its own (whatever a model file says), so
// each goes in escaped (a test reads them back, and would see a GLib that escaped them
// twice); the type strings of GVariant need no escaping.
void add_properties(std::vector<GDBusPropertyInfo *> &out, GVariant *dict, bool emits_changed)
{
    if (!dict)
        return;
    std::vector<std::string> listed;
    GVariantIter iter;
    g_variant_iter_init(&iter, dict);
    const gchar *name = nullptr;
    GVariant *value = nullptr;
    while (g_variant_iter_next(&iter, "{&sv}", &name, &value)) {
        VariantPtr hold(value);
        // A repeated name is listed once: Get answers with its first entry.
        if (std::find(listed.begin(), listed.end(), name) != listed.end())
            continue;
        listed.emplace_back(name);
        auto *property = new_info<GDBusPropertyInfo>();
        property->name = g_markup_escape_text(name, -1);
        property->signature = g_strdup(g_variant_get_type_string(value));
        property->flags = G_DBUS_PROPERTY_INFO_FLAGS_READABLE;
        // The control services' values change through SetProperties only, and no signal
        // tells of it; said on each property, where every reader looks for it.
        if (!emits_changed) {
            auto *quiet = new_info<GDBusAnnotationInfo>();
            quiet->key = g_strdup("org.freedesktop.DBus.Property.EmitsChangedSignal");
            quiet->value = g_strdup("false");
            property->annotations = null_ended(std::vector<GDBusAnnotationInfo *>{quiet});
        }
        out.push_back(property);
    }
}

// @name's element: its methods when it has any, and the properties of its dictionaries.
GDBusInterfaceInfo *interface_info(GDBusNodeInfo *methods, const std::string &name,
                                   const NodeDescription &node)
{
    auto *info = new_info<GDBusInterfaceInfo>();
    info->name = g_strdup(name.c_str());
    std::vector<GDBusMethodInfo *> own;
    if (GDBusInterfaceInfo *known = g_dbus_node_info_lookup_interface(methods, name.c_str())) {
        for (GDBusMethodInfo **m = known->methods; m && *m; m++)
            own.push_back(g_dbus_method_info_ref(*m));
    }
    info->methods = null_ended(own);
    std::vector<GDBusPropertyInfo *> properties;
    for (const PropertyInterface &props : node.property_interfaces) {
        if (name == props.name)
            add_properties(properties, props.dict, props.emits_changed);
    }
    info->properties = null_ended(properties);
    return info;
}

} // namespace

std::vector<std::string> child_nodes(const std::vector<std::string> &objects,
                                     const std::string &path)
{
    const std::string prefix = path == "/" ? "/" : path + "/";
    std::vector<std::string> out;
    for (const std::string &object : objects) {
        if (object.size() <= prefix.size() || object.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::string child =
            object.substr(prefix.size(), object.find('/', prefix.size()) - prefix.size());
        if (std::find(out.begin(), out.end(), child) == out.end())
            out.push_back(std::move(child));
    }
    return out;
}

std::string node_xml(const NodeDescription &node)
{
    GError *error = nullptr;
    NodeInfoPtr methods(g_dbus_node_info_new_for_xml(METHODS, &error));
    if (!methods)
        g_error("the simulator's method descriptions: %s", ErrorPtr(error)->message);

    // One element per interface: the day/night interface has methods and a property.
    std::vector<std::string> names(node.method_interfaces.begin(), node.method_interfaces.end());
    for (const PropertyInterface &props : node.property_interfaces) {
        if (std::find(names.begin(), names.end(), props.name) == names.end())
            names.emplace_back(props.name);
    }
    NodeInfoPtr out(new_info<GDBusNodeInfo>());
    std::vector<GDBusInterfaceInfo *> interfaces;
    for (const std::string &name : names)
        interfaces.push_back(interface_info(methods.get(), name, node));
    out->interfaces = null_ended(interfaces);
    // Children are elements of object paths: letters, digits and '_' only.
    std::vector<GDBusNodeInfo *> children;
    for (const std::string &child : node.children) {
        auto *info = new_info<GDBusNodeInfo>();
        info->path = g_strdup(child.c_str());
        children.push_back(info);
    }
    out->nodes = null_ended(children);

    GString *xml = g_string_new(DOCTYPE);
    g_dbus_node_info_generate_xml(out.get(), 0, xml);
    return CharPtr(g_string_free(xml, FALSE)).get();
}

} // namespace ws::sim
