// SPDX-License-Identifier: LGPL-2.1-or-later
// Every exported function called with each pointer argument NULL in turn, and with
// zero-filled records, on a machine whose system bus cannot be reached: the failure
// value, no crash, and exactly the documented reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "onvif_records.h"
#include "ws_imaging.h"
#include "ws_imaging_host.h"

namespace {

// Calls the library with missing arguments and compares both the result and the exact log output.
// main points the system bus at an unreachable address and installs a log writer before the tests
// start. The writer appends each message to a shared, mutex-guarded list, and take_logs checks and
// empties it. Each test hands a table of cases to run(), which makes one call, drains the list and
// compares it with the expected reports, so a message left over from one call would fail the next.
// Several tests reuse one zero-filled record across cases, which also checks that a failed call
// leaves it unchanged where later cases depend on it.
struct Logged {
    std::string domain;
    GLogLevelFlags level;
    std::string message;
};

// Guards log_entries. GLib calls the writer on whichever thread logs, and GDBus has a worker
// thread of its own.
std::mutex log_mutex;
std::vector<Logged> log_entries;

GLogWriterOutput capture(GLogLevelFlags level, const GLogField *fields, gsize n_fields, gpointer)
{
    // Domain and message start empty, so a message logged without a GLIB_DOMAIN field keeps "",
    // which is the value take_logs expects.
    Logged entry{"", level, ""};
    for (gsize i = 0; i < n_fields; i++) {
        std::string key = fields[i].key;
        // A negative length marks a nul-terminated string. Fields with an explicit size may hold
        // binary data without a terminator, so they must not be read as C strings.
        if (fields[i].length >= 0)
            continue;
        if (key == "MESSAGE")
            entry.message = static_cast<const char *>(fields[i].value);
        else if (key == "GLIB_DOMAIN")
            entry.domain = static_cast<const char *>(fields[i].value);
    }
    std::lock_guard<std::mutex> lock(log_mutex);
    log_entries.push_back(entry);
    // Claiming the message as handled stops GLib from falling back to its default output; the list
    // is the one place where it is kept.
    return G_LOG_WRITER_HANDLED;
}

// Returns the messages since the previous call in the order they were logged, and empties the list
// so that the next call starts from nothing.
std::vector<std::string> take_logs()
{
    std::lock_guard<std::mutex> lock(log_mutex);
    std::vector<std::string> out;
    for (const Logged &e : log_entries) {
        // Every report is a critical in the default domain.
        EXPECT_EQ(e.domain, "") << e.message;
        // The mask strips flag bits such as the fatal and recursion flags, leaving the bare level
        // for the comparison.
        EXPECT_EQ(e.level & G_LOG_LEVEL_MASK, G_LOG_LEVEL_CRITICAL) << e.message;
        out.push_back(e.message);
    }
    log_entries.clear();
    return out;
}

// Builds the text that GLib's g_return_if_fail family logs: fail("get_soap_float", "s != NULL")
// gives "get_soap_float: assertion 's != NULL' failed". The expression must be spelled as the
// library writes it, which is why some cases expect "props" and others "props != NULL".
std::string fail(const char *func, const char *expr)
{
    return std::string(func) + ": assertion '" + expr + "' failed";
}

struct Case {
    const char *what;
    // Functions that return nothing are wrapped to return true, so for those a case checks that
    // the call comes back and what it logs.
    std::function<bool()> call; // true when the result is the failure value
    // Compared as a whole, so an extra, missing or reordered message fails the case. An empty list
    // means the call must stay silent.
    std::vector<std::string> reports;
};

class NullArguments : public ::testing::Test {
protected:
    void SetUp() override
    {
        s_ = soap_ctx_new();
        // Sinking the floating reference makes the fixture an owner. A callee that takes and drops
        // its own reference then cannot destroy the value before TearDown.
        value_ = g_variant_ref_sink(g_variant_new_string("auto"));
        dict_ = g_variant_ref_sink(g_variant_new_parsed("@a{sv} {'min': <0>, 'max': <100>}"));
        // Drops anything logged while the fixture was being built, so the first case is compared
        // with its own messages.
        take_logs();
    }
    void TearDown() override
    {
        g_variant_unref(dict_);
        g_variant_unref(value_);
        soap_ctx_free(s_);
    }
    // Cases run in order and share the records their lambdas capture. A failed expectation does
    // not stop the loop, and the trace names the case it came from.
    void run(const std::vector<Case> &cases)
    {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_TRUE(c.call());
            // Has to follow the call, since it reads what the call has just logged.
            EXPECT_EQ(take_logs(), c.reports);
        }
    }

