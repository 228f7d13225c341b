// SPDX-License-Identifier: LGPL-2.1-or-later
// The three generic bus calls against an image-control camera: GetAll, Get and SetProperties.
#include <gmock/gmock.h>

#include <functional>

#include "bus/names.h"
#include "world.h"
#include "ws_imaging.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ws::VariantPtr;
namespace bus = ws::bus;

namespace {

// The simulator numbers its sources from 1 and the first number in the path counts from 0, so
// SOURCE1 is source 1 at .../0/0 and SOURCE2 is source 2 at .../1/0.
constexpr const char *SOURCE1 = "/com/quvo/ImageControl/0/0";
constexpr const char *SOURCE2 = "/com/quvo/ImageControl/1/0";
constexpr const char *OPTICS0 = "/com/quvo/Optics0";

// A heap builder of type a(sv) holding @entries, given as GVariant text.
GVariantBuilder *batch(const char *entries)
{
    GVariantBuilder *builder = g_variant_builder_new(G_VARIANT_TYPE("a(sv)"));
    // GLib reads the text as a format string: a percent sign would ask for an argument that is not
    // passed here, and text that does not parse aborts the program. The type is inferred from the
    // text, so an empty list needs a type annotation.
    VariantPtr parsed = ws::sink(g_variant_new_parsed(entries));
    GVariantIter iter;
    g_variant_iter_init(&iter, parsed.get());
    // Each entry comes with a reference of its own and the builder takes another, so it is
    // released here. The builder that is returned belongs to the caller, who must unref it whether
    // or not it was ended.
    while (GVariant *entry = g_variant_iter_next_value(&iter)) {
        g_variant_builder_add_value(builder, entry);
        g_variant_unref(entry);
    }
    return builder;
}

std::string text_of(GVariant *v)
{
    // TRUE adds type annotations, so a comparison of texts checks types as well: an int32 prints
    // as <70>, a uint32 as <uint32 70>.
    ws::CharPtr text(g_variant_print(v, TRUE));
    return text.get();
}

class ABusCall : public ws::test::WorldTest {};

// ---- Preconditions -------------------------------------------------------------

struct Signature {
    const char *function;
    // The position is also the bit number in the mask, and the spelling must be that of the failed
    // assertion, since the expected log message is put together from it.
    std::vector<const char *> names; // in argument order
    // Calls the function with argument i NULL where bit i of the mask is set.
    std::function<bool(unsigned mask, GVariantBuilder *builder)> call;
};

const std::vector<Signature> SIGNATURES = {
    {"dbus_set_properties",
     {"properties", "busname", "object", "intf_name", "method"},
     [](unsigned m, GVariantBuilder *b) {
         // Bit 0 stands for the builder, bit 1 for the bus name and so on up to bit 4. Mask 6, for
         // example, leaves out the bus name and the object and passes the other three.
         return dbus_set_properties(m & 1 ? nullptr : b, m & 2 ? nullptr : bus::IMAGECONTROL_NAME,
                                    m & 4 ? nullptr : SOURCE1,
                                    m & 8 ? nullptr : bus::IMAGECONTROL_PROPERTIES_IFACE,
                                    m & 16 ? nullptr : bus::LEGACY_IFACE) != FALSE;
     }},
    {"dbus_get_properties",
     {"busname", "object", "param"},
     [](unsigned m, GVariantBuilder *) {
         // The reply is owned here, so a call that wrongly succeeds still releases it and shows up
         // as true.
         VariantPtr got(dbus_get_properties(m & 1 ? nullptr : bus::IMAGECONTROL_NAME,
                                            m & 2 ? nullptr : SOURCE1,
                                            m & 4 ? nullptr : bus::LEGACY_IFACE));
         return got != nullptr;
     }},
    {"dbus_get_property",
     {"busname", "object", "method", "property"},
     [](unsigned m, GVariantBuilder *) {
         VariantPtr got(dbus_get_property(
             m & 1 ? nullptr : bus::IMAGECONTROL_NAME, m & 2 ? nullptr : SOURCE1,
             m & 4 ? nullptr : bus::LEGACY_IFACE, m & 8 ? nullptr : "Brightness"));
         return got != nullptr;
     }},
    {"dbus_has_service",
     {"service"},
     [](unsigned m, GVariantBuilder *) {
         return dbus_has_service(m & 1 ? nullptr : bus::IMAGECONTROL_NAME) != FALSE;
     }},
};

TEST_F(ABusCall, ReportsOnlyItsFirstNullArgumentAndStaysOffTheBus)
{
    for (const Signature &signature : SIGNATURES) {
        const unsigned n = static_cast<unsigned>(signature.names.size());
        // Starting at 1 leaves out the call with no null argument. Five arguments give masks 1 to
        // 31, which covers each combination of nulls.
        for (unsigned mask = 1; mask < (1u << n); mask++) {
            SCOPED_TRACE(std::string(signature.function) + " null mask " + std::to_string(mask));
            // Finds the lowest set bit, which is the first null argument in order: mask 6 (binary
            // 110) gives 1, so dbus_set_properties must name "busname". The search ends because
            // the mask is never 0.
            unsigned first = 0;
            while (!(mask & (1u << first)))
                first++;
            // The log must hold the message of this mask alone, because the check below accepts
            // exactly one critical.
            log().clear();
            GVariantBuilder *builder = batch("[('Brightness', <70>)]");

            EXPECT_FALSE(signature.call(mask, builder));

            EXPECT_THAT(log().criticals(),
                        ElementsAre(std::string(signature.function) + ": assertion '" +
                                    signature.names[first] + " != NULL' failed"));
            // A refused batch is still the caller's, whole.
            ASSERT_FALSE(ws::test::builder_is_ended(builder));
            // Ending the builder is the way to look at its contents. It may be done only once,
            // hence the assertion just before it, and the entry must still be there unchanged.
            VariantPtr left = ws::sink(g_variant_builder_end(builder));
            EXPECT_EQ(text_of(left.get()), "[('Brightness', <70>)]");
            g_variant_builder_unref(builder);
        }
    }
    EXPECT_THAT(sim().calls(), IsEmpty());
    // A question about who owns a name goes to the bus and not to the camera, so the simulator
    // alone would not notice one from dbus_has_service.
    EXPECT_THAT(monitor().calls(), IsEmpty());
}

// ---- GetAll -------------------------------------------------------------------

TEST_F(ABusCall, GetAllHandsBackTheDictionaryAsTheServiceSentIt)
{
    // The second source's dictionary holds "Brightness" twice (see main).
    VariantPtr dict(dbus_get_properties(bus::IMAGECONTROL_NAME, SOURCE2, bus::LEGACY_IFACE));

    ASSERT_NE(dict, nullptr);
    EXPECT_STREQ(g_variant_get_type_string(dict.get()), "a{sv}");
    VariantPtr served = sim().properties(2, bus::LEGACY_IFACE);
    // The comparison covers the whole dictionary, with both "Brightness" entries and their order.
    // A lookup by key would find one of the two and miss a dropped duplicate.
    EXPECT_TRUE(g_variant_equal(dict.get(), served.get()));
    auto calls = sim().calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].service, bus::IMAGECONTROL_NAME);
    EXPECT_EQ(calls[0].path, SOURCE2);
    EXPECT_EQ(calls[0].interface, bus::PROPERTIES_IFACE);
    EXPECT_EQ(calls[0].member, "GetAll");
    EXPECT_EQ(text_of(calls[0].args.get()), "('com.quvo.Configuration.Legacy',)");
    EXPECT_THAT(log().criticals(), IsEmpty());
}

