/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Compile-time proof that the example's own ONVIF records match the layouts the library allocates. */
#include <stddef.h>

#include "onvif_records.h"

/* The example under other record names, so that both declarations meet in one unit. */
#define ImagingSettings20 ExampleImagingSettings20
#define Exposure20 ExampleExposure20
#define main example_main
#include "get_imaging_settings.c"
#undef main
#undef Exposure20
#undef ImagingSettings20

#define SAME_MEMBER(record, member)                                                               \
    _Static_assert(offsetof(struct Example##record, member) == offsetof(struct record, member) && \
                       sizeof(((struct Example##record *)0)->member) ==                           \
                           sizeof(((struct record *)0)->member),                                  \
                   #record "." #member " differs from the library's record")

_Static_assert(sizeof(struct ExampleImagingSettings20) == sizeof(struct ImagingSettings20),
               "the example's ImagingSettings20 differs in size from the library's");
SAME_MEMBER(ImagingSettings20, BacklightCompensation);
SAME_MEMBER(ImagingSettings20, Brightness);
SAME_MEMBER(ImagingSettings20, ColorSaturation);
SAME_MEMBER(ImagingSettings20, Contrast);
SAME_MEMBER(ImagingSettings20, Exposure);
SAME_MEMBER(ImagingSettings20, Focus);
SAME_MEMBER(ImagingSettings20, IrCutFilter);
SAME_MEMBER(ImagingSettings20, Sharpness);
SAME_MEMBER(ImagingSettings20, WideDynamicRange);
SAME_MEMBER(ImagingSettings20, WhiteBalance);
SAME_MEMBER(ImagingSettings20, Extension);
/* The example reads a prefix of the exposure record that the library allocates whole. */
_Static_assert(sizeof(struct ExampleExposure20) <= sizeof(struct Exposure20),
               "the example's Exposure20 is larger than the library's");
SAME_MEMBER(Exposure20, Mode);