    struct soap *s_ = nullptr;
    GVariant *value_ = nullptr;
    GVariant *dict_ = nullptr;
};

TEST_F(NullArguments, MappingAndConversionsReportTheirArguments)
{
    // Together with a null pointer, the two records make three stages: no record, a record without
    // s, and one with s. Each gets one check further, so the reports also fix the order props,
    // props->s, value.
    TimgProps none = {};
    TimgProps with_s = {};
    with_s.s = s_;
    // Not each null is an error. get_map, the value of get_soap_float and normalize accept it
    // silently, hence their empty report lists.
    run({
        {"get_map into NULL",
         [] {
             quvo_onvif_get_map(nullptr);
             return true;
         },
         {}},
        {"map_enum_value",
         [] { return quvo_onvif_map_enum_value(TIMG_EXPOSURE_MODE, nullptr) == 0; },
         {fail("quvo_onvif_map_enum_value", "value != NULL")}},
        {"map_enum_str_value props",
         [&] {
             return quvo_onvif_map_enum_str_value(nullptr, TIMG_DEFOGGING_MODE, value_) == nullptr;
         },
         {fail("quvo_onvif_map_enum_str_value", "props != NULL")}},
        {"map_enum_str_value s",
         [&] {
             return quvo_onvif_map_enum_str_value(&none, TIMG_DEFOGGING_MODE, value_) == nullptr;
         },
         {fail("quvo_onvif_map_enum_str_value", "props->s != NULL")}},
        {"map_enum_str_value value",
         [&] {
             return quvo_onvif_map_enum_str_value(&with_s, TIMG_DEFOGGING_MODE, nullptr) == nullptr;
         },
         {fail("quvo_onvif_map_enum_str_value", "value != NULL")}},
        {"get_float_range",
         [] { return get_float_range(nullptr, 0, 1) == nullptr; },
         {fail("get_float_range", "s != NULL")}},
        {"get_soap_float s",
         [&] { return get_soap_float(nullptr, value_) == nullptr; },
         {fail("get_soap_float", "s != NULL")}},
        {"get_soap_float value", [&] { return get_soap_float(s_, nullptr) == nullptr; }, {}},
        {"normalize",
         [] {
             normalize(nullptr, 100, 0);
             return true;
         },
         {}},
    });
}

