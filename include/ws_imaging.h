/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* ws-imaging: the ONVIF Imaging service's view of a camera's image-control daemons. */
#ifndef WS_IMAGING_H
#define WS_IMAGING_H

#include <glib.h>
#include <stddef.h>

G_BEGIN_DECLS

/**
 * SECTION:ws_imaging
 * @title: ws-imaging
 * @short_description: the ONVIF Imaging service over a camera's image-control daemons
 * @include: ws_imaging.h
 *
 * A camera's ONVIF web-service daemon calls these functions from its Imaging service
 * handlers. For a video source the library reads the settings of the camera's control
 * service (image-control, or the older video-control) and of its optics service over the
 * D-Bus system bus, turns them into ONVIF records allocated on the request's SOAP
 * context, stages and commits new settings, and answers capability questions.
 *
 * A GetImagingSettings request: ws_imaging_exists_video_source() turns the token into a
 * video source number; the daemon zero-fills a #TimgProps, sets its SOAP context and
 * video source, calls ws_imaging_get_properties() and then ws_imaging_get_settings(), and
 * releases the snapshot with ws_imaging_free_properties() whatever the fetch gave. A
 * GetOptions request fetches with ws_imaging_get_ranges() and builds each option with the
 * option builders; a SetImagingSettings request stages each value with
 * ws_imaging_save_properties_add(), commits with ws_imaging_save_properties() and releases
 * with ws_imaging_save_properties_free().
 *
 * Every bus call is synchronous on the system bus, with a time-out of 10 s. Functions run
 * on the caller's thread and may be called from several threads at once. A failed
 * precondition is reported as g_return_val_if_fail() does: one critical message in the
 * default log domain naming the function and the expression.
 *
 * The daemon provides, at link time, the SOAP context allocators soap_ctx_malloc(),
 * soap_ctx_malloc0() and soap_ctx_strdup(), the media library's
 * media_get_number_of_video_sources() and media_get_number_of_multi_view_channels(), the
 * utility library's string_to_gint() and the focus library's ws_imaging_focus_auto(),
 * ws_imaging_motorized_focus_auto() and ws_imaging_focus_get_auto().
 */

/**
 * soap:
 *
 * The caller's SOAP engine context, opaque to the library: it only hands it to the
 * context allocators, and everything allocated on it is released with the context.
 */
struct soap;

/**
 * FloatRange:
 *
 * The ONVIF record tt:FloatRange {Min, Max} of the caller's SOAP engine, which declares
 * it: two single-precision floats, Min then Max.
 */
typedef struct FloatRange FloatRange;
/**
 * ImagingSettings20:
 *
 * The ONVIF record tt:ImagingSettings20 of the caller's SOAP engine, which declares it.
 * The library fills it with ws_imaging_get_settings(); its optional members are
 * pointers, NULL when absent.
 */
typedef struct ImagingSettings20 ImagingSettings20;