TEST_F(ABusCall, GetAllReadsTheStreamInterface)
{
    VariantPtr dict(dbus_get_properties(bus::IMAGECONTROL_NAME, SOURCE1, bus::STREAM_IFACE));

    ASSERT_NE(dict, nullptr);
    // Starts as the opposite of the expected value, so a lookup that stores nothing cannot pass
    // for a false that was read.
    gboolean in_opticsd = TRUE;
    EXPECT_TRUE(g_variant_lookup(dict.get(), bus::IR_CUT_PARAM_IN_OPTICSD, "b", &in_opticsd));
    EXPECT_FALSE(in_opticsd);
    EXPECT_EQ(sim().count("GetAll", SOURCE1, bus::STREAM_IFACE), 1u);
}

struct FailedRead {
    const char *what;
    const char *busname;
    const char *object;
    const char *interface;
    // Prepares the simulator for the one call that follows. Empty where the address alone makes
    // the call fail.
    std::function<void(ws::sim::Simulator &)> script;
    // Tells a call that the service refused (1) from one that was never delivered to it (0).
    size_t calls_reaching_the_service;
};

// A missing interface or object is still counted by the service, since its bus name has an owner.
// Only the name nobody owns gives 0. The last two rows are successful replies of the wrong shape,
// which must end in null like an error does.
const std::vector<FailedRead> FAILED_GETALLS = {
    {"an interface the object lacks", bus::IMAGECONTROL_NAME, SOURCE1, "com.quvo.Nothing", {}, 1},
    {"an object that does not exist",
     bus::IMAGECONTROL_NAME,
     "/com/quvo/ImageControl/7/0",
     bus::LEGACY_IFACE,
     {},
     1},
    {"a name nobody owns", "com.quvo.Nobody", SOURCE1, bus::LEGACY_IFACE, {}, 0},
    {"an error reply", bus::IMAGECONTROL_NAME, SOURCE1, bus::LEGACY_IFACE,
     [](ws::sim::Simulator &s) { s.fail_next("GetAll", 1); }, 1},
    {"a reply that holds no dictionary", bus::IMAGECONTROL_NAME, SOURCE1, bus::LEGACY_IFACE,
     [](ws::sim::Simulator &s) { s.override_reply("GetAll", g_variant_new("(s)", "auto"), 1); }, 1},
    {"an empty reply", bus::IMAGECONTROL_NAME, SOURCE1, bus::LEGACY_IFACE,
     [](ws::sim::Simulator &s) { s.override_reply("GetAll", g_variant_new("()"), 1); }, 1},
};