TEST_F(NullArguments, BusCallsReportTheFirstMissingArgument)
{
    // Well-formed names, so that the null argument is the one thing wrong in a call and the
    // expected report can come from nothing else.
    const char *b = "com.quvo.ImageControl";
    const char *o = "/com/quvo/ImageControl/0/0";
    const char *i = "com.quvo.ImageControl.Properties";
    const char *m = "com.quvo.Configuration.Legacy";
    GVariantBuilder *builder = g_variant_builder_new(G_VARIANT_TYPE("a(sv)"));
    // The busname case for set_properties passes a null object as well but expects a single
    // report: arguments are checked in order and the first failure ends the call.
    run({
        {"set_properties properties",
         [&] { return !dbus_set_properties(nullptr, b, o, i, m); },
         {fail("dbus_set_properties", "properties != NULL")}},
        {"set_properties busname",
         [&] { return !dbus_set_properties(builder, nullptr, nullptr, i, m); },
         {fail("dbus_set_properties", "busname != NULL")}},
        {"set_properties object",
         [&] { return !dbus_set_properties(builder, b, nullptr, i, m); },
         {fail("dbus_set_properties", "object != NULL")}},
        {"set_properties intf_name",
         [&] { return !dbus_set_properties(builder, b, o, nullptr, m); },
         {fail("dbus_set_properties", "intf_name != NULL")}},
        {"set_properties method",
         [&] { return !dbus_set_properties(builder, b, o, i, nullptr); },
         {fail("dbus_set_properties", "method != NULL")}},
        {"get_properties busname",
         [&] { return dbus_get_properties(nullptr, o, m) == nullptr; },
         {fail("dbus_get_properties", "busname != NULL")}},
        {"get_properties object",
         [&] { return dbus_get_properties(b, nullptr, m) == nullptr; },
         {fail("dbus_get_properties", "object != NULL")}},
        {"get_properties param",
         [&] { return dbus_get_properties(b, o, nullptr) == nullptr; },
         {fail("dbus_get_properties", "param != NULL")}},
        {"get_property busname",
         [&] { return dbus_get_property(nullptr, o, m, "x") == nullptr; },
         {fail("dbus_get_property", "busname != NULL")}},
        {"get_property object",
         [&] { return dbus_get_property(b, nullptr, m, "x") == nullptr; },
         {fail("dbus_get_property", "object != NULL")}},
        {"get_property method",
         [&] { return dbus_get_property(b, o, nullptr, "x") == nullptr; },
         {fail("dbus_get_property", "method != NULL")}},
        {"get_property property",
         [&] { return dbus_get_property(b, o, m, nullptr) == nullptr; },
         {fail("dbus_get_property", "property != NULL")}},
        {"has_service",
         [] { return !dbus_has_service(nullptr); },
         {fail("dbus_has_service", "service != NULL")}},
        {"daynight_get_properties",
         [] {
             // The three daynight calls take null as nothing to do and return without a report,
             // unlike the bus calls above.
             daynight_get_properties(nullptr);
             return true;
         },
         {}},
        {"daynight_get_ranges",
         [] {
             daynight_get_ranges(nullptr);
             return true;
         },
         {}},
        {"set_daynight",
         [] {
             set_daynight(nullptr, 0);
             return true;
         },
         {}},
    });
    // A builder refused by a precondition is left as it was: it can still be ended.
    GVariant *batch = g_variant_ref_sink(g_variant_builder_end(builder));
    // No children means none of the refused calls added an entry to the builder.
    EXPECT_EQ(g_variant_n_children(batch), 0u);
    g_variant_unref(batch);
    // Ending a builder releases its contents but not the heap structure from
    // g_variant_builder_new, which still needs this unref.
    g_variant_builder_unref(builder);
}

