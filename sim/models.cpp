// SPDX-License-Identifier: LGPL-2.1-or-later
// Canned cameras: the properties and ranges an image-control and a video-control camera report.
#include "simulator.h"

namespace ws::sim {

// Builds the fixed camera descriptions that the simulator starts from: dictionaries of property
// values and, beside them, dictionaries of the ranges those properties accept. The range helpers
// and the one-value helpers return floating GVariants, which the builder takes over when they are
// added, so the tables can be written inline without any unref. This function closes a whole table
// and passes it through sink() to get an owning pointer. The source functions fill one video
// source each, and the two model functions at the end repeat them per source and set which
// services the camera has.
VariantPtr vardict(std::initializer_list<Entry> entries)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    for (const Entry &entry : entries)
        g_variant_builder_add(&builder, "{sv}", entry.name, entry.value);
    return sink(g_variant_builder_end(&builder));
}

// The shape for a numeric property: range_min_max(0, 100) gives a dictionary with "min" holding
// int32 0 and "max" holding int32 100. The order of the two arguments is not checked.
GVariant *range_min_max(gint32 min, gint32 max)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "min", g_variant_new_int32(min));
    g_variant_builder_add(&builder, "{sv}", "max", g_variant_new_int32(max));
    return g_variant_builder_end(&builder);
}

// The shape for a property with a fixed choice of words: one "valid_values" key holding a string
// array. The array type is stated when the builder is initialised, so an empty list would still
// close as a valid, empty array.
GVariant *range_values(std::initializer_list<const char *> values)
{
    GVariantBuilder words;
    g_variant_builder_init(&words, G_VARIANT_TYPE_STRING_ARRAY);
    for (const char *value : values)
        g_variant_builder_add(&words, "s", value);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    // Ending the inner builder gives a floating array that the outer one takes over, so the inner
    // builder must be complete before this line.
    g_variant_builder_add(&builder, "{sv}", "valid_values", g_variant_builder_end(&words));
    return g_variant_builder_end(&builder);
}

// The counterpart of range_values() for properties whose value is made with ay(). The key is the
// same, but the array holds byte strings, so a reader has to look at the type before it unpacks
// the words.
GVariant *range_bytestrings(std::initializer_list<const char *> values)
{
    GVariantBuilder words;
    g_variant_builder_init(&words, G_VARIANT_TYPE_BYTESTRING_ARRAY);
    // This format copies the bytes together with the terminating NUL, so "off" becomes four bytes,
    // just as ay() stores it.
    for (const char *value : values)
        g_variant_builder_add(&words, "^ay", value);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "valid_values", g_variant_builder_end(&words));
    return g_variant_builder_end(&builder);
}

