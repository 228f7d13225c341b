// SPDX-License-Identifier: LGPL-2.1-or-later
// Tests of the value conversions: enumeration numbers, mode words, SOAP floats, ranges.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "log_capture.h"
#include "snapshot_fixture.h"

namespace settings_test {
namespace {

using ws::test::LogCapture;
using ws::test::LogEntry;
using ws::test::precondition_report;
using Logs = std::vector<LogEntry>;

// A fresh SOAP context per test, and no log left over from one test to the next.
class Conversion : public testing::Test {
protected:
    // Later checks compare the whole captured list, so one entry left from setup or an earlier
    // test would fail them. The SOAP context is made before this runs, so anything logged while
    // creating it is dropped too.
    void SetUp() override { LogCapture::instance().take(); }
    // Runs even when an ASSERT has ended the test body early. The conversions' results belong to
    // this context, so tests never free them and must not use them after this point.
    void TearDown() override { soap_ctx_free(s_); }

    // Adds up the three allocating calls, so an unchanged sum means the conversion took nothing
    // from the context by any of them. The count runs on through a test, so loops compare it
    // before and after a call.
    unsigned allocations() const
    {
        SoapCtxStats st = soap_ctx_stats(s_);
        return st.malloc_calls + st.malloc0_calls + st.strdup_calls;
    }

