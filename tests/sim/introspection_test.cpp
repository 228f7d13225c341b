// SPDX-License-Identifier: LGPL-2.1-or-later
// The simulator as a D-Bus service: the object tree, the served types, Peer, the shipped interface files.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "private_bus.h"
#include "simulator.h"

namespace {

using ws::CharPtr;
using ws::ErrorPtr;
using ws::VariantPtr;
using ws::sim::CameraModel;
using ws::sim::SimThread;
using NodeInfoPtr = std::unique_ptr<GDBusNodeInfo, ws::Deleter<g_dbus_node_info_unref>>;

// Puts a simulated camera on a private bus and checks, from a separate client connection, how the
// camera describes itself: its object paths, interfaces, property types and methods. One bus
// serves the whole suite, while the client and the camera belong to a single test, so a test calls
// serve() before it asks the camera anything. Requests go through call(); introspect() parses the
// XML that comes back, and walk() and property_type() build on the parsed node. run() starts
// outside tools on the same bus, so that their view of the tree can be compared too.
constexpr const char *IC = "com.quvo.ImageControl";
constexpr const char *VC = "com.quvo.VideoControl";
constexpr const char *OPTICS = "com.quvo.Optics2";
constexpr const char *LEGACY = "com.quvo.Configuration.Legacy";
constexpr const char *STREAM = "com.quvo.ImageControlStream";
constexpr const char *DAYNIGHT = "com.quvo.DayNight1";
constexpr const char *IC_OBJECT = "/com/quvo/ImageControl/0/0";
constexpr const char *VC_OBJECT = "/com/quvo/VideoControl/1";
constexpr const char *OPTICS_OBJECT = "/com/quvo/Optics0";
constexpr const char *STREAMER = "org.wsimaging.Streamer1";
constexpr const char *STREAMER_OBJECT = "/org/wsimaging/Streamer1/VideoSource/1";

// The prefix ends in a dot, so org.freedesktop.DBus.Peer and org.freedesktop.DBus.Introspectable
// match. The tree and interface comparisons drop such names and keep the camera's own.
bool is_standard(const char *interface)
{
    return g_str_has_prefix(interface, "org.freedesktop.DBus.");
}

// A camera with both control services and the optics service, two video sources.
CameraModel every_service()
{
    // Two sources give each service two objects, which lets the tree test tell counting from 0
    // (ImageControl, Optics) from counting from 1 (VideoControl, Streamer).
    CameraModel model = ws::sim::imagecontrol_model(2, true);
    model.video_control = true;
    model.streamer = true;
    return model;
}

class SimulatorService : public ::testing::Test {
protected:
    // The bus is started once for the suite, so it must be held in a static member: gtest makes a
    // new fixture object for each test.
    static void SetUpTestSuite() { bus_ = new ws::test::PrivateBus(); }

    static void TearDownTestSuite()
    {
        delete bus_;
        bus_ = nullptr;
    }

