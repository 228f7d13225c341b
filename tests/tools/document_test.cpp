// SPDX-License-Identifier: LGPL-2.1-or-later
// The tool's writers: float texts that read back exactly, escaping, XML and JSON shapes.
#include <gtest/gtest.h>

#include <glib.h>
#include <json-glib/json-glib.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "document.h"
#include "json.h"

namespace ws::tool {
namespace {

// Parses independently of the locale, with a point as the decimal sign, then narrows the double to
// the float that a reader of the document would get.
float read_back(const std::string &text)
{
    return static_cast<float>(g_ascii_strtod(text.c_str(), nullptr));
}

// Compares texts, not numbers: NaN is unequal to itself, and a text that is longer than needed
// would still read back correctly. The infinities and NaN use the spellings of XML Schema's float
// type.
TEST(AFloatText, IsShortAndReadsBackExactly)
{
    struct Case {
        float value;
        const char *text;
    } cases[] = {
        {50.0f, "50"},
        {0.0f, "0"},
        {-10.0f, "-10"},
        {33333.0f, "33333"},
        {2147483648.0f, "2147483648"}, // the largest int32 rounds up to this float
        {0.75f, "0.75"},
        {0.6f, "0.6"}, // not exact in binary: 0.600000024 would be the nine-digit text
        {0.3f, "0.3"},
        {1e-7f, "1e-07"},
        {std::numeric_limits<float>::max(), "3.4028235e+38"},
        {std::numeric_limits<float>::infinity(), "INF"},
        {-std::numeric_limits<float>::infinity(), "-INF"},
        {std::numeric_limits<float>::quiet_NaN(), "NaN"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(format_float(c.value), c.text);
    }
}

TEST(AFloatText, ReadsBackExactlyAcrossTheRange)
{
    // Finite floats spread over every exponent, from a fixed seed.
    GRand *rand = g_rand_new_with_seed(20240611);
    // Each draw is used as the bit pattern of a float, so tiny and huge magnitudes come up as
    // often as ordinary ones. Drawing numbers from an interval would hardly reach the small
    // exponents.
    for (int i = 0; i < 200000; i++) {
        guint32 bits = g_rand_int(rand);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        // Patterns with all exponent bits set, about one in 256, are infinities or NaN. They do
        // not read back as numbers here and are covered by the table above.
        if (!std::isfinite(value))
            continue;
        const std::string text = format_float(value);
        ASSERT_EQ(read_back(text), value) << text;
        // A comma would mean that the current locale's decimal sign got into the text.
        ASSERT_EQ(text.find(','), std::string::npos) << text;
    }
    g_rand_free(rand);
}

TEST(Escaping, KeepsMarkupOutOfXmlText)
{
    EXPECT_EQ(xml_escape("a<b&c>\"d'e"), "a&lt;b&amp;c&gt;&quot;d&apos;e");
    // Written as character references because a parser turns a literal carriage return into a
    // newline, and literal tabs and newlines inside an attribute into spaces.
    EXPECT_EQ(xml_escape("tab\tline\ncr\r"), "tab&#9;line&#10;cr&#13;");
    // XML 1.0 has no way to write other control characters.
    EXPECT_EQ(xml_escape(std::string("bell\x07", 5)), "bell\xEF\xBF\xBD");
    EXPECT_EQ(xml_escape("Grüße"), "Grüße");
}

TEST(Escaping, KeepsJsonStringsWhole)
{
    // The input is a std::string so that a row can give its length explicitly. The expected text
    // includes the surrounding quotes, which json_string adds itself.
    struct Case {
        std::string text;
        const char *json;
    } cases[] = {
        {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
        {"a\nb\tc", "\"a\\nb\\tc\""},
        {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
        {"Grüße", "\"Grüße\""},
        // A byte string from the camera can hold anything; the document stays UTF-8.
        {"a\xff", "\"a\xEF\xBF\xBD\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(json_string(c.text), c.json);
    }
}

// The tree that both writers are tested on, so their outputs can be compared piece by piece. It
// has nesting, attributes, an element repeated twice, one marked as repeated that occurs once, a
// character that XML must escape, and a number without a JSON form.
Node sample()
{
    Node root = record(NS_TIMG, "Answer");
    // A reference to the child as stored in the root, so what is added to it ends up in the tree.
    // It is filled completely before the root gets its next child.
    Node &inner = root.add(record(NS_TT, "Inner"));
    inner.add(number(NS_TT, "Level", 0.5f));
    inner.add(repeated(word(NS_TT, "Mode", "ON")));
    inner.add(repeated(word(NS_TT, "Mode", "OFF")));
    inner.add(boolean(NS_TT, "Settable", true));
    Node window = record(NS_TT, "Window");
    window.add_attribute(number("", "left", 1.0f));
    window.add_attribute(number("", "right", 2.5f));
    root.add(std::move(window));
    root.add(repeated(word(NS_TT, "Single", "x<y")));
    root.add(number(NS_TT, "Far", std::numeric_limits<float>::infinity()));
    return root;
}

// Both prefixes are declared on the root and nowhere else. Attributes have no prefix, and an
// element with attributes but no content closes itself, as Window does.
TEST(TheXmlWriter, WritesTheTreeWithItsPrefixesBoundOnTheRoot)
{
    EXPECT_EQ(to_xml(sample()),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<timg:Answer xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\" "
              "xmlns:tt=\"http://www.onvif.org/ver10/schema\">\n"
              "  <tt:Inner>\n"
              "    <tt:Level>0.5</tt:Level>\n"
              "    <tt:Mode>ON</tt:Mode>\n"
              "    <tt:Mode>OFF</tt:Mode>\n"
              "    <tt:Settable>true</tt:Settable>\n"
              "  </tt:Inner>\n"
              "  <tt:Window left=\"1\" right=\"2.5\"/>\n"
              "  <tt:Single>x&lt;y</tt:Single>\n"
              "  <tt:Far>INF</tt:Far>\n"
              "</timg:Answer>\n");
}

// Namespaces are dropped, and attributes become ordinary members, so Window turns into an object
// with left and right. The "<" in "x<y" stays as it is, since JSON does not need it escaped.
TEST(TheJsonWriter, WritesTheSameContent)
{
    // Repeated elements are arrays even when they occur once; INF has no JSON number.
    EXPECT_EQ(to_json(sample()), "{\n"
                                 "  \"Answer\": {\n"
                                 "    \"Inner\": {\n"
                                 "      \"Level\": 0.5,\n"
                                 "      \"Mode\": [\"ON\", \"OFF\"],\n"
                                 "      \"Settable\": true\n"
                                 "    },\n"
                                 "    \"Window\": {\n"
                                 "      \"left\": 1,\n"
                                 "      \"right\": 2.5\n"
                                 "    },\n"
                                 "    \"Single\": [\"x<y\"],\n"
                                 "    \"Far\": \"INF\"\n"
                                 "  }\n"
                                 "}\n");
}

// The short style drops the spaces and inner line breaks but still ends the document with one
// newline.
TEST(TheJsonWriter, WritesTheSameContentOnOneLineInTheShortStyle)
{
    EXPECT_EQ(to_json(sample(), JsonStyle::Short),
              "{\"Answer\":{\"Inner\":{\"Level\":0.5,\"Mode\":[\"ON\",\"OFF\"],\"Settable\":true},"
              "\"Window\":{\"left\":1,\"right\":2.5},\"Single\":[\"x<y\"],\"Far\":\"INF\"}}\n");
}

// No content must still give a complete document: an empty object in JSON and a self-closing
// element in XML, with both namespaces declared even though one is unused.
TEST(TheJsonWriter, WritesAnEmptyRecordAsAnEmptyObject)
{
    EXPECT_EQ(to_json(record(NS_TT, "Empty")), "{\n  \"Empty\": {}\n}\n");
    EXPECT_EQ(to_xml(record(NS_TT, "Empty")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<tt:Empty xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\" "
              "xmlns:tt=\"http://www.onvif.org/ver10/schema\"/>\n");
}

// Asks json-glib, a parser that shares no code with the writers, whether a text is valid JSON. The
// -1 makes it read up to the terminating NUL. The reason for a failure is not collected, so
// callers add the text to their message.
bool parses(const std::string &text)
{
    JsonParser *parser = json_parser_new();
    const gboolean ok = json_parser_load_from_data(parser, text.c_str(), -1, nullptr);
    g_object_unref(parser);
    return ok;
}

// The answers of get, set, probe, dump and list: members in the order set, camera words
// that are not UTF-8 (a byte string can hold anything) or hold control characters still
// give a valid document, in either style.
TEST(AJsonValue, KeepsOrderAndStaysValidForAnyBytes)
{
    Json out = Json::object();
    out.set("value", Json::text("a\xff\"b\n\x1f"));
    // The smallest 32-bit integer, which must come out as a plain number with all its digits.
    out.set("count", Json::integer(-2147483648LL));
    out.set("none", Json::null());
    out.set("empty", Json::array());
    // set returns the value as stored in the object, so the pushes below appear in the output
    // although they follow the call.
    Json &list = out.set("list", Json::array());
    list.push(Json::boolean(true));
    list.push(Json::text("x"));
    const std::string pretty = out.dump();
    const std::string short_text = out.dump(JsonStyle::Short);
    // This layout differs from that of to_json: there is a space before each colon, and arrays
    // take one line per element. An empty array stays on one line.
    EXPECT_EQ(pretty, "{\n"
                      "  \"value\" : \"a\xEF\xBF\xBD\\\"b\\n\\u001f\",\n"
                      "  \"count\" : -2147483648,\n"
                      "  \"none\" : null,\n"
                      "  \"empty\" : [],\n"
                      "  \"list\" : [\n"
                      "    true,\n"
                      "    \"x\"\n"
                      "  ]\n"
                      "}\n");
    EXPECT_EQ(short_text, "{\"value\":\"a\xEF\xBF\xBD\\\"b\\n\\u001f\",\"count\":-2147483648,"
                          "\"none\":null,\"empty\":[],\"list\":[true,\"x\"]}\n");
    for (const std::string &text : {pretty, short_text}) {
        EXPECT_TRUE(g_utf8_validate(text.c_str(), -1, nullptr)) << text;
        EXPECT_TRUE(parses(text)) << text;
    }
}

// Every control character in a word, as a camera's byte string may hold it.
TEST(AJsonValue, EscapesEveryControlCharacter)
{
    std::string all;
    // Characters 1 to 31. NUL is left out: the texts are handed to the parser as C strings, which
    // end at the first NUL.
    for (char c = 1; c < 0x20; c++)
        all += c;
    // Three ways for a word to reach a document: the bare string function, a Json value and the
    // tree writer. Each has to escape on its own account.
    for (const std::string &text : {json_string(all), Json::text(all).dump(JsonStyle::Short),
                                    to_json(word(NS_TT, "Mode", all), JsonStyle::Short)}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(parses(text));
        // The cast matters where char is signed: bytes from 0x80 up would be negative there and
        // count as control characters. The newline is exempt because the documents end with one.
        for (char c : text)
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << int(c);
    }
}

} // namespace
} // namespace ws::tool