/**
 * TimgProperty:
 * @TIMG_BACKLIGHT_COMPENSATION: BacklightCompensation (no service property)
 * @TIMG_BRIGHTNESS: Brightness
 * @TIMG_COLOR_SATURATION: ColorSaturation
 * @TIMG_CONTRAST: Contrast
 * @TIMG_EXPOSURE_MODE: Exposure.Mode
 * @TIMG_EXPOSURE_PRIORITY: Exposure.Priority
 * @TIMG_EXPOSURE_WINDOW: the exposure window's kind
 * @TIMG_MIN_EXPOSURE_TIME: Exposure.MinExposureTime
 * @TIMG_MAX_EXPOSURE_TIME: Exposure.MaxExposureTime
 * @TIMG_MIN_GAIN: Exposure.MinGain
 * @TIMG_MAX_GAIN: Exposure.MaxGain
 * @TIMG_MIN_IRIS: Exposure.MinIris (no service property)
 * @TIMG_MAX_IRIS: Exposure.MaxIris (no service property)
 * @TIMG_EXPOSURE_TIME: Exposure.ExposureTime
 * @TIMG_MANUAL_SHUTTER_CONTROL: manual shutter control
 * @TIMG_GAIN: Exposure.Gain (no service property)
 * @TIMG_IRIS: Exposure.Iris (no service property)
 * @TIMG_IR_CUT_FILTER: IrCutFilter (the day/night mode)
 * @TIMG_SHARPNESS: Sharpness
 * @TIMG_WHITE_BALANCE_MODE: WhiteBalance.Mode
 * @TIMG_WIDE_DYNAMIC_RANGE_MODE: WideDynamicRange.Mode
 * @TIMG_IMAGE_STABILIZATION_MODE: ImageStabilization.Mode
 * @TIMG_IMAGE_STABILIZATION_LEVEL: ImageStabilization.Level
 * @TIMG_DEFOGGING_MODE: Defogging.Mode
 * @TIMG_DEFOGGING_LEVEL: Defogging.Level
 * @TIMG_AUTO_FOCUS_MODE: Focus.AutoFocusMode (from the focus library, not the bus)
 * @TIMG_FOCUS_NEAR_LIMIT: Focus.NearLimit (no service property)
 * @TIMG_FOCUS_FAR_LIMIT: Focus.FarLimit (no service property)
 * @TIMG_FOCUS_DEFAULT_SPEED: Focus.DefaultSpeed (no service property)
 * @TIMG_TONE_COMPENSATION: ToneCompensation.Mode
 * @TIMG_LOCAL_CONTRAST_ON: ToneCompensation.Level
 * @TIMG_EXPOSURE_WINDOW_LEFT: Exposure.Window left
 * @TIMG_EXPOSURE_WINDOW_RIGHT: Exposure.Window right
 * @TIMG_EXPOSURE_WINDOW_TOP: Exposure.Window top
 * @TIMG_EXPOSURE_WINDOW_BOTTOM: Exposure.Window bottom
 * @TIMG_EXPOSURE_WINDOW_TYPE: the custom exposure window's type
 * @TIMG_SCENE_PROFILE: the scene preset
 * @TIMG_NOISE_REDUCTION_MODE: the noise reduction mode
 * @TIMG_NOISE_REDUCTION_LEVEL: NoiseReduction.Level
 *
 * ONVIF imaging property ids, a 32-bit signed integer. 16 and 18 are unassigned. An id
 * reaches a D-Bus property name through the mapping of the control service found on the
 * bus; an id without a row there is never found in a snapshot.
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

/**
 * TIMG_KIND_LEGACY:
 *
 * The kind of a property on the legacy configuration interface
 * "com.quvo.Configuration.Legacy" of either control service.
 */
#define TIMG_KIND_LEGACY 0 /* "com.quvo.Configuration.Legacy" */
/**
 * TIMG_KIND_STREAM:
 *
 * The kind of a property on the image-control service's stream interface
 * "com.quvo.ImageControlStream".
 */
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

/**
 * TimgEnumEntry:
 * @dbus_value: the service's word (or, for numeric options, its decimal number)
 * @onvif_value: the ONVIF enumeration number it stands for
 *
 * A row of an option table handed to get_enum_range().
 */
typedef struct {
    const gchar *dbus_value;
    gint32 onvif_value;
} TimgEnumEntry;

/**
 * TimgEnumStringEntry:
 * @dbus_value: the service's word
 * @onvif_value: the ONVIF mode word it stands for
 *
 * A row of an option table handed to get_enum_string_range().
 */
typedef struct {
    const gchar *dbus_value;
    const gchar *onvif_value;
} TimgEnumStringEntry;

/**
 * TimgEnumRange:
 * @dbus_values: the service's words, on the SOAP context
 * @onvif_values: the ONVIF enumeration numbers, on the SOAP context
 * @count: how many entries are filled
 *
 * An option list of service words with their ONVIF enumeration numbers, filled by
 * ws_imaging_get_enum_range(). The caller owns the record; the arrays and their strings
 * live on the SOAP context.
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
 *
 * An option list of service words with their ONVIF mode words, filled by
 * ws_imaging_get_string_enum_range(). The caller owns the record; the arrays and their
 * strings live on the SOAP context.
 */