namespace {

// Returns a floating reference, meant to be handed straight to a table entry; the same holds for
// s() and ay().
GVariant *i(gint32 v)
{
    return g_variant_new_int32(v);
}

GVariant *s(const char *v)
{
    return g_variant_new_string(v);
}

// The daemons send some modes as byte strings with their terminating NUL.
GVariant *ay(const char *v)
{
    // The result has type "ay" rather than "s": "off" is stored as four bytes, the last one zero.
    return g_variant_new_bytestring(v);
}

VideoSource imagecontrol_source(bool daynight_in_optics)
{
    // The two legacy tables name the same properties, and so do the two stream tables. A property
    // added to one needs its partner in the other, with a starting value that lies inside the
    // range: StabilizerMargin starts at 20 within 0 to 200.
    VideoSource source;
    source.legacy_props = vardict({
        {"Brightness", i(50)},
        {"ColorLevel", i(50)},
        {"Contrast", i(50)},
        {"Exposure", s("auto")},
        {"ExposurePriorityNormal", i(50)},
        {"ExposureWindow", s("auto")},
        {"MinExposureTime", i(100)},
        {"MaxExposureTime", i(33333)},
        {"MinGain", i(0)},
        {"MaxGain", i(100)},
        {"ManualShutter", i(8000)},
        {"ManualShutterControl", s("off")},
        {"DayNightEnabled", s("auto")}, // the legacy words: yes, no, auto
        {"Sharpness", i(50)},
        {"WhiteBalance", s("auto")},
        {"WDR", s("off")},
        {"Stabilizer", s("off")},
        {"StabilizerMargin", i(20)},
        {"Defog", ay("off")},
        {"DefogEffect", i(50)},
        {"LocalContrast", i(50)},
        {"LocalContrast.ON", s("on")},
        {"CustomExposureWindow_C0_Left", i(10)},
        {"CustomExposureWindow_C0_Right", i(90)},
        {"CustomExposureWindow_C0_Top", i(20)},
        {"CustomExposureWindow_C0_Bottom", i(80)},
        {"CustomExposureWindow_C0_WindowType", s("include")},
        {"SceneProfile", s("forensic")},
        {"Rotation", i(0)}, // reported, but no ONVIF setting maps to it
    });
    // Defog is the one property here whose words are byte strings, matching the ay() value above;
    // the other word lists are plain strings.
    source.legacy_ranges = vardict({
        {"Brightness", range_min_max(0, 100)},
        {"ColorLevel", range_min_max(0, 100)},
        {"Contrast", range_min_max(0, 100)},
        {"Exposure", range_values({"auto", "hold"})},
        {"ExposurePriorityNormal", range_min_max(0, 100)},
        {"ExposureWindow", range_values({"auto", "center", "custom"})},
        {"MinExposureTime", range_min_max(100, 33333)},
        {"MaxExposureTime", range_min_max(100, 33333)},
        {"MinGain", range_min_max(0, 100)},
        {"MaxGain", range_min_max(0, 100)},
        {"ManualShutter", range_min_max(100, 33333)},
        {"ManualShutterControl", range_values({"on", "off"})},
        {"DayNightEnabled", range_values({"yes", "no", "auto"})},
        {"Sharpness", range_min_max(0, 100)},
        {"WhiteBalance", range_values({"auto", "manual", "auto_outdoor"})},
        {"WDR", range_values({"on", "off"})},
        {"Stabilizer", range_values({"on", "off"})},
        {"StabilizerMargin", range_min_max(0, 200)},
        {"Defog", range_bytestrings({"off", "on", "auto"})},
        {"DefogEffect", range_min_max(0, 100)},
        {"LocalContrast", range_min_max(0, 100)},
        {"LocalContrast.ON", range_values({"on", "off"})},
        {"CustomExposureWindow_C0_Left", range_min_max(0, 100)},
        {"CustomExposureWindow_C0_Right", range_min_max(0, 100)},
        {"CustomExposureWindow_C0_Top", range_min_max(0, 100)},
        {"CustomExposureWindow_C0_Bottom", range_min_max(0, 100)},
        {"CustomExposureWindow_C0_WindowType", range_values({"include", "exclude"})},
        {"SceneProfile", range_values({"forensic", "vivid", "traffic"})},
        {"Rotation", range_values({"0", "90", "180", "270"})},
    });
    source.stream_props = vardict({
        {"FrameRate", i(30)},
        {"Mirror", s("off")},
    });
    source.stream_ranges = vardict({
        {"FrameRate", range_min_max(1, 30)},
        {"Mirror", range_values({"on", "off"})},
    });
    // Copied from the caller so that the source and the optics unit made for it in
    // imagecontrol_model() agree on where day/night is handled.
    source.ir_cut_param_in_opticsd = daynight_in_optics;
    return source;
}

VideoSource videocontrol_source()
{
    // Only the two legacy tables are filled; the stream tables and ir_cut_param_in_opticsd keep
    // what VideoSource starts with.
    VideoSource source;
    source.legacy_props = vardict({
        {"Brightness", i(50)},
        {"ColorLevel", i(50)},
        {"Contrast", i(50)},
        {"Exposure", s("auto")},
        {"MaxExposureTime", i(33333)},
        {"MaxGain", i(100)},
        {"ExposureValue", i(8000)},
        {"DayNightEnabled", s("auto")},
        {"Sharpness", i(50)},
        {"WhiteBalance", s("auto")},
        {"WDR", ay("off")},
        {"Stabilizer", s("off")},
        {"StabilizerMargin", i(20)},
        {"Defog", s("off")},
        {"DefogEffect", i(50)},
        {"SceneProfile", s("forensic")},
        {"NoiseReduction", s("on")},
        {"NoiseReductionTuning", i(60)},
    });
    // Names the same properties as the table above. Here WDR has the byte strings and Defog the
    // plain ones, the reverse of the image-control camera, so both cameras together exercise
    // either type for each.
    source.legacy_ranges = vardict({
        {"Brightness", range_min_max(0, 100)},
        {"ColorLevel", range_min_max(0, 100)},
        {"Contrast", range_min_max(0, 100)},
        {"Exposure", range_values({"auto", "hold"})},
        {"MaxExposureTime", range_min_max(100, 33333)},
        {"MaxGain", range_min_max(0, 100)},
        {"ExposureValue", range_min_max(100, 33333)},
        {"DayNightEnabled", range_values({"yes", "no", "auto"})},
        {"Sharpness", range_min_max(0, 100)},
        {"WhiteBalance", range_values({"auto", "manual"})},
        {"WDR", range_bytestrings({"on", "off"})},
        {"Stabilizer", range_values({"on", "off"})},
        {"StabilizerMargin", range_min_max(0, 200)},
        {"Defog", range_values({"off", "on", "auto"})},
        {"DefogEffect", range_min_max(0, 100)},
        {"SceneProfile", range_values({"forensic", "vivid"})},
        {"NoiseReduction", range_values({"on", "off"})},
        {"NoiseReductionTuning", range_min_max(0, 100)},
    });
    return source;
}

} // namespace

CameraModel imagecontrol_model(int sources, bool daynight_in_optics)
{
    CameraModel model;
    model.image_control = true;
    model.video_control = false;
    model.optics = true;
    // Sources and optics units are added in step, so index n means the same channel in both lists:
    // a call with 2 and true gives two sources and two units, each unit in mode "auto". Every pass
    // builds its dictionaries anew. A count of zero or less leaves both lists without additions
    // while the service flags stay set.
    for (int n = 0; n < sources; n++) {
        model.sources.push_back(imagecontrol_source(daynight_in_optics));
        model.optics_units.push_back(OpticsUnit{daynight_in_optics, "auto"});
    }
    return model;
}

CameraModel videocontrol_model(int sources)
{
    CameraModel model;
    model.image_control = false;
    model.video_control = true;
    // With no optics service, the loop below adds sources only and leaves optics_units alone.
    model.optics = false;
    for (int n = 0; n < sources; n++)
        model.sources.push_back(videocontrol_source());
    return model;
}

} // namespace ws::sim
