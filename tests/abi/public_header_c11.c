/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The public header as a C11 program sees it: it stands alone, and each of the 41
 * functions links with the prototype a C caller expects. */
#include "ws_imaging.h"

#include <stdio.h>

/* Checks the public header from plain C, mostly at compile and link time. The struct has one
   function pointer per exported function, typed as a C caller would declare it, and the constant
   below fills it with the functions themselves. A prototype that differs in type draws a compiler
   diagnostic, and a function the library does not define fails the link. Static assertions then
   pin enumeration values and sizes, and running the program only prints the count and tests one
   slot. */
struct exports {
    void (*quvo_onvif_init_map)(void);
    /* The spelling is part of the exported name; changing it in one place breaks the link for
       existing callers. */
    void (*quvo_onvif_finialize_map)(void);
    void (*quvo_onvif_get_map)(GHashTable **);
    gint32 (*quvo_onvif_map_enum_value)(TimgProperty, GVariant *);
    char *(*quvo_onvif_map_enum_str_value)(TimgProps *, TimgProperty, GVariant *);
    float *(*get_soap_float)(struct soap *, GVariant *);
    /* FloatRange is used without the struct keyword, so in C the header has to supply a typedef as
       well as the struct. */
    FloatRange *(*get_float_range)(struct soap *, float, float);
    /* Both bounds are floats, so the types alone cannot reveal a swapped order. The same holds for
       the string arguments of the dbus functions below. */
    void (*normalize)(float *, float, float);
    gboolean (*dbus_set_properties)(GVariantBuilder *, const gchar *, const gchar *, const gchar *,
                                    const gchar *);
    GVariant *(*dbus_get_properties)(const gchar *, const gchar *, const gchar *);
    GVariant *(*dbus_get_property)(const gchar *, const gchar *, const gchar *, const gchar *);
    gboolean (*dbus_has_service)(const gchar *);
    gboolean (*dbus_is_imagecontrol_supported)(void);
    gboolean (*dbus_is_videocontrol_supported)(void);
    gboolean (*daynight_in_opticsd)(gint);
    void (*daynight_get_properties)(TimgProps *);
    void (*daynight_get_ranges)(TimgProps *);
    void (*set_daynight)(GVariant *, gint);
    gboolean (*ws_imaging_lookup_value)(TimgProps *, TimgProperty, GVariant **);
    gboolean (*ws_imaging_property_supported)(TimgProps *, TimgProperty);
    gboolean (*ws_imaging_get_range)(TimgProps *, TimgProperty, GVariant **);
    const gchar *(*ws_imaging_get_property_name)(TimgProps *, TimgProperty);
    void (*ws_imaging_free_properties)(TimgProps *);
    void (*ws_imaging_print_properties)(TimgProps *);
    void (*ws_imaging_print_ranges)(TimgProps *);
    gboolean (*ws_imaging_get_properties)(TimgProps *);
    gboolean (*ws_imaging_get_ranges)(TimgProps *);
    GVariant *(*dbus_get_properties_ranges)(TimgProps *, const gchar *, const gchar *,
                                            const gchar *, const gchar *, gint);
    int (*ws_imaging_get_settings)(TimgProps *, ImagingSettings20 *);
    FloatRange *(*ws_imaging_get_float_range)(TimgProps *, GVariant *);
    FloatRange *(*ws_imaging_get_float_range_min_max)(struct soap *, float, float);
    void (*ws_imaging_get_enum_range)(TimgProps *, TimgProperty, GVariant *, TimgEnumRange *);
    void (*ws_imaging_get_string_enum_range)(TimgProps *, TimgProperty, GVariant *,
                                             TimgEnumStringRange *);
    void (*get_enum_range)(TimgProps *, GVariant *, TimgEnumRange *, const TimgEnumEntry *, guint);
    void (*get_enum_string_range)(TimgProps *, GVariant *, TimgEnumStringRange *,
                                  const TimgEnumStringEntry *, guint);
    gboolean (*ws_imaging_save_properties_add)(TimgSaveSet *, TimgProperty, GVariant *);
    gboolean (*ws_imaging_save_properties)(TimgSaveSet *, int);
    void (*ws_imaging_save_properties_free)(TimgSaveSet *, TimgProps *);
    /* gboolean is a typedef of int, so this table cannot tell the int results here from the
       gboolean ones above. */
    int (*ws_imaging_exists_video_source)(const char *, int *, int *);
    int (*ws_imaging_image_stabilization_supported)(void);
    /* main tests this slot because it is the last; a member added after it would need that test
       moved. */
    int (*ws_imaging_image_presets_supported)(void);
};

/* The entries are positional and must follow the member order of the struct. Taking each address
   makes the linker resolve each function, even though none is called. */
static const struct exports EXPORTS = {
    quvo_onvif_init_map,
    quvo_onvif_finialize_map,
    quvo_onvif_get_map,
    quvo_onvif_map_enum_value,
    quvo_onvif_map_enum_str_value,
    get_soap_float,
    get_float_range,
    normalize,
    dbus_set_properties,
    dbus_get_properties,
    dbus_get_property,
    dbus_has_service,
    dbus_is_imagecontrol_supported,
    dbus_is_videocontrol_supported,
    daynight_in_opticsd,
    daynight_get_properties,
    daynight_get_ranges,
    set_daynight,
    ws_imaging_lookup_value,
    ws_imaging_property_supported,
    ws_imaging_get_range,
    ws_imaging_get_property_name,
    ws_imaging_free_properties,
    ws_imaging_print_properties,
    ws_imaging_print_ranges,
    ws_imaging_get_properties,
    ws_imaging_get_ranges,
    dbus_get_properties_ranges,
    ws_imaging_get_settings,
    ws_imaging_get_float_range,
    ws_imaging_get_float_range_min_max,
    ws_imaging_get_enum_range,
    ws_imaging_get_string_enum_range,
    get_enum_range,
    get_enum_string_range,
    ws_imaging_save_properties_add,
    ws_imaging_save_properties,
    ws_imaging_save_properties_free,
    ws_imaging_exists_video_source,
    ws_imaging_image_stabilization_supported,
    ws_imaging_image_presets_supported,
};

/* The record layouts a C caller fills and the library reads. */
_Static_assert(TIMG_KIND_LEGACY == 0 && TIMG_KIND_STREAM == 1, "kinds");
/* Values on both sides of the gaps are pinned, so an enumerator inserted or removed without care
   shifts a number and stops the build. */
_Static_assert(TIMG_IRIS == 17 && TIMG_IR_CUT_FILTER == 19 && TIMG_NOISE_REDUCTION_LEVEL == 40,
               "ids keep their numbers around the unassigned 16 and 18");
/* C leaves the size of an enumeration to the compiler, while the library handles ids as gint32. */
_Static_assert(sizeof(TimgProperty) == 4, "TimgProperty is a 32-bit enumeration");

int main(void)
{
    /* Every slot is filled: the initialiser above has one entry per function. */
    enum { SLOTS = sizeof EXPORTS / sizeof EXPORTS.quvo_onvif_init_map };
    /* The struct holds only function pointers, so its size divided by one pointer's gives the
       member count: 328 / 8 = 41 with 8-byte pointers. */
    _Static_assert(SLOTS == 41, "41 exported functions");
    printf("%d functions\n", (int)SLOTS);
    /* C sets members without an initialiser to null, so an initialiser list that is too short
       leaves this last slot null and the exit status becomes 1. */
    return EXPORTS.ws_imaging_image_presets_supported != NULL ? 0 : 1;
}