typedef struct {
    gchar **dbus_values;
    gchar **onvif_values;
    guint32 count;
} TimgEnumStringRange;

/* ---- Mapping ---------------------------------------------------------------- */

/**
 * quvo_onvif_init_map:
 *
 * Creates the empty process-wide mapping table. The library's load-time hook runs it;
 * a daemon has no need to.
 */
void quvo_onvif_init_map(void);
/**
 * quvo_onvif_finialize_map:
 *
 * Destroys the process-wide mapping table; nothing happens when there is none. The
 * library's unload-time hook runs it. A mapping handed out before must not be used after.
 */
void quvo_onvif_finialize_map(void);
/**
 * quvo_onvif_get_map:
 * @map: (out): receives the filled mapping table, or NULL when no control
 *   service is on the bus; untouched when the table does not exist
 *
 * Fills the mapping from the control service found on the bus, once per process, and
 * hands it out. Safe from several threads at once; the table is only read after the fill.
 */
void quvo_onvif_get_map(GHashTable **map);

/* ---- Conversions ------------------------------------------------------------ */

/**
 * quvo_onvif_map_enum_value:
 * @id: the property the value belongs to
 * @value: (transfer none): the service's value: a word ("s" or "ay") or an int32
 *
 * Converts a control service's value into the ONVIF enumeration number of property @id;
 * words are compared whole and ASCII case-insensitively.
 *
 * Returns: the ONVIF enumeration number; 0 when @value is NULL.
 */
gint32 quvo_onvif_map_enum_value(TimgProperty id, GVariant *value);
/**
 * quvo_onvif_map_enum_str_value:
 * @props: the snapshot whose SOAP context receives the string
 * @id: the property the value belongs to (not consulted)
 * @value: (transfer none): the service's word, "s" or "ay"
 *
 * Converts the words on, off and auto (any case) into the ONVIF mode words.
 *
 * Returns: (nullable): "ON", "OFF" or "AUTO", a copy on props->s; NULL for any other
 *   word or on a failed precondition.
 */
char *quvo_onvif_map_enum_str_value(TimgProps *props, TimgProperty id, GVariant *value);
/**
 * get_float_range:
 * @s: the SOAP context that receives the record
 * @min: the range's Min
 * @max: the range's Max
 *
 * Allocates a float range on the SOAP context.
 *
 * Returns: (nullable): a new #FloatRange {@min, @max} on @s; NULL when @s is NULL.
 */
FloatRange *get_float_range(struct soap *s, float min, float max);
/**
 * get_soap_float:
 * @s: the SOAP context that receives the float
 * @value: (nullable) (transfer none): an int32 value
 *
 * Converts a service's integer into a float on the SOAP context.
 *
 * Returns: (nullable): a new float on @s holding the integer in @value; NULL when @value
 *   is NULL (no message) or @s is NULL.
 */
float *get_soap_float(struct soap *s, GVariant *value);
/**
 * normalize:
 * @value: (inout): the float to rescale in place
 * @upper: the upper bound of the service's scale
 * @lower: the lower bound of the service's scale
 *
 * Rescales *@value from [@lower, @upper] onto [0, 1] in single precision: 50 on a 0 to
 * 100 scale becomes 0.5. The bounds must differ.
 */
void normalize(float *value, float upper, float lower);

/* ---- Bus calls -------------------------------------------------------------- */

/**
 * dbus_set_properties:
 * @properties: a builder of type a(sv); ended by the call once the bus is
 *   obtained, the caller still releases it
 * @busname: the control service's bus name
 * @object: the object path of the video source
 * @intf_name: the interface that carries "SetProperties"
 *   ("com.quvo.ImageControl.Properties" or "com.quvo.VideoControl.Properties")
 * @method: the property interface whose properties are written
 *   ("com.quvo.Configuration.Legacy" or "com.quvo.ImageControlStream")
 *
 * Writes a batch of (name, value) pairs through the service's "SetProperties" method.
 *
 * Returns: TRUE when "SetProperties" returned without error.
 */
