// SPDX-License-Identifier: LGPL-2.1-or-later
// Introspection documents: nodes and children from the model, properties with their served types.
#include "introspection.h"

#include <algorithm>
#include <cstring>

#include "bus/names.h"
#include "holders.h"
#include "simulator.h"

namespace ws::sim {

namespace {

constexpr const char *DOCTYPE =
    "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n";

// The services implement these methods and nothing more; data/dbus-1/interfaces/
// ships the same descriptions (a test holds the two together).
struct MethodInterface {
    const char *name;
    const char *methods; // the <method> elements
};

const MethodInterface METHOD_INTERFACES[] = {
    {INTROSPECTABLE_IFACE, "    <method name=\"Introspect\">\n"
                           "      <arg name=\"xml_data\" type=\"s\" direction=\"out\"/>\n"
                           "    </method>\n"},
    {PEER_IFACE, "    <method name=\"Ping\"/>\n"
                 "    <method name=\"GetMachineId\">\n"
                 "      <arg name=\"machine_uuid\" type=\"s\" direction=\"out\"/>\n"
                 "    </method>\n"},
    {bus::PROPERTIES_IFACE, "    <method name=\"Get\">\n"
                            "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
                            "      <arg name=\"property_name\" type=\"s\" direction=\"in\"/>\n"
                            "      <arg name=\"value\" type=\"v\" direction=\"out\"/>\n"
                            "    </method>\n"
                            "    <method name=\"GetAll\">\n"
                            "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
                            "      <arg name=\"properties\" type=\"a{sv}\" direction=\"out\"/>\n"
                            "    </method>\n"
                            "    <method name=\"Set\">\n"
                            "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
                            "      <arg name=\"property_name\" type=\"s\" direction=\"in\"/>\n"
                            "      <arg name=\"value\" type=\"v\" direction=\"in\"/>\n"
                            "    </method>\n"},
    {bus::IMAGECONTROL_PROPERTIES_IFACE,
     "    <method name=\"GetRanges\">\n"
     "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
     "      <arg name=\"property_names\" type=\"as\" direction=\"in\"/>\n"
     "      <arg name=\"ranges\" type=\"a{sv}\" direction=\"out\"/>\n"
     "    </method>\n"
     "    <method name=\"SetProperties\">\n"
     "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
     "      <arg name=\"properties\" type=\"a(sv)\" direction=\"in\"/>\n"
     "    </method>\n"},
    {bus::VIDEOCONTROL_PROPERTIES_IFACE,
     "    <method name=\"GetRanges\">\n"
     "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
     "      <arg name=\"property_names\" type=\"as\" direction=\"in\"/>\n"
     "      <arg name=\"ranges\" type=\"a{sv}\" direction=\"out\"/>\n"
     "    </method>\n"
     "    <method name=\"SetProperties\">\n"
     "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
     "      <arg name=\"properties\" type=\"a(sv)\" direction=\"in\"/>\n"
     "    </method>\n"},
    {STREAMER_IFACE, "    <method name=\"Configure\">\n"
                     "      <arg name=\"settings\" type=\"a{sv}\" direction=\"in\"/>\n"
                     "    </method>\n"
                     "    <method name=\"GetOptions\">\n"
                     "      <arg name=\"options\" type=\"a{sv}\" direction=\"out\"/>\n"
                     "    </method>\n"
                     "    <method name=\"ForceKeyFrame\"/>\n"
                     "    <method name=\"SendMetadata\"><arg name=\"document\" type=\"s\" direction=\"in\"/></method>\n"},
    {bus::DAYNIGHT_IFACE, "    <method name=\"GetDayNightMode\">\n"
                          "      <arg name=\"mode\" type=\"s\" direction=\"out\"/>\n"
                          "    </method>\n"
                          "    <method name=\"SetDayNightMode\">\n"
                          "      <arg name=\"mode\" type=\"s\" direction=\"in\"/>\n"
                          "    </method>\n"},
};

std::string escaped(const char *text)
{
    CharPtr out(g_markup_escape_text(text, -1));
    return out.get();
}

const char *methods_of(const std::string &interface)
{
    for (const MethodInterface &m : METHOD_INTERFACES) {
        if (interface == m.name)
            return m.methods;
    }
    return nullptr;
}

std::string properties_xml(GVariant *dict, bool emits_changed)
{
    std::string xml;
    if (!dict)
        return xml;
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
        // The control services' values change through SetProperties only, and no signal
        // tells of it; said on each property, where every reader looks for it.
        xml += "    <property name=\"" + escaped(name) + "\" type=\"" +
               escaped(g_variant_get_type_string(value)) + "\" access=\"read\">\n";
        if (!emits_changed)
            xml += "      <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" "
                   "value=\"false\"/>\n";
        xml += "    </property>\n";
    }
    return xml;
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
    // One element per interface: the day/night interface has methods and a property.
    std::vector<std::string> names(node.method_interfaces.begin(), node.method_interfaces.end());
    for (const PropertyInterface &props : node.property_interfaces) {
        if (std::find(names.begin(), names.end(), props.name) == names.end())
            names.emplace_back(props.name);
    }
    std::string xml = DOCTYPE;
    xml += "<node>\n";
    for (const std::string &interface : names) {
        xml += "  <interface name=\"" + escaped(interface.c_str()) + "\">\n";
        if (const char *methods = methods_of(interface))
            xml += methods;
        for (const PropertyInterface &props : node.property_interfaces) {
            if (interface == props.name)
                xml += properties_xml(props.dict, props.emits_changed);
        }
        xml += "  </interface>\n";
    }
    for (const std::string &child : node.children)
        xml += "  <node name=\"" + escaped(child.c_str()) + "\"/>\n";
    xml += "</node>\n";
    return xml;
}

} // namespace ws::sim
