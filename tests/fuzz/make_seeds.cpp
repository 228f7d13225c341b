// SPDX-License-Identifier: LGPL-2.1-or-later
// Writes the fuzzer's seed inputs (tests/fuzz/corpus/) from dictionaries in GVariant text
// form; run once by `tests/fuzz/run --make-seeds`, the output is checked in.
#include <cstdio>
#include <string>
#include <vector>

#include <glib.h>

namespace {

// Turns groups of up to four a{sv} dictionaries into binary files, one file per group. Main parses
// the texts of a seed until the first null, and write_seed joins the serialized dictionaries
// through put_segment. Position alone tells the dictionaries apart, so their order is fixed; a
// 16-bit length goes before each except the fourth, which runs to the end of the file. One more
// seed is assembled in code by unterminated_bytestring_dict and goes through the same write_seed.
struct Seed {
    const char *file;
    // legacy_props, legacy_ranges, stream_props, stream_ranges; NULL ends the input
    // early, leaving that dictionary and the ones after it absent.
    const char *dicts[4];
};

// A camera as the daemons describe it, then the shapes a broken daemon sends.
const Seed seeds[] = {
    {"camera",
     {"{'Brightness': <50>, 'ColorLevel': <40>, 'Contrast': <60>, 'Exposure': <'hold'>,"
      " 'ExposurePriorityNormal': <50>, 'MinExposureTime': <100>, 'MaxExposureTime': <33333>,"
      " 'MinGain': <0>, 'MaxGain': <100>, 'ManualShutter': <2000>,"
      " 'DayNightEnabled': <b'auto'>, 'Sharpness': <50>, 'WhiteBalance': <'auto_outdoor'>,"
      " 'WDR': <'on'>, 'Stabilizer': <'off'>, 'StabilizerMargin': <20>, 'Defog': <'auto'>,"
      " 'DefogEffect': <30>, 'LocalContrast': <75>,"
      " 'CustomExposureWindow_C0_WindowType': <'include'>,"
      " 'CustomExposureWindow_C0_Left': <10>, 'CustomExposureWindow_C0_Right': <90>,"
      " 'CustomExposureWindow_C0_Top': <5>, 'CustomExposureWindow_C0_Bottom': <95>,"
      " 'SceneProfile': <'indoor'>}",
      "{'Brightness': <{'min': <0>, 'max': <100>}>,"
      " 'Exposure': <{'valid_values': <['auto', 'hold']>}>,"
      " 'ExposurePriorityNormal': <{'min': <0>, 'max': <100>}>,"
      " 'DayNightEnabled': <{'valid_values': <['yes', 'no', 'auto']>}>,"
      " 'WhiteBalance': <{'valid_values': <[b'auto', b'manual']>}>,"
      " 'Defog': <{'valid_values': <['off', 'on', 'auto']>}>,"
      " 'Stabilizer': <{'valid_values': <['off', 'on']>}>}",
      "{'NoiseReductionTuning': <60>, 'IrCutParamInOpticsd': <false>}",
      "{'NoiseReductionTuning': <{'min': <0>, 'max': <100>}>}"}},
    {"wrong-types",
     {"{'Brightness': <'bright'>, 'Exposure': <7>, 'ExposurePriorityNormal': <'50'>,"
      " 'DayNightEnabled': <@o '/auto'>, 'LocalContrast': <true>, 'Defog': <[byte 0x6f, 0x6e]>,"
      " 'StabilizerMargin': <int64 20>, 'MaxGain': <uint32 4000000000>,"
      " 'CustomExposureWindow_C0_WindowType': <['include']>}",
      "{'Brightness': <{'min': <'0'>, 'max': <100.0>}>,"
      " 'Exposure': <{'valid_values': <[1, 2]>}>,"
      " 'DayNightEnabled': <{'valid_values': <[<'auto'>, <b'yes'>]>}>,"
      " 'WhiteBalance': <{'valid_values': <[['auto'], ['manual']]>}>,"
      " 'ExposurePriorityNormal': <{'min': <int64 0>, 'max': <100>}>,"
      " 'Defog': <{'valid_values': <'auto'>}>,"
      " 'Sharpness': <'not a dictionary'>}",
      "{'NoiseReductionTuning': <'sixty'>}", "{'NoiseReductionTuning': <[0, 100]>}"}},
    {"repeated-keys",
     {"{'Exposure': <'hold'>, 'Exposure': <'auto'>, 'ManualShutter': <1>, 'ManualShutter': <'x'>}",
      "{'ExposurePriorityNormal': <{'min': <-2147483648>, 'max': <2147483647>}>,"
      " 'ExposurePriorityNormal': <{'min': <1>, 'max': <0>}>,"
      " 'Defog': <{'valid_values': <['auto', 'auto', 'auto', 'off', 'on']>,"
      "            'valid_values': <@as []>}>}",
      nullptr, nullptr}},
    // Range dictionaries whose values are not boxed: a typed lookup in one is a misuse
    // GLib reports.
    {"string-dictionary-ranges",
     {"{'ExposurePriorityNormal': <50>, 'Exposure': <'auto'>}",
      "{'ExposurePriorityNormal': <{'min': '0', 'max': '100'}>,"
      " 'Exposure': <{'valid_values': 'auto'}>}",
      nullptr, nullptr}},
    {"empty", {"@a{sv} {}", "@a{sv} {}", "@a{sv} {}", "@a{sv} {}"}},
    {"legacy-only", {"{'DayNightEnabled': <'yes'>, 'Contrast': <-5>}", nullptr, nullptr, nullptr}},
};

// A byte string without its terminating NUL, which GVariant's text form cannot spell.
GVariant *unterminated_bytestring_dict()
{
    // A character list instead of a string literal, since a literal would add the very NUL this
    // value has to lack.
    static const guchar auto_bytes[] = {'a', 'u', 't', 'o'};
    GVariant *bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, auto_bytes, sizeof auto_bytes, 1);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    // The new array is floating: the first entry takes that reference over and the second adds its
    // own, so both share one value and nothing is left to release here.
    g_variant_builder_add(&b, "{sv}", "Exposure", bytes);
    g_variant_builder_add(&b, "{sv}", "Defog", bytes);
    // Sinking the floating result makes the caller the owner, who must unref it once.
    return g_variant_ref_sink(g_variant_builder_end(&b));
}

