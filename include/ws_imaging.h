/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* ws-imaging: the ONVIF Imaging service's view of a camera's image-control daemons. */
#ifndef WS_IMAGING_H
#define WS_IMAGING_H

#include <glib.h>
#include <stddef.h>

G_BEGIN_DECLS

/* The caller's SOAP engine context; the library only hands it to the allocators. */
struct soap;

/* ONVIF records of the caller's SOAP engine (tt:FloatRange, tt:ImagingSettings20). */
typedef struct FloatRange FloatRange;
typedef struct ImagingSettings20 ImagingSettings20;

/**
 * TimgProperty:
 *
 * ONVIF imaging property ids, a 32-bit signed integer. 16 and 18 are unassigned.
 */
#ifdef __cplusplus
/* C++ gives the enumeration its C type, so that any 32-bit id a C caller passes is a valid value. */
typedef enum : gint32 {
#else
typedef enum {
#endif
    TIMG_BACKLIGHT_COMPENSATION = 0,
    TIMG_BRIGHTNESS = 1,
    TIMG_COLOR_SATURATION = 2,
    TIMG_CONTRAST = 3,
    TIMG_EXPOSURE_MODE = 4,
    TIMG_EXPOSURE_PRIORITY = 5,
    TIMG_EXPOSURE_WINDOW = 6,
    TIMG_MIN_EXPOSURE_TIME = 7,
    TIMG_MAX_EXPOSURE_TIME = 8,
    TIMG_MIN_GAIN = 9,
    TIMG_MAX_GAIN = 10,
    TIMG_MIN_IRIS = 11,
    TIMG_MAX_IRIS = 12,
    TIMG_EXPOSURE_TIME = 13,
    TIMG_MANUAL_SHUTTER_CONTROL = 14,
    TIMG_GAIN = 15,
    TIMG_IRIS = 17,
    TIMG_IR_CUT_FILTER = 19,
    TIMG_SHARPNESS = 20,
    TIMG_WHITE_BALANCE_MODE = 21,
    TIMG_WIDE_DYNAMIC_RANGE_MODE = 22,
    TIMG_IMAGE_STABILIZATION_MODE = 23,
    TIMG_IMAGE_STABILIZATION_LEVEL = 24,
    TIMG_DEFOGGING_MODE = 25,
    TIMG_DEFOGGING_LEVEL = 26,
    TIMG_AUTO_FOCUS_MODE = 27,
    TIMG_FOCUS_NEAR_LIMIT = 28,
    TIMG_FOCUS_FAR_LIMIT = 29,
    TIMG_FOCUS_DEFAULT_SPEED = 30,
    TIMG_TONE_COMPENSATION = 31,
    TIMG_LOCAL_CONTRAST_ON = 32,
    TIMG_EXPOSURE_WINDOW_LEFT = 33,
    TIMG_EXPOSURE_WINDOW_RIGHT = 34,
    TIMG_EXPOSURE_WINDOW_TOP = 35,
    TIMG_EXPOSURE_WINDOW_BOTTOM = 36,
    TIMG_EXPOSURE_WINDOW_TYPE = 37,
    TIMG_SCENE_PROFILE = 38,
    TIMG_NOISE_REDUCTION_MODE = 39,
    TIMG_NOISE_REDUCTION_LEVEL = 40
} TimgProperty;

/* Which D-Bus interface holds a property. */
#define TIMG_KIND_LEGACY 0 /* "com.quvo.Configuration.Legacy" */
#define TIMG_KIND_STREAM 1 /* "com.quvo.ImageControlStream" */

/**
 * TimgMappingEntry:
 * @dbus_name: the D-Bus property name (static storage)
 * @timg_id: the #TimgProperty
 * @kind: %TIMG_KIND_LEGACY or %TIMG_KIND_STREAM
 *
 * One row of a mapping table; rows are constant and never freed.
 */
typedef struct {
    const gchar *dbus_name;
    gint32 timg_id;
    gint32 kind;
} TimgMappingEntry;

/**
 * TimgProps:
 * @s: the caller's SOAP context, on which response records are allocated
 * @video_source: the video source, counted from 1
 * @timg_mapping: the process-wide mapping (borrowed)
 * @legacy_props: a{sv} of legacy property values (owned)
 * @legacy_ranges: a{sv} of legacy range dictionaries (owned)
 * @stream_props: a{sv} of stream property values (owned; image control only)
 * @stream_ranges: a{sv} of stream range dictionaries (owned; image control only)
 *
 * The per-request property snapshot. The caller zero-fills it, sets @s and
 * @video_source, and releases it once with ws_imaging_free_properties().
 */
typedef struct {
    struct soap *s;
    gint32 video_source;
    GHashTable *timg_mapping;
    GVariant *legacy_props;
    GVariant *legacy_ranges;
    GVariant *stream_props;
    GVariant *stream_ranges;
} TimgProps;

/**
 * TimgSaveSet:
 * @legacy_count: entries staged into the legacy batch
 * @stream_count: entries staged into the stream batch
 * @timg_mapping: the process-wide mapping (borrowed)
 * @legacy_builder: the legacy batch, a heap builder of type a(sv) (owned)
 * @stream_builder: the stream batch, a heap builder of type a(sv) (owned)
 *
 * The per-request write batch. The caller zero-fills it before the first stage;
 * a set serves one commit.
 */
typedef struct {
    gint32 legacy_count;
    gint32 stream_count;
    GHashTable *timg_mapping;
    GVariantBuilder *legacy_builder;
    GVariantBuilder *stream_builder;
} TimgSaveSet;

/* A row of an option table: the service's word and its ONVIF enumeration number. */
typedef struct {
    const gchar *dbus_value;
    gint32 onvif_value;
} TimgEnumEntry;

/* A row of an option table: the service's word and its ONVIF mode word. */
typedef struct {
    const gchar *dbus_value;
    const gchar *onvif_value;
} TimgEnumStringEntry;

/**
 * TimgEnumRange:
 * @dbus_values: the service's words, on the SOAP context
 * @onvif_values: the ONVIF enumeration numbers, on the SOAP context
 * @count: how many entries are filled
 */
typedef struct {
    gchar **dbus_values;
    gint32 *onvif_values;
    guint32 count;
} TimgEnumRange;

/**
 * TimgEnumStringRange:
 * @dbus_values: the service's words, on the SOAP context
 * @onvif_values: the ONVIF mode words, on the SOAP context
 * @count: how many entries are filled
 */
typedef struct {
    gchar **dbus_values;
    gchar **onvif_values;
    guint32 count;
} TimgEnumStringRange;

/* ---- Mapping ---------------------------------------------------------------- */

/* Creates the empty process-wide mapping table; run by the load-time hook. */
void quvo_onvif_init_map(void);
/* Destroys the process-wide mapping table; run by the unload-time hook. Idempotent. */
void quvo_onvif_finialize_map(void);
/**
 * quvo_onvif_get_map:
 * @map: (out): receives the filled mapping table, or NULL when no control
 *   service is on the bus; untouched when the table does not exist
 *
 * Fills the mapping from the control service found on the bus, once per process.
 */
void quvo_onvif_get_map(GHashTable **map);

/* ---- Conversions ------------------------------------------------------------ */

/* The ONVIF enumeration number of a D-Bus value for property @id; 0 on failure. */
gint32 quvo_onvif_map_enum_value(TimgProperty id, GVariant *value);
/* "ON", "OFF" or "AUTO" on props->s for the words on/off/auto, else NULL. */
char *quvo_onvif_map_enum_str_value(TimgProps *props, TimgProperty id, GVariant *value);
/* A new FloatRange {min, max} on @s, or NULL. */
FloatRange *get_float_range(struct soap *s, float min, float max);
/* A new float on @s holding the int32 in @value, or NULL. */
float *get_soap_float(struct soap *s, GVariant *value);
/* Rescales *value from [lower, upper] onto [0, 1] in place. */
void normalize(float *value, float upper, float lower);

/* ---- Bus calls -------------------------------------------------------------- */

/**
 * dbus_set_properties:
 * @properties: a builder of type a(sv); ended by the call once the bus is
 *   obtained, the caller still releases it
 *
 * Returns: TRUE when "SetProperties" returned without error.
 */
gboolean dbus_set_properties(GVariantBuilder *properties, const gchar *busname, const gchar *object,
                             const gchar *intf_name, const gchar *method);
/* Returns: (transfer full) (nullable): the a{sv} of "GetAll" on @param. */
GVariant *dbus_get_properties(const gchar *busname, const gchar *object, const gchar *param);
/* Returns: (transfer full) (nullable): the whole "Get" reply, a (v). */
GVariant *dbus_get_property(const gchar *busname, const gchar *object, const gchar *method,
                            const gchar *property);
/* TRUE when @service is activatable or owned on the system bus. */
gboolean dbus_has_service(const gchar *service);
/* Whether "com.quvo.ImageControl" is on the bus; asked once per process. */
gboolean dbus_is_imagecontrol_supported(void);
/* Whether "com.quvo.VideoControl" is on the bus; asked once per process. */
gboolean dbus_is_videocontrol_supported(void);

/* ---- Day/night through the optics service ------------------------------------ */

/* TRUE when video source @source_index (from 0) keeps day/night in the optics service. */
gboolean daynight_in_opticsd(gint source_index);
/* Puts the optics service's mode in front of props->legacy_props as "DayNightEnabled". */
void daynight_get_properties(TimgProps *props);
/* Puts the optics service's valid values in front of props->legacy_ranges. */
void daynight_get_ranges(TimgProps *props);
/* Sends the mode string held by @value (borrowed) to the optics service. */
void set_daynight(GVariant *value, gint source_index);

/* ---- Snapshot --------------------------------------------------------------- */

/* Looks a property's value up; *slot receives a new reference (transfer full). */
gboolean ws_imaging_lookup_value(TimgProps *props, TimgProperty id, GVariant **slot);
/* Whether the service reported property @id. */
gboolean ws_imaging_property_supported(TimgProps *props, TimgProperty id);
/* Looks a property's range dictionary up; *slot receives a new reference. */
gboolean ws_imaging_get_range(TimgProps *props, TimgProperty id, GVariant **slot);
/* The D-Bus name of property @id (static, never freed), or NULL. */
const gchar *ws_imaging_get_property_name(TimgProps *props, TimgProperty id);
/* Releases the snapshot's four dictionaries. */
void ws_imaging_free_properties(TimgProps *props);
/* Dumps the property dictionaries to stderr, one line per entry. */
void ws_imaging_print_properties(TimgProps *props);
/* Dumps the range dictionaries to stderr, one line per entry. */
void ws_imaging_print_ranges(TimgProps *props);

/* ---- Snapshot fetch --------------------------------------------------------- */

/* Fetches the current property values of props->video_source. */
gboolean ws_imaging_get_properties(TimgProps *props);
/* Fetches the property values and their ranges of props->video_source. */
gboolean ws_imaging_get_ranges(TimgProps *props);
/* Returns: (transfer full) (nullable): "GetRanges" for the reported names of @kind. */
GVariant *dbus_get_properties_ranges(TimgProps *props, const gchar *busname, const gchar *object,
                                     const gchar *intf_name, const gchar *param, gint kind);

/* ---- Settings --------------------------------------------------------------- */

/* Fills @settings from the snapshot, allocating on props->s. 1, or 0 on a precondition. */
int ws_imaging_get_settings(TimgProps *props, ImagingSettings20 *settings);

/* ---- Options ---------------------------------------------------------------- */

FloatRange *ws_imaging_get_float_range(TimgProps *props, GVariant *range_dict);
FloatRange *ws_imaging_get_float_range_min_max(struct soap *s, float min, float max);
void ws_imaging_get_enum_range(TimgProps *props, TimgProperty id, GVariant *range_dict,
                               TimgEnumRange *enum_range);
void ws_imaging_get_string_enum_range(TimgProps *props, TimgProperty id, GVariant *range_dict,
                                      TimgEnumStringRange *enum_string_range);
void get_enum_range(TimgProps *props, GVariant *valid_values, TimgEnumRange *enum_range,
                    const TimgEnumEntry *table, guint n_entries);
void get_enum_string_range(TimgProps *props, GVariant *valid_values,
                           TimgEnumStringRange *enum_string_range, const TimgEnumStringEntry *table,
                           guint n_entries);

/* ---- Writes ----------------------------------------------------------------- */

/* Stages @value under @id, in the control service's own form for that property.
 *
 * What happens to @value depends on the result:
 * - 1: the batch holds it, by GLib's builder rules: a floating reference is taken over by
 *   the batch; otherwise the batch takes a reference of its own and the caller keeps its.
 * - 0 (NULL set or value, no mapping, an id without a row, a row of an unknown kind):
 *   @value is untouched and still the caller's, floating or not; a floating value passed
 *   inline, as in ws_imaging_save_properties_add(set, id, g_variant_new_int32(v)), then
 *   leaks.
 * So sink the value first and release it after the call, whatever the result:
 *
 *     GVariant *v = g_variant_ref_sink(g_variant_new_int32(70));
 *     ws_imaging_save_properties_add(&set, TIMG_BRIGHTNESS, v);
 *     g_variant_unref(v);
 *
 * or release a floating value yourself when the result is 0.
 *
 * Returns: 1 when the value was staged, 0 when it was not. */
gboolean ws_imaging_save_properties_add(TimgSaveSet *set, TimgProperty id, GVariant *value);
/* Commits the staged batches for @video_source (from 1); releases both builders. */
gboolean ws_imaging_save_properties(TimgSaveSet *set, int video_source);
/* Releases @props as ws_imaging_free_properties() does, then the set's builders. */
void ws_imaging_save_properties_free(TimgSaveSet *set, TimgProps *props);

/* ---- Probes ----------------------------------------------------------------- */

/* 1 when token @source names a video source; writes its 1-based number and the multi-view flag. */
int ws_imaging_exists_video_source(const char *source, int *video_source, int *multi_view);
/* 1 when the control service exposes "Stabilizer"; asked once per process. */
int ws_imaging_image_stabilization_supported(void);
/* 1 when the control service exposes "SceneProfile"; asked once per process. */
int ws_imaging_image_presets_supported(void);

G_END_DECLS

#endif /* WS_IMAGING_H */
