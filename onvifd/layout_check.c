/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Build-time proof that the library's ONVIF records are the structs gSOAP generates from
 * ONVIF's schema: same member offsets and sizes, same enumeration numbers. The server hands
 * gSOAP's records to the library and sends what the library allocated, so a mismatch
 * stops the build here instead of corrupting a response. Nothing in this file runs. */
#include <stddef.h>

#include "onvif_records.h"
#include "soapH.h"
#include "ws_imaging.h"

/* Compares pairs of structs and enumeration numbers at compile time, one assertion per fact. Each
   record first gets a size check, exact or as an upper limit depending on who allocates it, and
   then a check of offset and size for its members by name. The size check catches an added or
   missing member, and the member checks catch members that have changed places. The null pointer
   in the size macro is never followed, because sizeof does not evaluate its operand. */
#define MEMBER_SIZE(type, member) sizeof(((type *)0)->member)

/* A member at the same offset with the same size. */
#define SAME_MEMBER(lib, gsoap, member)                                               \
    _Static_assert(offsetof(lib, member) == offsetof(struct gsoap, member) &&         \
                       MEMBER_SIZE(lib, member) == MEMBER_SIZE(struct gsoap, member), \
                   #lib "." #member " is not where gSOAP's " #gsoap " has it")

/* A record the library allocates on the SOAP context: it must have the engine's full size. */
#define SAME_SIZE(lib, gsoap)                           \
    _Static_assert(sizeof(lib) == sizeof(struct gsoap), \
                   #lib " does not have the size of gSOAP's " #gsoap)

/* A record the engine allocates and the library only fills: the library's members must fit. */
#define FITS(lib, gsoap) \
    _Static_assert(sizeof(lib) <= sizeof(struct gsoap), #lib " is larger than gSOAP's " #gsoap)

/* Both sides are cast to int so that a plain number can be compared with an enumeration constant.
   The name of the constant goes into the message, so a failed build says which value has moved. */
#define SAME_NUMBER(lib_value, gsoap_value)                \
    _Static_assert((int)(lib_value) == (int)(gsoap_value), \
                   #gsoap_value " is not the library's " #lib_value)

/* tt:ImagingSettings20: the caller's record. */
FITS(ImagingSettings20, tt__ImagingSettings20);
/* The members of this record are pointers, so two of them could trade places without changing any
   size. Only the offset, compared under the same name, would show it. */
SAME_MEMBER(ImagingSettings20, tt__ImagingSettings20, BacklightCompensation);
SAME_MEMBER(ImagingSettings20, tt__ImagingSettings20, Brightness);
SAME_MEMBER(ImagingSettings20, tt__ImagingSettings20, ColorSaturation);
SAME_MEMBER(ImagingSettings20, tt__ImagingSettings20, Contrast);
SAME_MEMBER(ImagingSettings20, tt__ImagingSettings20, Exposure);
SAME_MEMBER(ImagingSettings20, tt__ImagingSettings20, Focus);
SAME_MEMBER(ImagingSettings20, tt__ImagingSettings20, IrCutFilter);
SAME_MEMBER(ImagingSettings20, tt__ImagingSettings20, Sharpness);
SAME_MEMBER(ImagingSettings20, tt__ImagingSettings20, WideDynamicRange);
SAME_MEMBER(ImagingSettings20, tt__ImagingSettings20, WhiteBalance);
SAME_MEMBER(ImagingSettings20, tt__ImagingSettings20, Extension);

/* Everything below is allocated by the library. */
SAME_SIZE(FloatRange, tt__FloatRange);
/* Swapped limits would leave the record's size intact and turn a range upside down, so each offset
   is checked. */
SAME_MEMBER(FloatRange, tt__FloatRange, Min);
SAME_MEMBER(FloatRange, tt__FloatRange, Max);

SAME_SIZE(BacklightCompensation20, tt__BacklightCompensation20);
/* Mode is a four-byte enumeration and Level a pointer. Where pointers take eight bytes, four bytes
   of padding follow Mode and Level sits at offset 8; with four-byte pointers it sits at 4.
   Comparing offsets covers both cases. */
SAME_MEMBER(BacklightCompensation20, tt__BacklightCompensation20, Mode);
SAME_MEMBER(BacklightCompensation20, tt__BacklightCompensation20, Level);

SAME_SIZE(Exposure20, tt__Exposure20);
SAME_MEMBER(Exposure20, tt__Exposure20, Mode);
SAME_MEMBER(Exposure20, tt__Exposure20, Priority);
SAME_MEMBER(Exposure20, tt__Exposure20, Window);
/* Minimum and maximum are neighbours of the same type, so a mix-up would compile and quietly
   exchange the limits. */
SAME_MEMBER(Exposure20, tt__Exposure20, MinExposureTime);
SAME_MEMBER(Exposure20, tt__Exposure20, MaxExposureTime);
SAME_MEMBER(Exposure20, tt__Exposure20, MinGain);
SAME_MEMBER(Exposure20, tt__Exposure20, MaxGain);
SAME_MEMBER(Exposure20, tt__Exposure20, MinIris);
SAME_MEMBER(Exposure20, tt__Exposure20, MaxIris);
SAME_MEMBER(Exposure20, tt__Exposure20, ExposureTime);
SAME_MEMBER(Exposure20, tt__Exposure20, Gain);
SAME_MEMBER(Exposure20, tt__Exposure20, Iris);

SAME_SIZE(Rectangle, tt__Rectangle);
/* The edges are matched by name; the order of these lines proves nothing about the order in
   memory. */
SAME_MEMBER(Rectangle, tt__Rectangle, bottom);
SAME_MEMBER(Rectangle, tt__Rectangle, top);
SAME_MEMBER(Rectangle, tt__Rectangle, right);
SAME_MEMBER(Rectangle, tt__Rectangle, left);

SAME_SIZE(FocusConfiguration20, tt__FocusConfiguration20);
SAME_MEMBER(FocusConfiguration20, tt__FocusConfiguration20, AutoFocusMode);
SAME_MEMBER(FocusConfiguration20, tt__FocusConfiguration20, DefaultSpeed);
SAME_MEMBER(FocusConfiguration20, tt__FocusConfiguration20, NearLimit);
SAME_MEMBER(FocusConfiguration20, tt__FocusConfiguration20, FarLimit);
/* The members from here on are not used when settings are applied, but gSOAP walks the whole
   record when it writes a response, so they must be in place as well. */
SAME_MEMBER(FocusConfiguration20, tt__FocusConfiguration20, Extension);
SAME_MEMBER(FocusConfiguration20, tt__FocusConfiguration20, AFMode);
SAME_MEMBER(FocusConfiguration20, tt__FocusConfiguration20, __anyAttribute);

SAME_SIZE(WideDynamicRange20, tt__WideDynamicRange20);
SAME_MEMBER(WideDynamicRange20, tt__WideDynamicRange20, Mode);
SAME_MEMBER(WideDynamicRange20, tt__WideDynamicRange20, Level);

SAME_SIZE(WhiteBalance20, tt__WhiteBalance20);
SAME_MEMBER(WhiteBalance20, tt__WhiteBalance20, Mode);
SAME_MEMBER(WhiteBalance20, tt__WhiteBalance20, CrGain);
SAME_MEMBER(WhiteBalance20, tt__WhiteBalance20, CbGain);
SAME_MEMBER(WhiteBalance20, tt__WhiteBalance20, Extension);
SAME_MEMBER(WhiteBalance20, tt__WhiteBalance20, __anyAttribute);

SAME_SIZE(ImagingSettingsExtension20, tt__ImagingSettingsExtension20);
/* In gSOAP's convention, a __size member gives the number of elements behind the pointer that
   follows it. A shifted count would make the engine read past the array or skip elements. */
SAME_MEMBER(ImagingSettingsExtension20, tt__ImagingSettingsExtension20, __size);
SAME_MEMBER(ImagingSettingsExtension20, tt__ImagingSettingsExtension20, __any);
SAME_MEMBER(ImagingSettingsExtension20, tt__ImagingSettingsExtension20, ImageStabilization);
SAME_MEMBER(ImagingSettingsExtension20, tt__ImagingSettingsExtension20, Extension);

SAME_SIZE(ImageStabilization, tt__ImageStabilization);
SAME_MEMBER(ImageStabilization, tt__ImageStabilization, Mode);
SAME_MEMBER(ImageStabilization, tt__ImageStabilization, Level);
SAME_MEMBER(ImageStabilization, tt__ImageStabilization, Extension);
SAME_MEMBER(ImageStabilization, tt__ImageStabilization, __anyAttribute);

SAME_SIZE(ImagingSettingsExtension202, tt__ImagingSettingsExtension202);
/* The same pairing of count and pointer, with the count named after its array; extension() in
   imaging_set.c reads this count to see whether the request carries any entries. */
SAME_MEMBER(ImagingSettingsExtension202, tt__ImagingSettingsExtension202,
            __sizeIrCutFilterAutoAdjustment);
SAME_MEMBER(ImagingSettingsExtension202, tt__ImagingSettingsExtension202,
            IrCutFilterAutoAdjustment);
SAME_MEMBER(ImagingSettingsExtension202, tt__ImagingSettingsExtension202, Extension);

SAME_SIZE(ImagingSettingsExtension203, tt__ImagingSettingsExtension203);
/* The innermost record that imaging_set.c reaches through the Extension chain; a wrong offset at
   any link would send all later reads astray. */
SAME_MEMBER(ImagingSettingsExtension203, tt__ImagingSettingsExtension203, ToneCompensation);
SAME_MEMBER(ImagingSettingsExtension203, tt__ImagingSettingsExtension203, Defogging);
SAME_MEMBER(ImagingSettingsExtension203, tt__ImagingSettingsExtension203, NoiseReduction);
SAME_MEMBER(ImagingSettingsExtension203, tt__ImagingSettingsExtension203, Extension);

SAME_SIZE(ToneCompensation, tt__ToneCompensation);
/* Mode is a string here and in Defogging, not an enumeration, so neither has entries among the
   numbers at the end. */
SAME_MEMBER(ToneCompensation, tt__ToneCompensation, Mode);
SAME_MEMBER(ToneCompensation, tt__ToneCompensation, Level);
SAME_MEMBER(ToneCompensation, tt__ToneCompensation, Extension);
SAME_MEMBER(ToneCompensation, tt__ToneCompensation, __anyAttribute);

SAME_SIZE(Defogging, tt__Defogging);
SAME_MEMBER(Defogging, tt__Defogging, Mode);
SAME_MEMBER(Defogging, tt__Defogging, Level);
SAME_MEMBER(Defogging, tt__Defogging, Extension);
SAME_MEMBER(Defogging, tt__Defogging, __anyAttribute);

SAME_SIZE(NoiseReduction, tt__NoiseReduction);
/* Level is a float held by value, unlike the optional levels of the other records. If one side
   made it a pointer, the size comparison would catch it where pointers take eight bytes. */
SAME_MEMBER(NoiseReduction, tt__NoiseReduction, Level);
SAME_MEMBER(NoiseReduction, tt__NoiseReduction, __size);
SAME_MEMBER(NoiseReduction, tt__NoiseReduction, __any);
SAME_MEMBER(NoiseReduction, tt__NoiseReduction, __anyAttribute);

/* The enumeration numbers the library writes are gSOAP's, in the schema's order. */
SAME_NUMBER(0, tt__ExposureMode__AUTO);
SAME_NUMBER(1, tt__ExposureMode__MANUAL);
SAME_NUMBER(0, tt__ExposurePriority__LowNoise);
SAME_NUMBER(1, tt__ExposurePriority__FrameRate);
/* ON comes first here, while the on/off modes further down start with OFF. A number carried over
   from one of those would invert the filter. */
SAME_NUMBER(0, tt__IrCutFilterMode__ON);
SAME_NUMBER(1, tt__IrCutFilterMode__OFF);
SAME_NUMBER(2, tt__IrCutFilterMode__AUTO);
SAME_NUMBER(0, tt__WhiteBalanceMode__AUTO);
SAME_NUMBER(1, tt__WhiteBalanceMode__MANUAL);
SAME_NUMBER(0, tt__AutoFocusMode__AUTO);
SAME_NUMBER(1, tt__AutoFocusMode__MANUAL);
/* For this and the next two enumerations OFF is 0, so a zeroed record reads as switched off. */
SAME_NUMBER(0, tt__BacklightCompensationMode__OFF);
SAME_NUMBER(1, tt__BacklightCompensationMode__ON);
SAME_NUMBER(0, tt__WideDynamicMode__OFF);
SAME_NUMBER(1, tt__WideDynamicMode__ON);
SAME_NUMBER(0, tt__ImageStabilizationMode__OFF);
SAME_NUMBER(1, tt__ImageStabilizationMode__ON);
/* IrCutFilter is reached through a pointer, so its member check compares only pointer sizes. This
   assertion covers the value behind it, which must be 32 bits wide for both sides to read and
   write the same bytes. */
_Static_assert(sizeof(enum tt__IrCutFilterMode) == sizeof(int32_t),
               "gSOAP's enumerations are not 32-bit");
