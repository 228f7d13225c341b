// SPDX-License-Identifier: LGPL-2.1-or-later
// The two mapping tables, the process-wide mapping filled from one of them, and the
// load-time and unload-time hooks that create and destroy it.
#include "mapping/property_map.h"

#include "bus/service.h"
#include "holders.h"
#include "precondition.h"

namespace ws::mapping {

namespace {

// Keeps one process-wide hash table that leads from a property id to the row naming that property
// on the control service found on the bus. The table is created empty at load. The first request
// that finds a service fills it from one of two constant arrays, and later requests return it
// unchanged. With no service present it stays empty, so the next request probes the bus again.
// Callers receive the shared table itself, not a copy, and must not release it.
constexpr TimgMappingEntry timg_imagecontrol_mapping[] = {
    {"Brightness", TIMG_BRIGHTNESS, TIMG_KIND_LEGACY},
    {"ColorLevel", TIMG_COLOR_SATURATION, TIMG_KIND_LEGACY},
    {"Contrast", TIMG_CONTRAST, TIMG_KIND_LEGACY},
    {"Exposure", TIMG_EXPOSURE_MODE, TIMG_KIND_LEGACY},
    {"ExposurePriorityNormal", TIMG_EXPOSURE_PRIORITY, TIMG_KIND_LEGACY},
    {"ExposureWindow", TIMG_EXPOSURE_WINDOW, TIMG_KIND_LEGACY},
    {"MinExposureTime", TIMG_MIN_EXPOSURE_TIME, TIMG_KIND_LEGACY},
    {"MaxExposureTime", TIMG_MAX_EXPOSURE_TIME, TIMG_KIND_LEGACY},
    {"MinGain", TIMG_MIN_GAIN, TIMG_KIND_LEGACY},
    {"MaxGain", TIMG_MAX_GAIN, TIMG_KIND_LEGACY},
    {"ManualShutter", TIMG_EXPOSURE_TIME, TIMG_KIND_LEGACY},
    {"ManualShutterControl", TIMG_MANUAL_SHUTTER_CONTROL, TIMG_KIND_LEGACY},
    {"DayNightEnabled", TIMG_IR_CUT_FILTER, TIMG_KIND_LEGACY},
    {"Sharpness", TIMG_SHARPNESS, TIMG_KIND_LEGACY},
    {"WhiteBalance", TIMG_WHITE_BALANCE_MODE, TIMG_KIND_LEGACY},
    {"WDR", TIMG_WIDE_DYNAMIC_RANGE_MODE, TIMG_KIND_LEGACY},
    {"Stabilizer", TIMG_IMAGE_STABILIZATION_MODE, TIMG_KIND_LEGACY},
    {"StabilizerMargin", TIMG_IMAGE_STABILIZATION_LEVEL, TIMG_KIND_LEGACY},
    {"Defog", TIMG_DEFOGGING_MODE, TIMG_KIND_LEGACY},
    {"DefogEffect", TIMG_DEFOGGING_LEVEL, TIMG_KIND_LEGACY},
    {"LocalContrast", TIMG_TONE_COMPENSATION, TIMG_KIND_LEGACY},
    {"LocalContrast.ON", TIMG_LOCAL_CONTRAST_ON, TIMG_KIND_LEGACY},
    {"CustomExposureWindow_C0_Left", TIMG_EXPOSURE_WINDOW_LEFT, TIMG_KIND_LEGACY},
    {"CustomExposureWindow_C0_Right", TIMG_EXPOSURE_WINDOW_RIGHT, TIMG_KIND_LEGACY},
    {"CustomExposureWindow_C0_Top", TIMG_EXPOSURE_WINDOW_TOP, TIMG_KIND_LEGACY},
    {"CustomExposureWindow_C0_Bottom", TIMG_EXPOSURE_WINDOW_BOTTOM, TIMG_KIND_LEGACY},
    {"CustomExposureWindow_C0_WindowType", TIMG_EXPOSURE_WINDOW_TYPE, TIMG_KIND_LEGACY},
    {"SceneProfile", TIMG_SCENE_PROFILE, TIMG_KIND_LEGACY},
};

// Used only when the image-control service is not supported. The same id can have another name
// here: TIMG_EXPOSURE_TIME is ExposureValue, not ManualShutter. An id without a row, such as
// TIMG_MIN_GAIN, is absent from the filled table, so looking it up yields null.
constexpr TimgMappingEntry timg_videocontrol_mapping[] = {
    {"Brightness", TIMG_BRIGHTNESS, TIMG_KIND_LEGACY},
    {"ColorLevel", TIMG_COLOR_SATURATION, TIMG_KIND_LEGACY},
    {"Contrast", TIMG_CONTRAST, TIMG_KIND_LEGACY},
    {"Exposure", TIMG_EXPOSURE_MODE, TIMG_KIND_LEGACY},
    {"MaxExposureTime", TIMG_MAX_EXPOSURE_TIME, TIMG_KIND_LEGACY},
    {"MaxGain", TIMG_MAX_GAIN, TIMG_KIND_LEGACY},
    {"ExposureValue", TIMG_EXPOSURE_TIME, TIMG_KIND_LEGACY},
    {"DayNightEnabled", TIMG_IR_CUT_FILTER, TIMG_KIND_LEGACY},
    {"Sharpness", TIMG_SHARPNESS, TIMG_KIND_LEGACY},
    {"WhiteBalance", TIMG_WHITE_BALANCE_MODE, TIMG_KIND_LEGACY},
    {"WDR", TIMG_WIDE_DYNAMIC_RANGE_MODE, TIMG_KIND_LEGACY},
    {"Stabilizer", TIMG_IMAGE_STABILIZATION_MODE, TIMG_KIND_LEGACY},
    {"StabilizerMargin", TIMG_IMAGE_STABILIZATION_LEVEL, TIMG_KIND_LEGACY},
    {"Defog", TIMG_DEFOGGING_MODE, TIMG_KIND_LEGACY},
    {"DefogEffect", TIMG_DEFOGGING_LEVEL, TIMG_KIND_LEGACY},
    {"SceneProfile", TIMG_SCENE_PROFILE, TIMG_KIND_LEGACY},
    {"NoiseReduction", TIMG_NOISE_REDUCTION_MODE, TIMG_KIND_LEGACY},
    {"NoiseReductionTuning", TIMG_NOISE_REDUCTION_LEVEL, TIMG_KIND_LEGACY},
};

static_assert(G_N_ELEMENTS(timg_imagecontrol_mapping) == 28);
static_assert(G_N_ELEMENTS(timg_videocontrol_mapping) == 18);

GHashTable *timg_mapping_table = nullptr;
GMutex timg_mapping_lock;

template <size_t N>
void fill(const TimgMappingEntry (&rows)[N])
{
    // The table stores the address of each row, not a copy, which works because the arrays have
    // static storage. The cast only satisfies GLib's gpointer parameter; lookup_row hands rows
    // back as const.
    for (const TimgMappingEntry &row : rows)
        g_hash_table_insert(timg_mapping_table, id_key(row.timg_id),
                            const_cast<TimgMappingEntry *>(&row));
}

} // namespace

void init_map()
{
    // A second call keeps the table that is there: replacing it would leak the old one
    // and pull it from under a reader.
    MutexLock lock(&timg_mapping_lock);
    // Ids are packed into the key pointers, hence direct hashing and equality. No destroy
    // functions are given, since neither keys nor rows are heap memory.
    if (!timg_mapping_table)
        timg_mapping_table = g_hash_table_new(g_direct_hash, g_direct_equal);
}

void finalize_map()
{
    if (timg_mapping_table) {
        g_hash_table_unref(timg_mapping_table);
        // The null makes a repeated call do nothing and lets init_map create a new table.
        timg_mapping_table = nullptr;
    }
}

// Fills the table under the lock, so that no caller sees a partly filled table.
bool fill_map(GHashTable **map)
{
    // A missing table is reported before *map is written, so the caller's pointer keeps its old
    // value.
    WS_RETURN_VAL_IF_FAIL("quvo_onvif_get_map", timg_mapping_table != NULL, false);
    if (!map)
        return false;
    MutexLock lock(&timg_mapping_lock);
    // A filled table is returned without asking the bus, so the first service found stays the
    // choice until the table is destroyed.
    if (g_hash_table_size(timg_mapping_table) != 0) {
        *map = timg_mapping_table;
    } else if (bus::imagecontrol_supported()) {
        fill(timg_imagecontrol_mapping);
        *map = timg_mapping_table;
    } else if (bus::videocontrol_supported()) {
        fill(timg_videocontrol_mapping);
        *map = timg_mapping_table;
    } else {
        *map = nullptr;
    }
    return true;
}

GHashTable *get_map()
{
    // Stays null if fill_map returns early, so null covers both a missing table and no service.
    GHashTable *map = nullptr;
    fill_map(&map);
    return map;
}

namespace {

// The load-time and unload-time hooks sit beside the table they create: every function
// that reads the mapping pulls this object into a static link, and with it the hooks.
__attribute__((constructor)) void ws_imaging_load()
{
    init_map();
}

__attribute__((destructor)) void ws_imaging_unload()
{
    finalize_map();
}

} // namespace

} // namespace ws::mapping

extern "C" {

void quvo_onvif_init_map(void)
{
    ws::mapping::init_map();
}

void quvo_onvif_finialize_map(void)
{
    ws::mapping::finalize_map();
}

void quvo_onvif_get_map(GHashTable **map)
{
    // The bool result is dropped here, so a C caller should set its pointer to null beforehand to
    // recognise a missing table.
    ws::guard_void([&] { ws::mapping::fill_map(map); });
}

} // extern "C"