    struct soap *s_ = soap_ctx_new();
};

// A bytestring of "auto" without its terminating NUL reads as the empty text.
constexpr const char *AUTO_WITHOUT_NUL = "@ay [0x61, 0x75, 0x74, 0x6f]";
// The bytes spell "on", but with no NUL at the end they match no word, and each table expects the
// answer of its rule's last row.
constexpr const char *ON_WITHOUT_NUL = "@ay [0x6f, 0x6e]";

struct EnumCase {
    // A plain integer rather than the enumeration, so that rows can hold ids such as 41 and -1;
    // the test casts it at the call.
    gint32 id;
    // GVariant text format, where the spelling picks the type: 50 is an int32, '50' a string,
    // b'on' a bytestring, <'on'> a boxed variant and @ms 'on' a maybe-string.
    const char *value;
    gint32 expected;
};

// Each rule's rows, then values of types the rule does not expect: a text rule reads
// them as the empty text and an integer rule as no match, so the rule's last row applies.
const EnumCase enum_cases[] = {
    // Exposure priority: FrameRate from 50 up.
    {TIMG_EXPOSURE_PRIORITY, "49", 0},
    {TIMG_EXPOSURE_PRIORITY, "50", 1},
    {TIMG_EXPOSURE_PRIORITY, "100", 1},
    {TIMG_EXPOSURE_PRIORITY, "2147483647", 1},
    {TIMG_EXPOSURE_PRIORITY, "0", 0},
    {TIMG_EXPOSURE_PRIORITY, "-1", 0},
    {TIMG_EXPOSURE_PRIORITY, "-2147483648", 0},
    {TIMG_EXPOSURE_PRIORITY, "int64 50", 0},
    {TIMG_EXPOSURE_PRIORITY, "uint32 50", 0},
    {TIMG_EXPOSURE_PRIORITY, "int16 50", 0},
    {TIMG_EXPOSURE_PRIORITY, "'50'", 0},
    // Auto-focus: the focus library's 1 is automatic.
    {TIMG_AUTO_FOCUS_MODE, "1", 0},
    {TIMG_AUTO_FOCUS_MODE, "0", 1},
    {TIMG_AUTO_FOCUS_MODE, "2", 1},
    {TIMG_AUTO_FOCUS_MODE, "-1", 1},
    {TIMG_AUTO_FOCUS_MODE, "int64 1", 1},
    {TIMG_AUTO_FOCUS_MODE, "true", 1},
    {TIMG_AUTO_FOCUS_MODE, "'auto'", 1},
    // Exposure mode: whole-text "auto" in any case, as a string or a bytestring.
    {TIMG_EXPOSURE_MODE, "'auto'", 0},
    {TIMG_EXPOSURE_MODE, "'AUTO'", 0},
    {TIMG_EXPOSURE_MODE, "'aUtO'", 0},
    {TIMG_EXPOSURE_MODE, "b'auto'", 0},
    {TIMG_EXPOSURE_MODE, "b'AUTO'", 0},
    {TIMG_EXPOSURE_MODE, "'hold'", 1},
    {TIMG_EXPOSURE_MODE, "'manual'", 1},
    {TIMG_EXPOSURE_MODE, "''", 1},
    {TIMG_EXPOSURE_MODE, "' auto'", 1},
    {TIMG_EXPOSURE_MODE, "'auto '", 1},
    {TIMG_EXPOSURE_MODE, "'autox'", 1},
    {TIMG_EXPOSURE_MODE, "'aut'", 1},
    {TIMG_EXPOSURE_MODE, AUTO_WITHOUT_NUL, 1},
    {TIMG_EXPOSURE_MODE, "0", 1},
    {TIMG_EXPOSURE_MODE, "<'auto'>", 1},
    {TIMG_EXPOSURE_MODE, "@as ['auto']", 1},
    // IR cut filter: auto, then the true words, then everything else.
    {TIMG_IR_CUT_FILTER, "'auto'", 2},
    {TIMG_IR_CUT_FILTER, "'Auto'", 2},
    {TIMG_IR_CUT_FILTER, "b'auto'", 2},
    {TIMG_IR_CUT_FILTER, "'yes'", 0},
    {TIMG_IR_CUT_FILTER, "'YES'", 0},
    {TIMG_IR_CUT_FILTER, "'TRUE'", 0},
    {TIMG_IR_CUT_FILTER, "'On'", 0},
    {TIMG_IR_CUT_FILTER, "b'on'", 0},
    {TIMG_IR_CUT_FILTER, "'no'", 1},
    {TIMG_IR_CUT_FILTER, "'false'", 1},
    {TIMG_IR_CUT_FILTER, "'off'", 1},
    {TIMG_IR_CUT_FILTER, "'night'", 1},
    {TIMG_IR_CUT_FILTER, "''", 1},
    {TIMG_IR_CUT_FILTER, "'yes '", 1},
    {TIMG_IR_CUT_FILTER, ON_WITHOUT_NUL, 1},
    {TIMG_IR_CUT_FILTER, "true", 1},
    {TIMG_IR_CUT_FILTER, "1", 1},
    // Sharpness and white balance: "auto" or "auto_outdoor".
    {TIMG_SHARPNESS, "'auto_outdoor'", 0},
    {TIMG_SHARPNESS, "'AUTO'", 0},
    {TIMG_SHARPNESS, "'manual'", 1},
    {TIMG_WHITE_BALANCE_MODE, "'AUTO_OUTDOOR'", 0},
    {TIMG_WHITE_BALANCE_MODE, "b'auto_outdoor'", 0},
    {TIMG_WHITE_BALANCE_MODE, "'auto'", 0},
    {TIMG_WHITE_BALANCE_MODE, "'manual'", 1},
    {TIMG_WHITE_BALANCE_MODE, "'auto_'", 1},
    {TIMG_WHITE_BALANCE_MODE, "'outdoor'", 1},
    {TIMG_WHITE_BALANCE_MODE, "'auto outdoor'", 1},
    {TIMG_WHITE_BALANCE_MODE, "7", 1},
    // Every other id: on for the true words, off for everything else.
    {TIMG_WIDE_DYNAMIC_RANGE_MODE, "'on'", 1},
    {TIMG_WIDE_DYNAMIC_RANGE_MODE, "'Yes'", 1},
    {TIMG_WIDE_DYNAMIC_RANGE_MODE, "'True'", 1},
    {TIMG_WIDE_DYNAMIC_RANGE_MODE, "'off'", 0},
    {TIMG_WIDE_DYNAMIC_RANGE_MODE, "'auto'", 0},
    {TIMG_IMAGE_STABILIZATION_MODE, "'ON'", 1},
    {TIMG_IMAGE_STABILIZATION_MODE, "b'on'", 1},
    {TIMG_IMAGE_STABILIZATION_MODE, "'off'", 0},
    {TIMG_IMAGE_STABILIZATION_MODE, "'auto'", 0},
    {TIMG_IMAGE_STABILIZATION_MODE, "'onn'", 0},
    {TIMG_IMAGE_STABILIZATION_MODE, ON_WITHOUT_NUL, 0},
    {TIMG_IMAGE_STABILIZATION_MODE, "@ay [0x6f, 0x6e, 0x00, 0x78]", 0},
    {TIMG_IMAGE_STABILIZATION_MODE, "1", 0},
    {TIMG_IMAGE_STABILIZATION_MODE, "true", 0},
    {TIMG_IMAGE_STABILIZATION_MODE, "signature 'on'", 0},
    {TIMG_IMAGE_STABILIZATION_MODE, "@ms 'on'", 0},
    {TIMG_BACKLIGHT_COMPENSATION, "'on'", 1},
    {TIMG_BACKLIGHT_COMPENSATION, "'no'", 0},
    {TIMG_BRIGHTNESS, "'true'", 1},
    {TIMG_DEFOGGING_MODE, "'auto'", 0},
    {TIMG_NOISE_REDUCTION_LEVEL, "'yes'", 1},
    {41, "'on'", 1},
    {-1, "'on'", 1},
    {-1, "'off'", 0},
};

// Runs each row on its own value and then empties the log, so a stray message is blamed on the row
// that caused it. Neighbouring rows pin the limits: for exposure priority 49 gives 0 and 50 gives
// 1.
TEST_F(Conversion, EnumValueFollowsEachIdsRuleTable)
{
    for (const EnumCase &c : enum_cases) {
        // The checks below do not stop the loop, so one run can report several bad rows; this
        // trace tells them apart.
        SCOPED_TRACE(testing::Message() << "id " << c.id << ", value " << c.value);
        VariantPtr value = parse_value(c.value);
        EXPECT_EQ(c.expected,
                  quvo_onvif_map_enum_value(static_cast<TimgProperty>(c.id), value.get()));
        // A value of an unexpected type must not make GLib complain either.
        EXPECT_EQ(Logs{}, LogCapture::instance().take());
    }
}

// Passing null breaks the function's precondition, unlike a value of the wrong type, which the
// table test expects to be handled silently.
TEST_F(Conversion, EnumValueReportsANullValueAndGivesZero)
{
    // Zero even for the auto-focus rule, whose last row would be 1.
    for (gint32 id : {TIMG_EXPOSURE_MODE, TIMG_AUTO_FOCUS_MODE, TIMG_EXPOSURE_PRIORITY}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(0, quvo_onvif_map_enum_value(static_cast<TimgProperty>(id), nullptr));
        // Comparing the full list demands exactly one report per call, and taking it leaves the
        // log empty for the next id.
        EXPECT_EQ(Logs{precondition_report("quvo_onvif_map_enum_value", "value != NULL")},
                  LogCapture::instance().take());
    }
}

struct ModeCase {
    const char *value;
    const char *expected; // null: no mode word
};

// Only on, off and auto are mode words, matched as whole text in any case. Words such as 'yes'
// that switch an enumeration on give no word here, and neither does a signature, although it holds
// text.
const ModeCase mode_cases[] = {
    {"'on'", "ON"},
    {"'On'", "ON"},
    {"'OFF'", "OFF"},
    {"'off'", "OFF"},
    {"'auto'", "AUTO"},
    {"'AuTo'", "AUTO"},
    {"b'auto'", "AUTO"},
    {"b'OFF'", "OFF"},
    {"'yes'", nullptr},
    {"'true'", nullptr},
    {"'no'", nullptr},
    {"''", nullptr},
    {"' on'", nullptr},
    {"'on '", nullptr},
    {ON_WITHOUT_NUL, nullptr},
    {"1", nullptr},
    {"true", nullptr},
    {"<'on'>", nullptr},
    {"signature 'on'", nullptr},
};

// Crosses every value with four ids whose enumeration rules differ, expecting the same word for
// each. An id that began to influence the word would fail here.
TEST_F(Conversion, ModeWordIsACopyOnTheContextWhateverTheId)
{
    TimgProps props{};
    // The context is only borrowed by props; the fixture still frees it.
    props.s = s_;
    for (const ModeCase &c : mode_cases) {
        for (gint32 id : {TIMG_DEFOGGING_MODE, TIMG_BACKLIGHT_COMPENSATION, TIMG_EXPOSURE_MODE,
                          TIMG_AUTO_FOCUS_MODE}) {
            SCOPED_TRACE(testing::Message() << "value " << c.value << ", id " << id);
            VariantPtr value = parse_value(c.value);
            // Read just before the call, so the difference measured below belongs to this one
            // conversion.
            unsigned before = allocations();
            char *word =
                quvo_onvif_map_enum_str_value(&props, static_cast<TimgProperty>(id), value.get());
            if (c.expected) {
                ASSERT_NE(nullptr, word);
                EXPECT_STREQ(c.expected, word);
                // Ownership by the context shows that the word is neither a string constant nor a
                // pointer into the value, so it stays valid after the value is released.
                EXPECT_TRUE(soap_ctx_owns(s_, word));
                EXPECT_EQ(before + 1, allocations());
            } else {
                EXPECT_EQ(nullptr, word);
                // A value without a mode word must be turned down before anything is allocated.
                EXPECT_EQ(before, allocations());
            }
            EXPECT_EQ(Logs{}, LogCapture::instance().take());
        }
    }
}

// Fixes the order of the checks: props, then its context, then the value. Rows that lack two
// things tell the order: an empty props with a null value must report "props->s != NULL", not the
// value.
TEST_F(Conversion, ModeWordReportsTheFirstMissingArgument)
{
    VariantPtr on = parse_value("'on'");
    // Value initialisation leaves the context pointer null, which is the state the second check
    // must catch.
    TimgProps no_context{};
    TimgProps with_context{};
    with_context.s = s_;
    struct {
        TimgProps *props;
        GVariant *value;
        const char *expression;
    } cases[] = {
        {nullptr, nullptr, "props != NULL"},        {nullptr, on.get(), "props != NULL"},
        {&no_context, nullptr, "props->s != NULL"}, {&no_context, on.get(), "props->s != NULL"},
        {&with_context, nullptr, "value != NULL"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(nullptr, quvo_onvif_map_enum_str_value(c.props, TIMG_DEFOGGING_MODE, c.value));
        EXPECT_EQ(Logs{precondition_report("quvo_onvif_map_enum_str_value", c.expression)},
                  LogCapture::instance().take());
    }
    EXPECT_EQ(0u, allocations());
}

// The expected floats are exact, so plain equality is enough. For example, 2147483647 lies between
// the floats 2147483520 and 2147483648 and rounds to the nearer one, the latter.
TEST_F(Conversion, SoapFloatHoldsTheInt32InItsOwnAllocation)
{
    struct {
        const char *value;
        float expected;
    } cases[] = {
        {"-5", -5.0f},
        {"0", 0.0f},
        {"100", 100.0f},
        {"16777216", 16777216.0f},
        // Beyond 2^24 the conversion rounds to single precision.
        {"16777217", 16777216.0f},
        {"2147483647", 2147483648.0f},
        {"-2147483648", -2147483648.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        VariantPtr value = parse_value(c.value);
        float *f = get_soap_float(s_, value.get());
        ASSERT_NE(nullptr, f);
        EXPECT_EQ(c.expected, *f);
        EXPECT_TRUE(soap_ctx_owns(s_, f));
        EXPECT_EQ(sizeof(float), soap_ctx_size_of(s_, f));
        // The memory must come from the plain allocator, not the zeroing one, since the float
        // fills all of it.
        EXPECT_FALSE(soap_ctx_was_zeroed(s_, f));
    }
    // Seven rows must give seven calls, so each result has memory of its own and none is reused.
    EXPECT_EQ(std::size(cases), soap_ctx_stats(s_).malloc_calls);
    EXPECT_EQ(Logs{}, LogCapture::instance().take());
}

// A null value is an ordinary "nothing to report" here, with no log entry, whereas the enumeration
// conversions treat it as a broken precondition. Other number types are not converted, not even
// the double 5.0.
TEST_F(Conversion, SoapFloatOfNoValueOrAnotherTypeIsNullAndSilent)
{
    EXPECT_EQ(nullptr, get_soap_float(s_, nullptr));
    for (const char *text : {"'5'", "int64 5", "uint32 5", "int16 5", "5.0", "true", "<5>"}) {
        SCOPED_TRACE(text);
        VariantPtr value = parse_value(text);
        EXPECT_EQ(nullptr, get_soap_float(s_, value.get()));
    }
    EXPECT_EQ(0u, allocations());
    EXPECT_EQ(Logs{}, LogCapture::instance().take());
}

TEST_F(Conversion, SoapFloatReportsAMissingContextBeforeLookingAtTheValue)
{
    VariantPtr value = parse_value("5");
    EXPECT_EQ(nullptr, get_soap_float(nullptr, value.get()));
    EXPECT_EQ(nullptr, get_soap_float(nullptr, nullptr));
    const LogEntry expected = precondition_report("get_soap_float", "s != NULL");
    // The inner parentheses are needed because the macro would otherwise split its arguments at
    // the comma between the braces. Both calls must report the context, even the one whose value
    // is null too.
    EXPECT_EQ((Logs{expected, expected}), LogCapture::instance().take());
}

// Values from serialised data that GLib has not checked, normal or not, directly or as
// a child of a container: each conversion reads them exactly as GLib's own getters do
// (a 32-bit integer of the wrong size reads as 0, a string without its NUL or with
// invalid UTF-8 as the empty text), and gives the answer GLib's reading implies.
TEST_F(Conversion, SerialisedAndNonNormalValuesReadAsGLibReadsThem)
{
    struct Case {
        const char *label;
        const char *type;
        // A std::string built from an s literal keeps embedded and trailing NULs and the exact
        // length, which decide whether the data is well formed.
        std::string bytes;
        int child; // the child of that index, or the value itself when negative
    };
    using namespace std::string_literals;
    // In "(si)" the last byte says where the string ends. With 0x03 the string is "ab" and the
    // integer starts at the next multiple of four, giving 0x32, or 50, on a little-endian host.
    // With 0x20 the end would be byte 32 of only nine.
    const Case cases[] = {
        {"int32", "i", "\x32\0\0\0"s, -1},
        {"int32 of three bytes", "i", "\x32\0\0"s, -1},
        {"int32 of five bytes", "i", "\x32\0\0\0\0"s, -1},
        {"int32 in a tuple of the wrong size", "(ii)", "\x32\0\0\0\x40\0"s, 1},
        {"int32 after a string whose end lies past the data", "(si)", "ab\0\0\x32\0\0\0\x20"s, 1},
        {"int32 after a string", "(si)", "ab\0\0\x32\0\0\0\x03"s, 1},
        {"string", "s", "on\0"s, -1},
        {"string without its NUL", "s", "on"s, -1},
        {"string of invalid UTF-8", "s", "o\xffn\0"s, -1},
        {"string with a NUL inside", "s", "on\0x\0"s, -1},
        {"string whose end lies past the data", "(ss)", "auto\0off\0\x20"s, 0},
        {"string after one", "(ss)", "auto\0off\0\x05"s, 1},
        {"bytestring", "ay", "on\0"s, -1},
        {"bytestring without its NUL", "ay", "on"s, -1},
        {"bytestring with a NUL inside", "ay", "o\0n"s, -1},
        {"bytestring in a tuple cut short", "(ayi)", "auto\0"s, 0},
        {"object path", "o", "/on\0"s, -1},
    };
    TimgProps props{};
    props.s = s_;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // FALSE marks the bytes as unchecked, so GLib has to cope with bad data when reading. No
        // release callback is given, so the bytes must outlive the value; they do, as the array
        // lasts for the whole test.
        VariantPtr value = ws::sink(g_variant_new_from_data(
            G_VARIANT_TYPE(c.type), c.bytes.data(), c.bytes.size(), FALSE, nullptr, nullptr));
        if (c.child >= 0) {
            // GLib does not allow a child index past the end, so a wrong row must stop the test
            // here.
            ASSERT_LT(static_cast<gsize>(c.child), g_variant_n_children(value.get()));
            // The child is fetched before reset drops the container, and it holds its own
            // reference to the data.
            value.reset(g_variant_get_child_value(value.get(), c.child));
        }
        const std::string type = g_variant_get_type_string(value.get());

        // GLib's reading, by the getter for the value's type.
        const bool is_int = type == "i";
        // The getter is called only for its own type, because GLib logs a critical message
        // otherwise and the final log check would fail.
        const gint32 number = is_int ? g_variant_get_int32(value.get()) : 0;
        // An object path counts as empty text although GLib's string getter accepts it, because
        // the conversions read only strings and bytestrings. The pointer belongs to the value and
        // lasts as long as it does.
        const char *text = type == "ay"  ? g_variant_get_bytestring(value.get())
                           : type == "s" ? g_variant_get_string(value.get(), nullptr)
                                         : "";

        float *f = get_soap_float(s_, value.get());
        if (is_int) {
            ASSERT_NE(nullptr, f);
            EXPECT_EQ(static_cast<float>(number), *f);
        } else {
            EXPECT_EQ(nullptr, f);
        }
        // The limit sits right at the sample data: an intact 0x32 reads as 50 and gives 1, while a
        // damaged integer that reads as 0 gives 0.
        EXPECT_EQ(is_int && number > 49 ? 1 : 0,
                  quvo_onvif_map_enum_value(TIMG_EXPOSURE_PRIORITY, value.get()));
        // A shortened form of the IR cut rule: of the words that give 0, only "on" occurs in these
        // samples.
        const gint32 ir_cut = g_ascii_strcasecmp(text, "auto") == 0 ? 2
                              : g_ascii_strcasecmp(text, "on") == 0 ? 0
                                                                    : 1;
        EXPECT_EQ(ir_cut, quvo_onvif_map_enum_value(TIMG_IR_CUT_FILTER, value.get()));
        const char *word = quvo_onvif_map_enum_str_value(&props, TIMG_DEFOGGING_MODE, value.get());
        const char *expected = g_ascii_strcasecmp(text, "on") == 0     ? "ON"
                               : g_ascii_strcasecmp(text, "off") == 0  ? "OFF"
                               : g_ascii_strcasecmp(text, "auto") == 0 ? "AUTO"
                                                                       : nullptr;
        // EXPECT_STREQ treats two null pointers as equal, so this also covers texts with no mode
        // word.
        EXPECT_STREQ(expected, word);
    }
    EXPECT_EQ(Logs{}, LogCapture::instance().take());
}

// The pair -2.5 and 7.25 would expose swapped bounds, and 3 to 3 shows that a range of a single
// value is accepted.
TEST_F(Conversion, FloatRangeKeepsMinThenMax)
{
    struct {
        float min;
        float max;
    } cases[] = {{0.0f, 100.0f}, {-2.5f, 7.25f}, {3.0f, 3.0f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max);
        FloatRange *range = get_float_range(s_, c.min, c.max);
        ASSERT_NE(nullptr, range);
        EXPECT_EQ(c.min, range->Min);
        EXPECT_EQ(c.max, range->Max);
        EXPECT_TRUE(soap_ctx_owns(s_, range));
        // Exactly two floats, so the record has no room for anything besides its bounds.
        EXPECT_EQ(2 * sizeof(float), soap_ctx_size_of(s_, range));
        EXPECT_FALSE(soap_ctx_was_zeroed(s_, range));
    }
    EXPECT_EQ(Logs{}, LogCapture::instance().take());
}

TEST_F(Conversion, FloatRangeReportsAMissingContext)
{
    EXPECT_EQ(nullptr, get_float_range(nullptr, 0.0f, 100.0f));
    EXPECT_EQ(Logs{precondition_report("get_float_range", "s != NULL")},
              LogCapture::instance().take());
}

// The result is (value - lower) / (upper - lower): 30 in 10..110 gives 20 / 100 = 0.2. Values
// outside the bounds are not clamped, so 150 in 0..100 gives 1.5 and -10 gives -0.1.
TEST_F(Conversion, NormalizeMapsLowerUpperOntoZeroOne)
{
    // Arguments are the value, the upper bound, then the lower bound.
    struct {
        float value;
        float upper;
        float lower;
        float expected;
    } cases[] = {
        {25, 100, 0, 0.25f}, {50, 100, 0, 0.5f},   {0, 100, 0, 0.0f},
        {100, 100, 0, 1.0f}, {60, 100, 0, 0.6f},   {30, 110, 10, 0.2f},
        {150, 100, 0, 1.5f}, {-10, 100, 0, -0.1f}, {5, 10, -10, 0.75f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " in " << c.lower << ".." << c.upper);
        // normalize overwrites its argument, so it works on a copy and the const row stays intact.
        float v = c.value;
        normalize(&v, c.upper, c.lower);
        // Results such as 0.6 and 0.2 have no exact binary form, so the comparison allows a few
        // units in the last place.
        EXPECT_FLOAT_EQ(c.expected, v);
    }
    EXPECT_EQ(Logs{}, LogCapture::instance().take());
}

} // namespace
} // namespace settings_test