TEST_F(ABusCall, GetAllFailsSilentlyWithNull)
{
    for (const FailedRead &row : FAILED_GETALLS) {
        SCOPED_TRACE(row.what);
        // Calls are counted per row, so those of the row before must go first.
        sim().clear_calls();
        // Calling an empty std::function would throw.
        if (row.script)
            row.script(sim());

        VariantPtr dict(dbus_get_properties(row.busname, row.object, row.interface));

        EXPECT_EQ(dict, nullptr);
        EXPECT_EQ(sim().calls().size(), row.calls_reaching_the_service);
    }
    EXPECT_THAT(log().entries(), IsEmpty());
}

// ---- Get ----------------------------------------------------------------------

TEST_F(ABusCall, GetHandsBackTheWholeReply)
{
    // The replies keep the outer tuple: "(<'off'>,)" is a tuple of one variant that holds a
    // string. A caller has to unpack the tuple and then the variant to reach the value.
    struct {
        const char *busname, *object, *interface, *property, *reply;
    } rows[] = {
        {bus::IMAGECONTROL_NAME, SOURCE1, bus::LEGACY_IFACE, "Stabilizer", "(<'off'>,)"},
        {bus::IMAGECONTROL_NAME, SOURCE2, bus::LEGACY_IFACE, "SceneProfile", "(<'forensic'>,)"},
        {bus::IMAGECONTROL_NAME, SOURCE1, bus::STREAM_IFACE, bus::IR_CUT_PARAM_IN_OPTICSD,
         "(<false>,)"},
        {bus::OPTICS_NAME, OPTICS0, bus::DAYNIGHT_IFACE, bus::CONTROLLABLE_DAYNIGHT, "(<false>,)"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.property);
        VariantPtr reply(dbus_get_property(row.busname, row.object, row.interface, row.property));

        ASSERT_NE(reply, nullptr);
        EXPECT_STREQ(g_variant_get_type_string(reply.get()), "(v)");
        EXPECT_EQ(text_of(reply.get()), row.reply);
    }
    EXPECT_EQ(sim().count("Get"), 4u);
    EXPECT_THAT(log().entries(), IsEmpty());
}