// Appends the serialized dictionary, preceded by its length unless it is the last. The length is
// two bytes, low byte first, so 300 is written as 44, 1 and a dictionary must stay within 65535
// bytes. An empty dictionary has no data at all: the "empty" seed is three zero lengths, six bytes
// in total.
void put_segment(std::string &out, GVariant *dict, bool last)
{
    const gsize n = g_variant_get_size(dict);
    if (!last) {
        out.push_back(char(n & 0xff));
        out.push_back(char(n >> 8 & 0xff));
    }
    out.append(static_cast<const char *>(g_variant_get_data(dict)), n);
}

// Writes one seed file from at most four dictionaries, given in slot order. It borrows them, so
// the caller keeps its references. On failure it prints the reason and returns false.
bool write_seed(const std::string &dir, const char *file, const std::vector<GVariant *> &dicts)
{
    std::string out;
    // "Last" means the fourth slot, not the end of this list. A seed with two dictionaries
    // therefore has a length before both, and the input simply stops where the third length would
    // begin.
    for (size_t i = 0; i < dicts.size(); i++)
        put_segment(out, dicts[i], i + 1 == 4);
    const std::string path = dir + "/" + file;
    GError *error = nullptr;
    // Zero bytes are common in serialized data, so the size is given instead of letting GLib look
    // for a terminator.
    if (!g_file_set_contents(path.c_str(), out.data(), gssize(out.size()), &error)) {
        std::fprintf(stderr, "make_seeds: %s\n", error->message);
        g_error_free(error);
        return false;
    }
    return true;
}

} // namespace

// Returns 2 for wrong usage and 1 at the first text that does not parse or file that cannot be
// written. Seeds written earlier remain.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    for (const Seed &seed : seeds) {
        std::vector<GVariant *> dicts;
        // Stops at the first null, so a dictionary listed after one would be ignored:
        // "legacy-only" yields a single dictionary.
        for (const char *text : seed.dicts) {
            if (!text)
                break;
            GError *error = nullptr;
            // Giving the expected type makes any text that is not an a{sv} an error, and it is
            // also what lets the values be read without type guessing.
            GVariant *v = g_variant_parse(G_VARIANT_TYPE_VARDICT, text, nullptr, nullptr, &error);
            if (!v) {
                std::fprintf(stderr, "make_seeds: %s: %s\n", seed.file, error->message);
                return 1;
            }
            dicts.push_back(g_variant_ref_sink(v));
        }
        if (!write_seed(dir, seed.file, dicts))
            return 1;
        for (GVariant *v : dicts)
            g_variant_unref(v);
    }
    GVariant *unterminated = unterminated_bytestring_dict();
    // The same dictionary fills the first two slots, so the byte strings appear both as property
    // values and where range dictionaries belong.
    bool ok = write_seed(dir, "unterminated-bytestring", {unterminated, unterminated});
    g_variant_unref(unterminated);
    return ok ? 0 : 1;
}