gboolean dbus_set_properties(GVariantBuilder *properties, const gchar *busname, const gchar *object,
                             const gchar *intf_name, const gchar *method);
/**
 * dbus_get_properties:
 * @busname: the service's bus name
 * @object: the object path
 * @param: the property interface to read
 *
 * Reads every property of one interface through "GetAll".
 *
 * Returns: (transfer full) (nullable): the a{sv} from property name to value; NULL on
 *   any failure (not logged).
 */
GVariant *dbus_get_properties(const gchar *busname, const gchar *object, const gchar *param);
/**
 * dbus_get_property:
 * @busname: the service's bus name
 * @object: the object path
 * @method: the property interface that holds the property
 * @property: the property name
 *
 * Reads one property through "Get".
 *
 * Returns: (transfer full) (nullable): the whole reply, a (v) whose child holds the
 *   value; NULL on any failure (not logged).
 */
GVariant *dbus_get_property(const gchar *busname, const gchar *object, const gchar *method,
                            const gchar *property);
/**
 * dbus_has_service:
 * @service: a bus name
 *
 * Asks the bus daemon whether @service is activatable or owned on the system bus.
 *
 * Returns: TRUE when it is.
 */
gboolean dbus_has_service(const gchar *service);
/**
 * dbus_is_imagecontrol_supported:
 *
 * Whether the image-control service "com.quvo.ImageControl" is on the system bus. The
 * answer of the first call holds for the life of the process.
 *
 * Returns: TRUE when the service is there.
 */
gboolean dbus_is_imagecontrol_supported(void);
/**
 * dbus_is_videocontrol_supported:
 *
 * Whether the video-control service "com.quvo.VideoControl" is on the system bus. The
 * answer of the first call holds for the life of the process; callers prefer the
 * image-control service when both are there.
 *
 * Returns: TRUE when the service is there.
 */
gboolean dbus_is_videocontrol_supported(void);

/* ---- Day/night through the optics service ------------------------------------ */

/**
 * daynight_in_opticsd:
 * @source_index: the video source, counted from 0
 *
 * Whether the video source keeps its day/night mode in the optics service: the
 * image-control service says the parameter lives there, and the optics service reports
 * day/night as controllable for the source.
 *
 * Returns: TRUE when it does.
 */
gboolean daynight_in_opticsd(gint source_index);
/**
 * daynight_get_properties:
 * @props: a snapshot with legacy_props fetched
 *
 * Puts the optics service's day/night mode in front of props->legacy_props as
 * "DayNightEnabled", replacing the dictionary.
 */
void daynight_get_properties(TimgProps *props);
/**
 * daynight_get_ranges:
 * @props: a snapshot with legacy_ranges fetched
 *
 * Puts the optics service's valid day/night values ("off", "on", "auto") in front of
 * props->legacy_ranges, replacing the dictionary; no bus call.
 */
void daynight_get_ranges(TimgProps *props);
/**
 * set_daynight:
 * @value: (transfer none): the new mode, a string ("off", "on" or "auto")
 * @source_index: the video source, counted from 0
 *
 * Sends the mode to the optics service's "SetDayNightMode"; the reply is not read.
 */
void set_daynight(GVariant *value, gint source_index);

/* ---- Snapshot --------------------------------------------------------------- */

/**
 * ws_imaging_lookup_value:
 * @props: a fetched snapshot
 * @id: the property
 * @slot: (out) (transfer full) (nullable): receives the value; set to NULL when the id
 *   has a mapping row but the service did not report the property; untouched otherwise
 *
 * Looks a property's current value up in the snapshot's dictionary of its kind.
 *
 * Returns: TRUE when the value was found; the caller releases *@slot.
 */
gboolean ws_imaging_lookup_value(TimgProps *props, TimgProperty id, GVariant **slot);
/**
 * ws_imaging_property_supported:
 * @props: a fetched snapshot
 * @id: the property
 *
 * Tells whether the snapshot holds a value for property @id.
 *
 * Returns: TRUE when the control service reported property @id in the fetched
 *   dictionary of its kind.
 */
