// SPDX-License-Identifier: LGPL-2.1-or-later
// Writes the bus fuzzer's seed inputs (tests/fuzz/corpus-bus/) from scripts and values in
// GVariant text form; run by `tests/fuzz/run --target bus --make-seeds`, the output is
// checked in. The input format is fuzz_bus.cpp's.
#include <cstdio>
#include <string>
#include <vector>

#include <glib.h>

namespace {

// Indexes into fuzz_bus.cpp's tables.
enum Member { ANY_MEMBER, GET_ALL, GET, GET_RANGES, SET_PROPERTIES, GET_MODE, SET_MODE };
// Encode writes an enumerator as its numeric value, so the order here is part of the file format:
// a name inserted in the middle shifts the bytes of the seeds that use the later ones. The same
// holds for the other tables, where 0 stands for "any".
enum Service { ANY_SERVICE, IMAGE_CONTROL, VIDEO_CONTROL, OPTICS };
// Zero is again the wildcard, so IC0 is written as 1 and OPTICS1 as 6.
enum Path { ANY_PATH, IC0, IC1, VC1, VC2, OPTICS0, OPTICS1 };
enum Interface { ANY_INTERFACE, LEGACY, STREAM, DAYNIGHT };
// Has no wildcard and starts at 0 for FAILED. The value shares a byte with the count and the
// failure flag and gets three bits there, so the eight names up to TIMED_OUT (7) fill the field; a
// ninth would run into the flag.
enum Error {
    FAILED,
    UNKNOWN_OBJECT,
    UNKNOWN_INTERFACE,
    UNKNOWN_PROPERTY,
    INVALID_ARGS,
    SERVICE_UNKNOWN,
    NO_REPLY,
    TIMED_OUT
};

// The camera byte: the video source, then the day/night setup.
constexpr unsigned SOURCE_1 = 0, SOURCE_2 = 1, SOURCE_0 = 2, SOURCE_MAX = 3;
// Single bits just above the two-bit source number, so they combine freely with any SOURCE_ value
// and with each other.
constexpr unsigned IN_OPTICS = 4, CONTROLLABLE = 8;
// A two-bit field, not flags: the values are 16, 32 and 48, and MODE_ON | MODE_OFF would read as
// MODE_DUSK. Use at most one; leaving them all out gives field value 0.
constexpr unsigned MODE_ON = 1 << 4, MODE_OFF = 2 << 4, MODE_DUSK = 3 << 4;
constexpr unsigned DAYNIGHT_IN_OPTICS = IN_OPTICS | CONTROLLABLE;
// The commit's mapping brings a stream row (id 40) and a row of neither kind (id 39).
constexpr unsigned OWN_MAPPING = 64;
// The skip byte.
constexpr unsigned SKIP_SETTINGS = 1, SKIP_OPTIONS = 2;
// Comes to 1 | 2 | 8 = 11; the bit of value 4 stays clear.
constexpr unsigned COMMIT_ONLY = SKIP_SETTINGS | SKIP_OPTIONS | 8;

// One scripted reply: the first four fields select the calls it applies to, the rest say how they
// are answered. The count has four bits in the file, so it must stay within 0 to 15. A body is
// required when fail is false, because encode then parses it.
struct Script {
    Member member;
    Service service;
    Path path;
    Interface interface;
    unsigned count; // 0: every matching call
    bool fail;
    Error error;
    const char *body; // the reply, in text form, when not failing
};

// A staged setting. The id is stored plus 2 in one byte, so -2 to 253 can be represented.
struct Stage {
    int id;
    const char *value; // in text form
};

// One output file: its name, which also labels parse errors, and the content in the order encode
// writes it. The scripts, the stages and the length of a name each get a single count byte, so
// none may exceed 255.
struct Seed {
    const char *file;
    unsigned camera;
    unsigned skip;
    std::vector<Script> scripts;
    std::vector<Stage> staged;
    const char *names[3]; // bus name, video source token, property name
};

// Builds a script that replies with a value. FAILED merely fills the error field, which encode
// ignores while fail is false.
Script answer(Member m, Service s, Path p, Interface i, unsigned count, const char *body)
{
    return {m, s, p, i, count, false, FAILED, body};
}

// Builds a script that replies with an error. The null body is never parsed, since encode skips
// the value when fail is true.
Script fail(Member m, Service s, Path p, Interface i, unsigned count, Error error)
{
    return {m, s, p, i, count, true, error, nullptr};
}

// Values are parsed without an expected type, so the text must settle it: 60 is an int32, b'on' a
// byte string, and an empty dictionary needs its @a{sv} prefix. In a reply body the comma in
// "({...},)" makes a one-element tuple, as a method reply is a tuple. Flags add up to the camera
// byte: SOURCE_1 | DAYNIGHT_IN_OPTICS | MODE_ON is 0 + 12 + 16 = 28.
const Seed seeds[] = {
    // A camera as the services describe it: every step, nothing scripted.
    {"camera",
     SOURCE_1,
     0,
     {},
     {{1, "60"}, {4, "'hold'"}, {19, "'no'"}, {25, "b'on'"}, {31, "75"}},
     {"com.quvo.ImageControl", "0", "Stabilizer"}},
    {"daynight-in-optics",
     SOURCE_1 | DAYNIGHT_IN_OPTICS | MODE_ON,
     0,
     {},
     {{19, "'off'"}, {1, "40"}, {19, "'auto'"}},
     {"com.quvo.Optics2", "1", "SceneProfile"}},
    {"daynight-only",
     SOURCE_2 | DAYNIGHT_IN_OPTICS | MODE_DUSK,
     0,
     {},
     {{19, "'on'"}},
     {"com.quvo.VideoControl", "2", "DayNightEnabled"}},
    // Day/night said to live in the optics service while the optics service disagrees.
    {"optics-not-controllable",
     SOURCE_1 | IN_OPTICS | MODE_OFF,
     0,
     {},
     {{19, "'yes'"}, {3, "10"}},
     {"org.freedesktop.DBus", "-1", "Rotation"}},
    {"exotic-sources",
     SOURCE_0 | DAYNIGHT_IN_OPTICS,
     0,
     {},
     {{1, "1"}, {19, "'on'"}},
     {"", "2147483647", ""}},
    {"source-beyond-camera", SOURCE_MAX, 0, {}, {{1, "1"}}, {"com.quvo.imagecontrol", "x", "x"}},
    // Fetches that fail a few times and then succeed, and ones that never do.
    {"retries",
     SOURCE_1 | DAYNIGHT_IN_OPTICS | OWN_MAPPING,
     0,
     {fail(GET_ALL, ANY_SERVICE, ANY_PATH, LEGACY, 3, FAILED),
      fail(GET_ALL, ANY_SERVICE, ANY_PATH, STREAM, 9, NO_REPLY),
      fail(GET_RANGES, ANY_SERVICE, ANY_PATH, LEGACY, 2, TIMED_OUT),
      fail(SET_PROPERTIES, ANY_SERVICE, ANY_PATH, STREAM, 4, FAILED)},
     {{1, "50"}, {40, "60"}, {40, "70"}, {39, "'on'"}},
     {"com.quvo.ImageControl", "0", "Stabilizer"}},
    // The tenth attempt succeeds; the single ranges call after it asks once more.
    {"ranges-tenth-attempt",
     SOURCE_1,
     SKIP_SETTINGS,
     {fail(GET_RANGES, ANY_SERVICE, ANY_PATH, LEGACY, 9, NO_REPLY),
      fail(GET_ALL, ANY_SERVICE, ANY_PATH, ANY_INTERFACE, 9, FAILED)},
     {},
     {"", "", ""}},
    {"every-call-fails",
     SOURCE_1,
     0,
     {fail(ANY_MEMBER, ANY_SERVICE, ANY_PATH, ANY_INTERFACE, 0, SERVICE_UNKNOWN)},
     {{1, "50"}, {19, "'auto'"}},
     {"com.quvo.ImageControl", "0", "Stabilizer"}},
    {"ranges-never-come",
     SOURCE_1,
     SKIP_SETTINGS,
     {fail(GET_RANGES, ANY_SERVICE, ANY_PATH, ANY_INTERFACE, 0, UNKNOWN_INTERFACE)},
     {},
     {"", "", ""}},
    // The day/night question answered with errors of both kinds, around a commit.
    {"daynight-question-errors",
     SOURCE_1 | DAYNIGHT_IN_OPTICS,
     COMMIT_ONLY,
     {fail(GET, IMAGE_CONTROL, IC0, STREAM, 1, TIMED_OUT),
      fail(GET, OPTICS, OPTICS0, DAYNIGHT, 1, UNKNOWN_PROPERTY),
      fail(SET_MODE, OPTICS, ANY_PATH, ANY_INTERFACE, 0, INVALID_ARGS)},
     {{19, "'off'"}, {19, "'on'"}, {1, "10"}},
     {"", "", ""}},
    {"stream-batch-refused",
     SOURCE_1 | OWN_MAPPING,
     COMMIT_ONLY,
     {fail(SET_PROPERTIES, ANY_SERVICE, ANY_PATH, STREAM, 0, FAILED)},
     {{40, "60"}, {19, "'auto'"}},
     {"", "", ""}},
    {"commit-refused",
     SOURCE_1,
     COMMIT_ONLY,
     {fail(SET_PROPERTIES, ANY_SERVICE, ANY_PATH, LEGACY, 1, INVALID_ARGS)},
     {{1, "10"}, {2, "20"}, {40, "30"}, {0, "5"}, {41, "'x'"}},
     {"", "", ""}},
    // Replies of the wrong shape for every method the library calls.
    {"wrong-shapes",
     SOURCE_1 | DAYNIGHT_IN_OPTICS,
     0,
     {answer(GET_ALL, ANY_SERVICE, ANY_PATH, LEGACY, 1, "('Brightness', <50>)"),
      answer(GET_ALL, ANY_SERVICE, ANY_PATH, STREAM, 1, "@(a{ss}) ({'FrameRate': '30'},)"),
      answer(GET, IMAGE_CONTROL, ANY_PATH, STREAM, 1, "(<'true'>,)"),
      answer(GET, OPTICS, ANY_PATH, DAYNIGHT, 2, "(true,)"),
      answer(GET_MODE, ANY_SERVICE, ANY_PATH, ANY_INTERFACE, 1, "(3,)"),
      answer(GET_RANGES, ANY_SERVICE, ANY_PATH, LEGACY, 1, "()"),
      answer(SET_PROPERTIES, ANY_SERVICE, ANY_PATH, ANY_INTERFACE, 0, "('ignored', 1)")},
     {{1, "50"}, {19, "'on'"}},
     {"com.quvo.ImageControl", "0", "Stabilizer"}},
    // Well-shaped replies with hostile contents.
    {"hostile-values",
     SOURCE_1 | DAYNIGHT_IN_OPTICS,
     0,
     {answer(GET_ALL, ANY_SERVICE, ANY_PATH, LEGACY, 0,
             "({'Brightness': <'bright'>, 'Exposure': <7>, 'DayNightEnabled': <@o '/auto'>,"
             " 'Defog': <[byte 0x6f, 0x6e]>, 'Brightness': <int64 20>, 'LocalContrast': <true>,"
             " 'ExposurePriorityNormal': <<<'50'>>>, 'MaxGain': <uint32 4000000000>},)"),
      answer(GET_ALL, ANY_SERVICE, ANY_PATH, STREAM, 0,
             "({'IrCutParamInOpticsd': <'yes'>, 'FrameRate': <-1>},)"),
      answer(GET_MODE, ANY_SERVICE, ANY_PATH, ANY_INTERFACE, 0, "('AUTO',)"),
      answer(GET_RANGES, ANY_SERVICE, ANY_PATH, LEGACY, 0,
             "({'Brightness': <{'min': <'0'>, 'max': <100.0>}>,"
             " 'Exposure': <{'valid_values': <[1, 2]>}>,"
             " 'DayNightEnabled': <{'valid_values': <['yes', 'no', 'auto', 'auto']>}>,"
             " 'Defog': <{'valid_values': <[<'auto'>, <b'on'>]>}>,"
             " 'ExposurePriorityNormal': <{'min': <2147483647>, 'max': <-2147483648>}>,"
             " 'WhiteBalance': <'not a dictionary'>},)"),
      answer(GET_RANGES, ANY_SERVICE, ANY_PATH, STREAM, 0,
             "({'FrameRate': <{'valid_values': <@aay []>}>},)")},
     {{4, "'auto'"}, {19, "b'off'"}, {19, "<'on'>"}},
     {"com.quvo.Optics2", "+1", "Defog"}},
    // A reply whose dictionary is empty, and one with every name twice.
    {"empty-and-repeated",
     SOURCE_2,
     0,
     {answer(GET_ALL, ANY_SERVICE, IC1, LEGACY, 1, "(@a{sv} {},)"),
      answer(GET_ALL, ANY_SERVICE, VC2, LEGACY, 1, "(@a{sv} {},)"),
      answer(GET_RANGES, ANY_SERVICE, ANY_PATH, ANY_INTERFACE, 0,
             "({'Brightness': <{'min': <0>, 'max': <100>}>,"
             " 'Brightness': <{'min': <1>, 'max': <0>}>},)")},
     {{1, "1"}, {1, "2"}},
     {"", "1", ""}},
};

// Keeps the low eight bits, which lets put_value split a size into two calls. A larger count wraps
// silently (256 is written as 0), so callers must stay within 255.
void put_u8(std::string &out, unsigned byte)
{
    out.push_back(char(byte & 0xff));
}

// Writes a length byte and then the characters without a terminator: "Defog" becomes 5 and five
// characters, and "" becomes a single 0.
void put_text(std::string &out, const char *text)
{
    const std::string s(text);
    put_u8(out, unsigned(s.size()));
    out += s;
}

// Appends a value as type string, 16-bit size and serialized data. "'hold'" gives 1, 's', 5, 0 and
// then the five bytes of "hold" with its NUL. On a parse error it reports the seed and the text
// and appends nothing.
bool put_value(std::string &out, const char *text, const char *seed)
{
    GError *error = nullptr;
    // With no end pointer given, text left over after the value counts as a parse error instead of
    // being dropped.
    GVariant *v = g_variant_parse(nullptr, text, nullptr, nullptr, &error);
    if (!v) {
        std::fprintf(stderr, "make_bus_seeds: %s: %s: %s\n", seed, text, error->message);
        g_error_free(error);
        return false;
    }
    g_variant_ref_sink(v);
    put_text(out, g_variant_get_type_string(v));
    const gsize n = g_variant_get_size(v);
    // Low byte first, whatever the host: a size of 300 is written as 44, 1. Two bytes limit the
    // data to 65535.
    put_u8(out, unsigned(n));
    put_u8(out, unsigned(n >> 8));
    // The data itself is in the byte order of the machine running this, unlike the size before it.
    out.append(static_cast<const char *>(g_variant_get_data(v)), n);
    g_variant_unref(v);
    return true;
}

// Writes the two setup bytes, the counted scripts, the counted stages and the three names, in that
// order with no separators. A text that does not parse stops it with out half filled, so the
// caller must discard out on false.
bool encode(const Seed &seed, std::string &out)
{
    put_u8(out, seed.camera);
    put_u8(out, seed.skip);
    put_u8(out, unsigned(seed.scripts.size()));
    for (const Script &script : seed.scripts) {
        put_u8(out, script.member);
        put_u8(out, script.service);
        put_u8(out, script.path);
        put_u8(out, script.interface);
        // Bit 7 marks a failure, bits 4 to 6 hold the error and bits 0 to 3 the count. NO_REPLY
        // nine times is 128 + (6 << 4) + 9 = 233; an answer is just its count. A count above 15
        // would spill into the error bits.
        put_u8(out, (script.fail ? 128u | unsigned(script.error) << 4 : 0u) | script.count);
        // A failing script ends with the byte above, whose top bit tells whether a value follows.
        if (!script.fail && !put_value(out, script.body, seed.file))
            return false;
    }
    put_u8(out, unsigned(seed.staged.size()));
    for (const Stage &stage : seed.staged) {
        // The offset lets the ids -2 and -1 fit an unsigned byte: 0 is stored as 2 and 40 as 42.
        put_u8(out, unsigned(stage.id + 2));
        if (!put_value(out, stage.value, seed.file))
            return false;
    }
    // The number of names is fixed at three, so no count precedes them; an unused name still has
    // to be written as an empty string.
    for (const char *text : seed.names)
        put_text(out, text);
    return true;
}

} // namespace

// Returns 2 for wrong usage and 1 at the first seed that cannot be encoded or written; files
// written before that stay in place.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    for (const Seed &seed : seeds) {
        std::string out;
        // Encoding finishes before the file is touched, so a bad text never leaves a truncated
        // seed behind.
        if (!encode(seed, out))
            return 1;
        const std::string path = std::string(argv[1]) + "/" + seed.file;
        GError *error = nullptr;
        // The size is passed explicitly because the data contains zero bytes. The directory must
        // already exist, as this call does not create it.
        if (!g_file_set_contents(path.c_str(), out.data(), gssize(out.size()), &error)) {
            std::fprintf(stderr, "make_bus_seeds: %s\n", error->message);
            g_error_free(error);
            return 1;
        }
    }
    return 0;
}