TEST_F(NullArguments, SnapshotOperationsReportTheRecord)
{
    TimgProps zero = {};
    // Starts at a known pointer so that a write by a refused call shows up. It borrows value_ and
    // holds no reference of its own.
    GVariant *slot = value_;
    // The lookup_value and get_range cases with a zero-filled record also pass a null output
    // pointer, yet the mapping is what gets reported, so that check comes before the output is
    // touched.
    run({
        {"lookup_value props",
         [&] { return !ws_imaging_lookup_value(nullptr, TIMG_BRIGHTNESS, &slot); },
         {fail("ws_imaging_lookup_value", "props != NULL")}},
        {"lookup_value mapping",
         [&] { return !ws_imaging_lookup_value(&zero, TIMG_BRIGHTNESS, nullptr); },
         {fail("ws_imaging_lookup_value", "props->timg_mapping != NULL")}},
        {"property_supported props",
         [] { return !ws_imaging_property_supported(nullptr, TIMG_BRIGHTNESS); },
         {fail("ws_imaging_property_supported", "props != NULL")}},
        {"property_supported mapping",
         [&] { return !ws_imaging_property_supported(&zero, TIMG_BRIGHTNESS); },
         {fail("ws_imaging_property_supported", "props->timg_mapping != NULL")}},
        {"get_range props",
         [&] { return !ws_imaging_get_range(nullptr, TIMG_BRIGHTNESS, &slot); },
         {fail("ws_imaging_get_range", "props != NULL")}},
        {"get_range mapping",
         [&] { return !ws_imaging_get_range(&zero, TIMG_BRIGHTNESS, nullptr); },
         {fail("ws_imaging_get_range", "props->timg_mapping != NULL")}},
        {"get_property_name props",
         [] { return ws_imaging_get_property_name(nullptr, TIMG_BRIGHTNESS) == nullptr; },
         {fail("ws_imaging_get_property_name", "props")}},
        {"get_property_name mapping",
         [&] { return ws_imaging_get_property_name(&zero, TIMG_BRIGHTNESS) == nullptr; },
         {fail("ws_imaging_get_property_name", "props->timg_mapping")}},
        {"free_properties",
         [] {
             ws_imaging_free_properties(nullptr);
             return true;
         },
         {fail("ws_imaging_free_properties", "props != NULL")}},
        {"free_properties zero-filled",
         [&] {
             // A zero-filled record is legal to free, unlike a null pointer. The print cases below
             // use it again and still expect null members, so freeing must leave them null.
             ws_imaging_free_properties(&zero);
             return true;
         },
         {}},
        {"print_properties",
         [] {
             ws_imaging_print_properties(nullptr);
             return true;
         },
         {fail("ws_imaging_print_properties", "props != NULL")}},
        {"print_properties zero-filled",
         [&] {
             ws_imaging_print_properties(&zero);
             return true;
         },
         {fail("ws_imaging_print_properties", "props->legacy_props != NULL")}},
        {"print_ranges",
         [] {
             ws_imaging_print_ranges(nullptr);
             return true;
         },
         {fail("ws_imaging_print_ranges", "props != NULL")}},
        {"print_ranges zero-filled",
         [&] {
             // Ranges are checked through their own member: legacy_props is null here too, but the
             // report names legacy_ranges.
             ws_imaging_print_ranges(&zero);
             return true;
         },
         {fail("ws_imaging_print_ranges", "props->legacy_ranges != NULL")}},
    });
    EXPECT_EQ(slot, value_);
}