gboolean ws_imaging_property_supported(TimgProps *props, TimgProperty id);
/**
 * ws_imaging_get_range:
 * @props: a snapshot fetched with ranges
 * @id: the property
 * @slot: (out) (transfer full) (nullable): receives the range dictionary; set to NULL
 *   when the id has a mapping row but no range was reported; untouched otherwise
 *
 * Looks a property's range dictionary ("min", "max", "valid_values") up, for the option
 * builders.
 *
 * Returns: TRUE when the range dictionary was found; the caller releases *@slot.
 */
gboolean ws_imaging_get_range(TimgProps *props, TimgProperty id, GVariant **slot);
/**
 * ws_imaging_get_property_name:
 * @props: a snapshot with its mapping
 * @id: the property
 *
 * Answers from the mapping alone, whether or not the service reported the property.
 *
 * Returns: (transfer none) (nullable): the D-Bus name of property @id (static, never
 *   freed), or NULL when the id has no mapping row.
 */
const gchar *ws_imaging_get_property_name(TimgProps *props, TimgProperty id);
/**
 * ws_imaging_free_properties:
 * @props: the snapshot
 *
 * Drops the snapshot's references to its four dictionaries. The fields are not cleared,
 * so a snapshot is released once; the SOAP context and the mapping are left alone.
 */
void ws_imaging_free_properties(TimgProps *props);
/**
 * ws_imaging_print_properties:
 * @props: a snapshot holding both property dictionaries
 *
 * Dumps the legacy, then the stream property dictionary to the standard error stream,
 * one line "kind: name -> value" per entry, for debugging.
 */
void ws_imaging_print_properties(TimgProps *props);
/**
 * ws_imaging_print_ranges:
 * @props: a snapshot holding both range dictionaries
 *
 * Dumps the legacy, then the stream range dictionary to the standard error stream, one
 * line per entry, for debugging.
 */
void ws_imaging_print_ranges(TimgProps *props);

/* ---- Snapshot fetch --------------------------------------------------------- */

/**
 * ws_imaging_get_properties:
 * @props: a zero-filled snapshot with s and video_source set
 *
 * Fetches the current property values of props->video_source from the control service,
 * with up to 10 attempts 20 ms apart: the legacy dictionary (with the optics service's
 * day/night mode in front where it lives there) and, with the image-control service, the
 * stream dictionary. Sets timg_mapping, legacy_props and stream_props.
 *
 * Returns: TRUE when everything was fetched. Whatever the result, the caller releases
 *   the snapshot with ws_imaging_free_properties().
 */
gboolean ws_imaging_get_properties(TimgProps *props);
/**
 * ws_imaging_get_ranges:
 * @props: a zero-filled snapshot with s and video_source set
 *
 * Fetches as ws_imaging_get_properties() does, then the ranges of exactly the properties
 * the service reported. Sets legacy_ranges and stream_ranges besides.
 *
 * Returns: TRUE when everything was fetched. Whatever the result, the caller releases
 *   the snapshot with ws_imaging_free_properties().
 */
gboolean ws_imaging_get_ranges(TimgProps *props);
/**
 * dbus_get_properties_ranges:
 * @props: a snapshot holding its mapping and the property dictionary of @kind
 * @busname: the control service's bus name
 * @object: the object path of the video source
 * @intf_name: the interface that carries "GetRanges"
 * @param: the property interface whose ranges are asked for
 * @kind: %TIMG_KIND_LEGACY or %TIMG_KIND_STREAM: whose mapping rows are asked for
 *
 * Asks "GetRanges" for the mapped properties of @kind that the service reported.
 *
 * Returns: (transfer full) (nullable): the a{sv} from property name to range
 *   dictionary, or NULL.
 */
GVariant *dbus_get_properties_ranges(TimgProps *props, const gchar *busname, const gchar *object,
                                     const gchar *intf_name, const gchar *param, gint kind);