TEST_F(ABusCall, GetOfAPropertyTheObjectLacksIsNull)
{
    struct {
        const char *what, *interface, *property;
    } rows[] = {
        {"unknown name", bus::LEGACY_IFACE, "NoSuchProperty"},
        {"name in another letter case", bus::LEGACY_IFACE, "stabilizer"},
        {"name on the other interface", bus::STREAM_IFACE, "Stabilizer"},
        {"unknown interface", "com.quvo.Nothing", "Stabilizer"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        VariantPtr reply(
            dbus_get_property(bus::IMAGECONTROL_NAME, SOURCE1, row.interface, row.property));
        EXPECT_EQ(reply, nullptr);
    }
    // This property exists and can be read, so here the null comes from the scripted error and not
    // from a missing name.
    sim().fail_next("Get", 1);
    VariantPtr refused(
        dbus_get_property(bus::IMAGECONTROL_NAME, SOURCE1, bus::LEGACY_IFACE, "Stabilizer"));
    EXPECT_EQ(refused, nullptr);
    // Four rows and the scripted refusal make five: each request went to the service, and none was
    // turned down beforehand.
    EXPECT_EQ(sim().count("Get"), 5u);
    EXPECT_THAT(log().entries(), IsEmpty());
}

// ---- SetProperties ------------------------------------------------------------

TEST_F(ABusCall, SetPropertiesSendsTheBatchAndEndsTheBuilder)
{
    // Kept so that the last line can put the source back as it was, for tests that run later
    // against the same simulator.
    VariantPtr before = sim().properties(1, bus::LEGACY_IFACE);
    GVariantBuilder *builder = batch("[('Brightness', <70>), ('Mirror', <'on'>)]");

    // The interface that is called is the fourth argument. The last one, despite its name
    // "method", travels as the first string inside the call, as the expected argument text below
    // shows.
    EXPECT_TRUE(dbus_set_properties(builder, bus::IMAGECONTROL_NAME, SOURCE1,
                                    bus::IMAGECONTROL_PROPERTIES_IFACE, bus::LEGACY_IFACE));

    // Ended is not released: the call uses up the contents, while the reference stays with the
    // caller and is dropped on the next line.
    EXPECT_TRUE(ws::test::builder_is_ended(builder));
    g_variant_builder_unref(builder);
    auto calls = sim().calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].path, SOURCE1);
    EXPECT_EQ(calls[0].interface, bus::IMAGECONTROL_PROPERTIES_IFACE);
    EXPECT_EQ(calls[0].member, "SetProperties");
    EXPECT_EQ(text_of(calls[0].args.get()),
              "('com.quvo.Configuration.Legacy', [('Brightness', <70>), ('Mirror', <'on'>)])");
    VariantPtr brightness = sim().value(1, bus::LEGACY_IFACE, "Brightness");
    ASSERT_NE(brightness, nullptr);
    EXPECT_EQ(g_variant_get_int32(brightness.get()), 70);
    EXPECT_THAT(log().entries(), IsEmpty());
    sim().set_properties(1, bus::LEGACY_IFACE, before.get());
}