TEST_F(NullArguments, FetchSettingsAndOptionsReportTheirArguments)
{
    // Shared by the fetch cases and those after them. The fetches without a bus fail first, and
    // later cases still expect timg_mapping and s to be null, so a failed fetch must not leave a
    // half-filled record behind.
    TimgProps zero = {};
    TimgProps with_s = {};
    with_s.s = s_;
    ImagingSettings20 settings = {};
    TimgEnumRange range = {};
    TimgEnumStringRange string_range = {};
    const char *b = "com.quvo.ImageControl";
    const char *o = "/com/quvo/ImageControl/0/0";
    const char *i = "com.quvo.ImageControl.Properties";
    const char *m = "com.quvo.Configuration.Legacy";
    static const TimgEnumEntry table[] = {{"off", 0}, {"on", 1}};
    static const TimgEnumStringEntry string_table[] = {{"off", "OFF"}, {"on", "ON"}};
    // The two fetches without a bus return failure with an empty report list: an unreachable
    // service is a runtime condition, not a wrong argument.
    run({
        {"get_properties",
         [] { return !ws_imaging_get_properties(nullptr); },
         {fail("ws_imaging_get_properties", "props != NULL")}},
        {"get_properties without a bus", [&] { return !ws_imaging_get_properties(&zero); }, {}},
        {"get_ranges",
         [] { return !ws_imaging_get_ranges(nullptr); },
         {fail("ws_imaging_get_ranges", "props != NULL")}},
        {"get_ranges without a bus", [&] { return !ws_imaging_get_ranges(&zero); }, {}},
        {"properties_ranges props",
         [&] { return !dbus_get_properties_ranges(nullptr, b, o, i, m, 0); },
         {fail("dbus_get_properties_ranges", "props != NULL")}},
        {"properties_ranges mapping",
         [&] { return !dbus_get_properties_ranges(&zero, b, o, i, m, 0); },
         {fail("dbus_get_properties_ranges", "props->timg_mapping != NULL")}},
        {"get_settings props",
         [&] { return ws_imaging_get_settings(nullptr, &settings) == 0; },
         {fail("ws_imaging_get_settings", "props != NULL")}},
        {"get_settings s",
         [&] { return ws_imaging_get_settings(&zero, &settings) == 0; },
         {fail("ws_imaging_get_settings", "props->s != NULL")}},
        {"get_settings settings",
         [&] { return ws_imaging_get_settings(&with_s, nullptr) == 0; },
         {fail("ws_imaging_get_settings", "settings != NULL")}},
        {"float_range props",
         [&] { return ws_imaging_get_float_range(nullptr, dict_) == nullptr; },
         {fail("ws_imaging_get_float_range", "props != NULL")}},
        {"float_range s",
         [&] { return ws_imaging_get_float_range(&zero, dict_) == nullptr; },
         {fail("ws_imaging_get_float_range", "props->s != NULL")}},
        {"float_range dict",
         [&] { return ws_imaging_get_float_range(&with_s, nullptr) == nullptr; },
         {fail("ws_imaging_get_float_range", "range_dict != NULL")}},
        {"float_range_min_max",
         [] { return ws_imaging_get_float_range_min_max(nullptr, 0, 1) == nullptr; },
         {fail("ws_imaging_get_float_range_min_max", "s != NULL")}},
        {"enum_range props",
         [&] {
             ws_imaging_get_enum_range(nullptr, TIMG_EXPOSURE_MODE, dict_, &range);
             return true;
         },
         {fail("ws_imaging_get_enum_range", "props != NULL")}},
        {"enum_range mapping",
         [&] {
             // with_s has s but no mapping, so the call passes the record check and stops at the
             // mapping.
             ws_imaging_get_enum_range(&with_s, TIMG_EXPOSURE_MODE, dict_, &range);
             return true;
         },
         {fail("ws_imaging_get_enum_range", "props->timg_mapping != NULL")}},
        {"string_enum_range props",
         [&] {
             ws_imaging_get_string_enum_range(nullptr, TIMG_DEFOGGING_MODE, dict_, &string_range);
             return true;
         },
         {fail("ws_imaging_get_string_enum_range", "props != NULL")}},
        {"string_enum_range s",
         [&] {
             // The string variant also checks s, and does so before the mapping: zero lacks both
             // and the report names s.
             ws_imaging_get_string_enum_range(&zero, TIMG_DEFOGGING_MODE, dict_, &string_range);
             return true;
         },
         {fail("ws_imaging_get_string_enum_range", "props->s != NULL")}},
        {"string_enum_range mapping",
         [&] {
             ws_imaging_get_string_enum_range(&with_s, TIMG_DEFOGGING_MODE, dict_, &string_range);
             return true;
         },
         {fail("ws_imaging_get_string_enum_range", "props->timg_mapping != NULL")}},
        {"matcher, every argument NULL",
         [] {
             // The count claims two rows although the table is null, so the matcher has to test
             // its pointers before it trusts the count.
             get_enum_range(nullptr, nullptr, nullptr, nullptr, 2);
             return true;
         },
         {}},
        {"matcher, zero-filled range",
         [&] {
             // Here the table and dictionary are real but the range has null arrays. The matcher
             // must return without storing through them, and the count checked after the run stays
             // 0.
             get_enum_range(&with_s, dict_, &range, table, 2);
             return true;
         },
         {}},
        {"string matcher, every argument NULL",
         [] {
             get_enum_string_range(nullptr, nullptr, nullptr, nullptr, 2);
             return true;
         },
         {}},
        {"string matcher, zero-filled range",
         [&] {
             get_enum_string_range(&with_s, dict_, &string_range, string_table, 2);
             return true;
         },
         {}},
    });
    EXPECT_EQ(range.count, 0u);
    EXPECT_EQ(range.dbus_values, nullptr);
    EXPECT_EQ(string_range.count, 0u);
    // The refused get_settings calls must not have written to the record they were given.
    EXPECT_EQ(settings.Brightness, nullptr);
}