/* ---- Settings --------------------------------------------------------------- */

/**
 * ws_imaging_get_settings:
 * @props: a snapshot filled by ws_imaging_get_properties()
 * @settings: the caller's record; members are only ever set, never cleared
 *
 * Fills @settings from the snapshot and the focus library. Every sub-record, number and
 * string is allocated on props->s and lives as long as that context.
 *
 * Returns: 1 when the record was filled (also when no property had a value), 0 on a
 *   failed precondition.
 */
int ws_imaging_get_settings(TimgProps *props, ImagingSettings20 *settings);

/* ---- Options ---------------------------------------------------------------- */

/**
 * ws_imaging_get_float_range:
 * @props: the snapshot whose SOAP context receives the record
 * @range_dict: (transfer none): a range dictionary holding int32 "min" and "max"
 *
 * Turns a property's range dictionary into an ONVIF float range.
 *
 * Returns: (nullable): a new #FloatRange {min, max} on props->s, or NULL when the
 *   dictionary lacks "min" or "max" or a precondition fails.
 */
FloatRange *ws_imaging_get_float_range(TimgProps *props, GVariant *range_dict);
/**
 * ws_imaging_get_float_range_min_max:
 * @s: the SOAP context that receives the record
 * @min: the range's Min
 * @max: the range's Max
 *
 * Allocates a float range on the SOAP context, for options the service gives no range of.
 *
 * Returns: (nullable): a new #FloatRange {@min, @max} on @s, or NULL when @s is NULL.
 */
FloatRange *ws_imaging_get_float_range_min_max(struct soap *s, float min, float max);
/**
 * ws_imaging_get_enum_range:
 * @props: the snapshot whose SOAP context receives the lists
 * @id: the property whose option list is built
 * @range_dict: (transfer none): the property's range dictionary
 * @enum_range: (out caller-allocates): receives the option list
 *
 * Builds the list of ONVIF enumeration values that property @id accepts: its
 * "valid_values" matched against the property's option table (for the IR cut filter,
 * the optics service's table where day/night lives there), or for the exposure priority
 * the span from "min" to "max". Sets @enum_range's arrays and count.
 */
void ws_imaging_get_enum_range(TimgProps *props, TimgProperty id, GVariant *range_dict,
                               TimgEnumRange *enum_range);
/**
 * ws_imaging_get_string_enum_range:
 * @props: the snapshot whose SOAP context receives the lists
 * @id: the property whose option list is built
 * @range_dict: (transfer none) (nullable): the property's range dictionary; read only
 *   for the defogging mode
 * @enum_string_range: (out caller-allocates): receives the option list
 *
 * Builds the list of ONVIF mode words that property @id accepts: for the defogging mode
 * its "valid_values" matched against the defogging table, for any other id "OFF" and
 * "ON". Sets @enum_string_range's arrays and count.
 */
void ws_imaging_get_string_enum_range(TimgProps *props, TimgProperty id, GVariant *range_dict,
                                      TimgEnumStringRange *enum_string_range);
/**
 * get_enum_range:
 * @props: the snapshot whose SOAP context receives the copied words
 * @valid_values: (transfer none): an array of words, "s" or "ay" elements
 * @enum_range: (inout): the list to append to, its arrays sized by the caller
 * @table: (array length=n_entries): the option table
 * @n_entries: the rows in @table, and the most entries one call appends
 *
 * Appends, for each element of @valid_values that equals a row's word (whole text,
 * ASCII case-insensitive), that row at index count, and counts it. No argument is tested.
 */
void get_enum_range(TimgProps *props, GVariant *valid_values, TimgEnumRange *enum_range,
                    const TimgEnumEntry *table, guint n_entries);
/**
 * get_enum_string_range:
 * @props: the snapshot whose SOAP context receives the copied words
 * @valid_values: (transfer none): an array of words, "s" or "ay" elements
 * @enum_string_range: (inout): the list to append to, its arrays sized by the caller
 * @table: (array length=n_entries): the option table
 * @n_entries: the rows in @table, and the most entries one call appends
 *
 * Appends as get_enum_range() does, with the rows' ONVIF mode words copied onto the
 * SOAP context. No argument is tested.
 */