    void SetUp() override
    {
        GError *error = nullptr;
        // A connection of the test's own, not GLib's shared one, so TearDown can close it. The
        // first flag makes this side authenticate as the client; the second makes it register with
        // the bus daemon, without which calls to bus names could not be routed.
        client_ = g_dbus_connection_new_for_address_sync(
            bus_->address().c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        ASSERT_TRUE(client_) << error->message;
    }

    void TearDown() override
    {
        // The camera goes first, while its bus still runs, and leaves the bus free for the camera
        // of the next test. TearDown also runs after a failed SetUp, hence the null check on the
        // client.
        camera_.reset();
        if (client_) {
            g_dbus_connection_close_sync(client_, nullptr, nullptr);
            g_object_unref(client_);
        }
    }

    void serve(CameraModel model)
    {
        // Call this once per test. A second call would construct the new camera before the old one
        // is destroyed, with both on the same bus.
        camera_ = std::make_unique<SimThread>(std::move(model), bus_->address());
    }

    // One blocking call, with a limit of 10000 ms. A floating @args is consumed, and null stands
    // for no arguments. Without @failure an error reply fails the test; with it the error is
    // handed to the caller, who expects one. In both cases the result is null on error.
    VariantPtr call(const char *service, const char *path, const char *interface,
                    const char *member, GVariant *args, ErrorPtr *failure = nullptr)
    {
        GError *error = nullptr;
        VariantPtr reply(g_dbus_connection_call_sync(client_, service, path, interface, member,
                                                     args, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
                                                     nullptr, &error));
        // On success this stores null, so an error left in @failure from an earlier call does not
        // linger.
        if (failure)
            failure->reset(error);
        else if (error)
            ADD_FAILURE() << service << " " << path << " " << member << ": "
                          << ErrorPtr(error)->message;
        return reply;
    }

    // The parsed answer to Introspect, or null after a test failure.
    NodeInfoPtr introspect(const char *service, const std::string &path)
    {
        VariantPtr reply = call(service, path.c_str(), "org.freedesktop.DBus.Introspectable",
                                "Introspect", nullptr);
        if (!reply)
            return nullptr;
        const gchar *xml = nullptr;
        // The &s form borrows the string from the reply instead of copying it, so xml is valid
        // only as long as reply lives. Parsing is finished before that.
        g_variant_get(reply.get(), "(&s)", &xml);
        GError *error = nullptr;
        NodeInfoPtr info(g_dbus_node_info_new_for_xml(xml, &error));
        if (!info)
            ADD_FAILURE() << path << ": " << ErrorPtr(error)->message << "\n" << xml;
        return info;
    }

    // Every path below @path, walked through the children that each node names, with
    // the interfaces of its own that it lists.
    void walk(const char *service, const std::string &path,
              std::map<std::string, std::set<std::string>> &out)
    {
        NodeInfoPtr node = introspect(service, path);
        if (!node)
            return;
        // Indexing the map creates the entry even when the node has no interfaces of its own. That
        // is how bare nodes on the way, such as /com, get into the tree with an empty set.
        std::set<std::string> &interfaces = out[path];
        for (GDBusInterfaceInfo **i = node->interfaces; i && *i; i++) {
            if (!is_standard((*i)->name))
                interfaces.insert((*i)->name);
        }
        // The root is special because it already ends in a slash: "/" and "com" must give "/com",
        // while "/com" and "quvo" give "/com/quvo".
        for (GDBusNodeInfo **child = node->nodes; child && *child; child++)
            walk(service, (path == "/" ? "" : path) + "/" + (*child)->path, out);
    }

    // Asks the service again on each call, so a type that changed since the last call is seen. A
    // missing interface or property, or a failed introspection, gives "(none)". The returned
    // signature belongs to held_ and is valid until the next call replaces it; copy it to compare
    // two properties.
    const char *property_type(const char *service, const char *path, const char *interface,
                              const char *name)
    {
        held_ = introspect(service, path);
        GDBusInterfaceInfo *info =
            held_ ? g_dbus_node_info_lookup_interface(held_.get(), interface) : nullptr;
        GDBusPropertyInfo *property =
            info ? g_dbus_interface_info_lookup_property(info, name) : nullptr;
        return property ? property->signature : "(none)";
    }

    // Runs a command line tool against the bus; its standard output, or "" after a test failure.
    std::string run(std::vector<std::string> args)
    {
        std::vector<const char *> argv;
        for (const std::string &a : args)
            argv.push_back(a.c_str());
        // g_spawn_sync finds the end of the arguments by this null. The other pointers borrow from
        // args, which outlives the call.
        argv.push_back(nullptr);
        gchar *out = nullptr, *err = nullptr;
        gint status = 0;
        GError *error = nullptr;
        if (!g_spawn_sync(nullptr, const_cast<gchar **>(argv.data()), nullptr, G_SPAWN_SEARCH_PATH,
                          nullptr, nullptr, &out, &err, &status, &error)) {
            ADD_FAILURE() << args[0] << ": " << ErrorPtr(error)->message;
            return "";
        }
        // Both buffers get their owners before the exit status is checked, so the early return
        // frees them too. The final return copies out into a std::string before held_out lets go
        // of it.
        CharPtr held_out(out), held_err(err);
        if (!g_spawn_check_wait_status(status, nullptr)) {
            ADD_FAILURE() << args[0] << " failed: " << err;
            return "";
        }
        return out;
    }

    static ws::test::PrivateBus *bus_;
    GDBusConnection *client_ = nullptr;
    std::unique_ptr<SimThread> camera_;
    // Keeps alive the node that the last result of property_type() points into.
    NodeInfoPtr held_;
};

ws::test::PrivateBus *SimulatorService::bus_ = nullptr;

TEST_F(SimulatorService, EachServiceListsItsObjectsThroughEveryNodeOnTheWay)
{
    serve(every_service());
    using Tree = std::map<std::string, std::set<std::string>>;
    // The three interfaces expected on each ImageControl object. VideoControl has its own
    // Properties interface and no stream interface, so its rows are written out.
    const std::set<std::string> control = {LEGACY, "com.quvo.ImageControl.Properties", STREAM};
    const struct {
        const char *service;
        Tree tree;
    } cases[] = {
        {IC,
         {{"/", {}},
          {"/com", {}},
          {"/com/quvo", {}},
          {"/com/quvo/ImageControl", {}},
          {"/com/quvo/ImageControl/0", {}},
          {"/com/quvo/ImageControl/0/0", control},
          {"/com/quvo/ImageControl/1", {}},
          {"/com/quvo/ImageControl/1/0", control}}},
        // Counted from 1, and without the stream interface.
        {VC,
         {{"/", {}},
          {"/com", {}},
          {"/com/quvo", {}},
          {"/com/quvo/VideoControl", {}},
          {"/com/quvo/VideoControl/1", {LEGACY, "com.quvo.VideoControl.Properties"}},
          {"/com/quvo/VideoControl/2", {LEGACY, "com.quvo.VideoControl.Properties"}}}},
        {OPTICS,
         {{"/", {}},
          {"/com", {}},
          {"/com/quvo", {}},
          {"/com/quvo/Optics0", {DAYNIGHT}},
          {"/com/quvo/Optics1", {DAYNIGHT}}}},
        // Counted from 1.
        {STREAMER,
         {{"/", {}},
          {"/org", {}},
          {"/org/wsimaging", {}},
          {"/org/wsimaging/Streamer1", {}},
          {"/org/wsimaging/Streamer1/VideoSource", {}},
          {STREAMER_OBJECT, {"org.wsimaging.Streamer1.ImageState", "org.wsimaging.Streamer1.VideoSource"}},
          {"/org/wsimaging/Streamer1/VideoSource/2",
           {"org.wsimaging.Streamer1.ImageState", "org.wsimaging.Streamer1.VideoSource"}}}},
    };
    // The maps are compared whole: a missing path, an extra path or an interface on the wrong node
    // fails the case.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.service);
        Tree tree;
        walk(c.service, "/", tree);
        EXPECT_EQ(tree, c.tree);
    }
    // With two sources the ImageControl objects are 0 and 1, so index 2 is the first one past the
    // end. It must be refused as an unknown object and not answered with an empty node.
    ErrorPtr error;
    EXPECT_FALSE(call(IC, "/com/quvo/ImageControl/2", "org.freedesktop.DBus.Introspectable",
                      "Introspect", nullptr, &error));
    EXPECT_TRUE(g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT));
}