TEST_F(ABusCall, SetPropertiesThatIsRefusedIsFalseAndStillEndsTheBuilder)
{
    // Only the first row needs a scripted error. The other two are refused because of the
    // interface or the object they name.
    struct {
        const char *what, *object, *intf_name;
        bool script_error;
    } rows[] = {
        {"an error reply", SOURCE1, bus::IMAGECONTROL_PROPERTIES_IFACE, true},
        {"the other service's interface", SOURCE1, bus::VIDEOCONTROL_PROPERTIES_IFACE, false},
        {"an object that does not exist", "/com/quvo/ImageControl/7/0",
         bus::IMAGECONTROL_PROPERTIES_IFACE, false},
    };
    VariantPtr before = sim().properties(1, bus::LEGACY_IFACE);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        sim().clear_calls();
        if (row.script_error)
            sim().fail_next("SetProperties", 1);
        GVariantBuilder *builder = batch("[('Brightness', <70>)]");

        EXPECT_FALSE(dbus_set_properties(builder, bus::IMAGECONTROL_NAME, row.object, row.intf_name,
                                         bus::LEGACY_IFACE));

        EXPECT_TRUE(ws::test::builder_is_ended(builder));
        g_variant_builder_unref(builder);
        // Each refusal came from the service after the request had reached it, so the builder was
        // already used up by then.
        EXPECT_EQ(sim().count("SetProperties"), 1u);
    }
    VariantPtr after = sim().properties(1, bus::LEGACY_IFACE);
    // One comparison after the loop is enough: a batch applied in any of the three rows would
    // leave Brightness changed, unless it was 70 before.
    EXPECT_TRUE(g_variant_equal(before.get(), after.get()));
    EXPECT_THAT(log().entries(), IsEmpty());
}

// ---- Malformed addresses --------------------------------------------------------

TEST_F(ABusCall, WithAMalformedAddressFailsLikeARefusedCallAndLogsNothing)
{
    // GLib logs a critical when it is handed an invalid path or bus name, so the empty log at the
    // end shows that these are caught earlier. A path element may hold letters, digits and
    // underscores, which rules out the "-1" of a negative number.
    struct {
        const char *what, *busname, *object;
    } rows[] = {
        {"a relative path", bus::IMAGECONTROL_NAME, "com/quvo/ImageControl/0/0"},
        {"a path with a trailing slash", bus::IMAGECONTROL_NAME, "/com/quvo/ImageControl/0/0/"},
        {"a path with an empty element", bus::IMAGECONTROL_NAME, "/com/quvo//ImageControl"},
        {"a path from a negative number", bus::IMAGECONTROL_NAME, "/com/quvo/ImageControl/-1/0"},
        {"a bus name with an empty element", "com..quvo.ImageControl", SOURCE1},
        {"an empty bus name", "", SOURCE1},
        {"a bus name with a space", "com.quvo.Image Control", SOURCE1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        VariantPtr all(dbus_get_properties(row.busname, row.object, bus::LEGACY_IFACE));
        EXPECT_EQ(all, nullptr);
        VariantPtr one(dbus_get_property(row.busname, row.object, bus::LEGACY_IFACE, "Brightness"));
        EXPECT_EQ(one, nullptr);
        GVariantBuilder *builder = batch("[('Brightness', <70>)]");
        EXPECT_FALSE(dbus_set_properties(builder, row.busname, row.object,
                                         bus::IMAGECONTROL_PROPERTIES_IFACE, bus::LEGACY_IFACE));
        // Unlike a null argument, which leaves the batch with the caller, a malformed address uses
        // it up although nothing is sent. A caller cannot add to it or send it again.
        EXPECT_TRUE(ws::test::builder_is_ended(builder));
        g_variant_builder_unref(builder);
    }
    // Nothing is cleared inside the loop, so this covers all three calls of each row.
    EXPECT_THAT(sim().calls(), IsEmpty());
    EXPECT_THAT(log().entries(), IsEmpty());
}

} // namespace