TEST_F(NullArguments, WritesAndProbesReportTheirArguments)
{
    TimgSaveSet zero = {};
    // Both outputs start at 7, a marker that tells an untouched variable from one that was reset.
    int number = 7;
    int multi_view = 7;
    // Two cases do not follow the usual pattern. save_add with a zero-filled set reports the
    // absent mapping, while save on the same set fails silently. Asking for source "0" without
    // outputs expects 1, the positive answer, so both outputs are optional and no bus is needed.
    run({
        {"save_add set",
         [&] { return !ws_imaging_save_properties_add(nullptr, TIMG_BRIGHTNESS, value_); },
         {fail("ws_imaging_save_properties_add", "set != NULL")}},
        {"save_add value",
         [&] { return !ws_imaging_save_properties_add(&zero, TIMG_BRIGHTNESS, nullptr); },
         {fail("ws_imaging_save_properties_add", "value != NULL")}},
        {"save_add without a bus",
         [&] { return !ws_imaging_save_properties_add(&zero, TIMG_BRIGHTNESS, value_); },
         {fail("ws_imaging_save_properties_add", "set->timg_mapping != NULL")}},
        {"save set",
         [] { return !ws_imaging_save_properties(nullptr, 1); },
         {fail("ws_imaging_save_properties", "set != NULL")}},
        {"save without a bus", [&] { return !ws_imaging_save_properties(&zero, 1); }, {}},
        {"save_free both",
         [] {
             // Both arguments are null and both are reported, properties first. The first message
             // carries the name of ws_imaging_free_properties, so that argument is passed on to
             // it, and its failure does not stop the check of the set.
             ws_imaging_save_properties_free(nullptr, nullptr);
             return true;
         },
         {fail("ws_imaging_free_properties", "props != NULL"),
          fail("ws_imaging_save_properties_free", "set != NULL")}},
        {"exists source",
         [&] { return ws_imaging_exists_video_source(nullptr, &number, &multi_view) == 0; },
         {fail("ws_imaging_exists_video_source", "source != NULL")}},
        {"exists without out-arguments",
         [] { return ws_imaging_exists_video_source("0", nullptr, nullptr) == 1; },
         {}},
        {"stabilization without a bus",
         [] { return ws_imaging_image_stabilization_supported() == 0; },
         {}},
        {"presets without a bus", [] { return ws_imaging_image_presets_supported() == 0; }, {}},
    });
    EXPECT_EQ(number, 7);
    // The call with a null source clears multi_view before it rejects the source but leaves number
    // alone, so the two outputs end differently: 7 stays 7 here and 7 becomes 0 there.
    EXPECT_EQ(multi_view, 0);
    // The failed add and save calls must not leave a builder in the set, since nothing here would
    // release it.
    EXPECT_EQ(zero.legacy_builder, nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    // A bus that cannot be reached: nothing here may depend on a running camera.
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/ws-imaging-test-bus", TRUE);
    // GLib allows the writer to be set once per process, so it is installed here and not in the
    // fixture. It has to be in place before the first test logs anything.
    g_log_set_writer_func(capture, nullptr, nullptr);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