void get_enum_string_range(TimgProps *props, GVariant *valid_values,
                           TimgEnumStringRange *enum_string_range, const TimgEnumStringEntry *table,
                           guint n_entries);

/* ---- Writes ----------------------------------------------------------------- */

/**
 * ws_imaging_save_properties_add:
 * @set: the request's save set, zero-filled before its first stage
 * @id: the setting
 * @value: the new value, in the control service's own form for that property (a word
 *   such as "auto", or a 32-bit integer); not converted
 *
 * Stages @value under @id: into the legacy or the stream batch of @set, by the kind of
 * the id's row in the mapping (obtained into @set on the first stage).
 *
 * What happens to @value depends on the result:
 * - 1: the batch holds it, by GLib's builder rules: a floating reference is taken over by
 *   the batch; otherwise the batch takes a reference of its own and the caller keeps its.
 * - 0 (NULL @set or @value, no mapping, an id without a row, a row of an unknown kind):
 *   @value is untouched and still the caller's, floating or not; a floating value passed
 *   inline, as in ws_imaging_save_properties_add(set, id, g_variant_new_int32(v)), then
 *   leaks.
 *
 * So sink the value first and release it after the call, whatever the result:
 * |[<!-- language="C" -->
 * GVariant *v = g_variant_ref_sink(g_variant_new_int32(70));
 * ws_imaging_save_properties_add(&set, TIMG_BRIGHTNESS, v);
 * g_variant_unref(v);
 * ]|
 * or release a floating value yourself when the result is 0.
 *
 * Returns: 1 when the value was staged, 0 when it was not.
 */
gboolean ws_imaging_save_properties_add(TimgSaveSet *set, TimgProperty id, GVariant *value);
/**
 * ws_imaging_save_properties:
 * @set: the staged set
 * @video_source: the video source, counted from 1
 *
 * Commits the staged values: a day/night value to the optics service where the video
 * source keeps it there, then the legacy batch in one "SetProperties" call, then the
 * stream batch (up to 10 attempts, 20 ms apart). Releases both builders, whatever the
 * outcome; the set serves one commit.
 *
 * Returns: TRUE when every batch that had to be sent was accepted.
 */
gboolean ws_imaging_save_properties(TimgSaveSet *set, int video_source);
/**
 * ws_imaging_save_properties_free:
 * @set: the request's set
 * @props: the request's snapshot
 *
 * Releases @props as ws_imaging_free_properties() does, then the set's builders.
 */
void ws_imaging_save_properties_free(TimgSaveSet *set, TimgProps *props);

/* ---- Probes ----------------------------------------------------------------- */

/**
 * ws_imaging_exists_video_source:
 * @source: the video source token, the source's number counted from 0 ("0", "1", ...)
 * @video_source: (out): receives the video source counted from 1
 * @multi_view: (out): receives 1 for a multi-view channel, else 0
 *
 * Checks a video source token against the media library's counts of video sources
 * and multi-view channels (numbered after the video sources).
 *
 * Returns: 1 when @source names a video source or multi-view channel, else 0 (and the
 *   numbers are not written).
 */
int ws_imaging_exists_video_source(const char *source, int *video_source, int *multi_view);
/**
 * ws_imaging_image_stabilization_supported:
 *
 * Whether the control service exposes the property "Stabilizer". The answer of the
 * first call holds for the life of the process.
 *
 * Returns: 1 when it does, else 0.
 */
int ws_imaging_image_stabilization_supported(void);
/**
 * ws_imaging_image_presets_supported:
 *
 * Whether the control service exposes the property "SceneProfile" (scene presets). The
 * answer of the first call holds for the life of the process.
 *
 * Returns: 1 when it does, else 0.
 */
int ws_imaging_image_presets_supported(void);

G_END_DECLS

#endif /* WS_IMAGING_H */