TEST_F(SimulatorService, DescribesEachPropertyWithTheTypeItIsServedWith)
{
    serve(every_service());
    const struct {
        const char *service, *path, *interface, *name, *type;
    } cases[] = {
        {IC, IC_OBJECT, LEGACY, "Exposure", "s"},
        {IC, IC_OBJECT, LEGACY, "Defog", "ay"},
        {IC, IC_OBJECT, LEGACY, "Brightness", "i"},
        {IC, IC_OBJECT, LEGACY, "LocalContrast.ON", "s"},
        {IC, IC_OBJECT, STREAM, "Mirror", "s"},
        // Served on the stream interface though the dictionary does not hold it.
        {IC, IC_OBJECT, STREAM, "IrCutParamInOpticsd", "b"},
        {OPTICS, OPTICS_OBJECT, DAYNIGHT, "ControllableDayNight", "b"},
        {IC, IC_OBJECT, LEGACY, "Focus", "(none)"},
        {IC, IC_OBJECT, STREAM, "Brightness", "(none)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.interface + "." + c.name);
        EXPECT_STREQ(property_type(c.service, c.path, c.interface, c.name), c.type);
    }

    // A mode the service now holds as a byte string is described as one.
    camera_->sim().set_value(1, LEGACY, "Exposure", g_variant_new_bytestring("hold"));
    // No restart is needed between the change and this check: the description follows the value
    // held now, so "s" has become "ay".
    EXPECT_STREQ(property_type(IC, IC_OBJECT, LEGACY, "Exposure"), "ay");
    // The same change made by a client over the bus: the b'on' text form is a byte string, so
    // writing it turns Mirror from "s" into "ay".
    call(IC, IC_OBJECT, "com.quvo.ImageControl.Properties", "SetProperties",
         g_variant_new_parsed("(%s, [('Mirror', <b'on'>)])", STREAM));
    EXPECT_STREQ(property_type(IC, IC_OBJECT, STREAM, "Mirror"), "ay");
}

TEST_F(SimulatorService, ListsARepeatedNameOnceAndEscapesNamesForXml)
{
    CameraModel model = ws::sim::videocontrol_model(1);
    // Brightness comes twice with different types, first as an integer and then as a string. The
    // last name holds the five characters XML reserves; unescaped, they would break the document
    // and introspect() would return null.
    model.sources[0].legacy_props = ws::sim::vardict({
        {"Brightness", g_variant_new_int32(10)},
        {"Brightness", g_variant_new_string("twenty")},
        {"A<&>\"'", g_variant_new_int32(1)},
    });
    serve(std::move(model));
    NodeInfoPtr node = introspect(VC, VC_OBJECT);
    ASSERT_TRUE(node);
    GDBusInterfaceInfo *legacy = g_dbus_node_info_lookup_interface(node.get(), LEGACY);
    ASSERT_TRUE(legacy);
    std::vector<std::string> listed;
    for (GDBusPropertyInfo **p = legacy->properties; p && *p; p++)
        listed.push_back(std::string((*p)->name) + " " + (*p)->signature);
    // Get answers with the first entry of a name, so its type is the one described.
    EXPECT_EQ(listed, (std::vector<std::string>{"Brightness i", "A<&>\"' i"}));
}

TEST_F(SimulatorService, AnswersPeerOnEveryPathWithTheMachineIdOfTheBus)
{
    serve(every_service());
    for (const char *path : {"/", IC_OBJECT, "/not/an/object"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(call(IC, path, "org.freedesktop.DBus.Peer", "Ping", nullptr));
    }
    // The simulator's reply is compared with the bus daemon's own. Both run on this machine, so
    // the two ids have to be the same.
    VariantPtr ours =
        call(OPTICS, OPTICS_OBJECT, "org.freedesktop.DBus.Peer", "GetMachineId", nullptr);
    VariantPtr daemons = call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus.Peer", "GetMachineId", nullptr);
    ASSERT_TRUE(ours && daemons);
    EXPECT_TRUE(g_variant_equal(ours.get(), daemons.get()));
}

// data/dbus-1/interfaces/ describes the methods that the simulator serves, with their
// arguments' names and types, and the properties common to every camera, with their access
// and annotations; every interface it serves is described there.
TEST_F(SimulatorService, ServesTheMethodsThatTheShippedInterfaceFilesDescribe)
{
    serve(every_service());
    // Owns the parsed nodes for the rest of the test. The pointers that served_interface() returns
    // point into them.
    std::map<std::string, NodeInfoPtr> served;
    for (const auto &[service, path] : std::vector<std::pair<const char *, const char *>>{
             {IC, IC_OBJECT}, {VC, VC_OBJECT}, {OPTICS, OPTICS_OBJECT},
             {STREAMER, STREAMER_OBJECT}}) {
        NodeInfoPtr node = introspect(service, path);
        ASSERT_TRUE(node);
        served[service] = std::move(node);
    }
    // Returns the first match in the order of the service names. The Legacy interface is on both
    // control services, so its file is compared with the one on ImageControl, which sorts before
    // VideoControl.
    auto served_interface = [&](const std::string &name) -> GDBusInterfaceInfo * {
        for (auto &[service, node] : served) {
            if (GDBusInterfaceInfo *info =
                    g_dbus_node_info_lookup_interface(node.get(), name.c_str()))
                return info;
        }
        return nullptr;
    };
    // Joins type and name in order, so one string input called interface_name becomes "s
    // interface_name ". A swapped or renamed argument then shows up as a different string.
    auto args_of = [](GDBusArgInfo **args) {
        std::string out;
        for (GDBusArgInfo **a = args; a && *a; a++)
            out += std::string((*a)->signature) + " " + (*a)->name + " ";
        return out;
    };
    // A property as a client reads it: its type, its access, its annotations.
    auto property_of = [](GDBusPropertyInfo *p) {
        // The flags are printed as a number: 1 is readable, 2 writable and 3 both. A read-only
        // boolean without annotations reads "b access 1".
        std::string out = std::string(p->signature) + " access " + std::to_string(p->flags);
        for (GDBusAnnotationInfo **a = p->annotations; a && *a; a++)
            out += std::string(" ") + (*a)->key + "=" + (*a)->value;
        return out;
    };

    const char *data = g_getenv("WS_DBUS_DATA_DIR");
    ASSERT_TRUE(data) << "WS_DBUS_DATA_DIR is not set";
    const std::string dir = std::string(data) + "/interfaces";
    std::set<std::string> shipped;
    GDir *listing = g_dir_open(dir.c_str(), 0, nullptr);
    ASSERT_TRUE(listing) << dir;
    while (const char *file = g_dir_read_name(listing)) {
        SCOPED_TRACE(file);
        gchar *xml = nullptr;
        ASSERT_TRUE(g_file_get_contents((dir + "/" + file).c_str(), &xml, nullptr, nullptr));
        CharPtr held(xml);
        GError *error = nullptr;
        NodeInfoPtr node(g_dbus_node_info_new_for_xml(xml, &error));
        ASSERT_TRUE(node) << ErrorPtr(error)->message;
        // The checks below look at the first interface alone, so a second one in the file would go
        // unnoticed without this.
        ASSERT_TRUE(node->interfaces && node->interfaces[0] && !node->interfaces[1])
            << "one interface a file";
        GDBusInterfaceInfo *described = node->interfaces[0];
        EXPECT_EQ(std::string(described->name) + ".xml", file);
        shipped.insert(described->name);
        GDBusInterfaceInfo *info = served_interface(described->name);
        ASSERT_TRUE(info) << described->name << " is not served";
        // Keyed by method name, so the order of the methods does not matter, while a method found
        // on one side only makes the maps differ.
        std::map<std::string, std::string> want, got;
        for (GDBusMethodInfo **m = described->methods; m && *m; m++)
            want[(*m)->name] = "in: " + args_of((*m)->in_args) + "out: " + args_of((*m)->out_args);
        for (GDBusMethodInfo **m = info->methods; m && *m; m++)
            got[(*m)->name] = "in: " + args_of((*m)->in_args) + "out: " + args_of((*m)->out_args);
        EXPECT_EQ(got, want);
        // The few properties whose type is the same on every camera.
        for (GDBusPropertyInfo **p = described->properties; p && *p; p++) {
            // This goes one way: a property in the file must be served with the same description,
            // but the service may have more, since the rest vary from camera to camera.
            GDBusPropertyInfo *property = g_dbus_interface_info_lookup_property(info, (*p)->name);
            ASSERT_TRUE(property) << (*p)->name;
            EXPECT_EQ(property_of(property), property_of(*p)) << (*p)->name;
        }
    }
    g_dir_close(listing);

    // The loop above proved that each described interface is served. Comparing the two sets adds
    // the other direction: a served interface without a file fails here.
    std::set<std::string> served_names;
    for (auto &[service, node] : served) {
        for (GDBusInterfaceInfo **i = node->interfaces; i && *i; i++) {
            if (!is_standard((*i)->name))
                served_names.insert((*i)->name);
        }
    }
    EXPECT_EQ(shipped, served_names);
}

// The command-line tools of D-Bus developers walk the same tree.
TEST_F(SimulatorService, GdbusAndBusctlWalkTheWholeTree)
{
    serve(ws::sim::imagecontrol_model(2));
    const std::string gdbus = run({"gdbus", "introspect", "--address", bus_->address(), "--dest",
                                   IC, "--object-path", "/", "--recurse"});
    // Looked for as fragments, so the rest of the gdbus output may vary. The value of Defog is
    // left open, while those of LocalContrast.ON and IrCutParamInOpticsd are part of the match.
    for (const char *line :
         {"node /com/quvo/ImageControl/1/0 {",
          "readonly ay Defog = ", "readonly s LocalContrast.ON = 'on';",
          "readonly b IrCutParamInOpticsd = false;", "GetRanges(in  s interface_name,"}) {
        EXPECT_NE(gdbus.find(line), std::string::npos) << line << " is not in\n" << gdbus;
    }

    // busctl comes with systemd and may be absent. The skip stands after the gdbus checks, so
    // those have run in either case.
    CharPtr busctl(g_find_program_in_path("busctl"));
    if (!busctl)
        GTEST_SKIP() << "busctl (systemd) is not installed";
    // With --list the tool prints plain paths, one a line, without drawing a tree, so the output
    // can be compared as a whole.
    const std::string tree =
        run({busctl.get(), "--address=" + bus_->address(), "--list", "tree", IC});
    EXPECT_EQ(tree,
              "/\n/com\n/com/quvo\n/com/quvo/ImageControl\n/com/quvo/ImageControl/0\n"
              "/com/quvo/ImageControl/0/0\n/com/quvo/ImageControl/1\n/com/quvo/ImageControl/1/0\n");
}

} // namespace
