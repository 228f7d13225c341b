/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The ONVIF imaging records that the library fills, in the SOAP engine's member order.
 * Optional elements are pointers (NULL when absent); required enumerations are int32
 * ordinals; members the library never fills close each record so that it is allocated
 * at the engine's full size.
 * Not installed: a daemon's SOAP engine declares these records in its generated code.
 * This copy is the layout that this tree's library, daemon, tool and tests share, and
 * that the build checks the daemon's generated records and the example's own against. */
#ifndef WS_IMAGING_ONVIF_RECORDS_H
#define WS_IMAGING_ONVIF_RECORDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct FloatRange {
    float Min;
    float Max;
};

typedef struct Rectangle {
    float *bottom;
    float *top;
    float *right;
    float *left;
} Rectangle;

typedef struct BacklightCompensation20 {
    int32_t Mode; /* OFF 0, ON 1 */
    float *Level;
} BacklightCompensation20;

typedef struct Exposure20 {
    int32_t Mode;      /* AUTO 0, MANUAL 1 */
    int32_t *Priority; /* LowNoise 0, FrameRate 1 */
    Rectangle *Window;
    float *MinExposureTime;
    float *MaxExposureTime;
    float *MinGain;
    float *MaxGain;
    float *MinIris;
    float *MaxIris;
    float *ExposureTime;
    float *Gain;
    float *Iris;
} Exposure20;

typedef struct FocusConfiguration20 {
    int32_t AutoFocusMode; /* AUTO 0, MANUAL 1 */
    float *DefaultSpeed;
    float *NearLimit;
    float *FarLimit;
    void *Extension;
    char *AFMode;
    char *__anyAttribute;
} FocusConfiguration20;

typedef struct WideDynamicRange20 {
    int32_t Mode; /* OFF 0, ON 1 */
    float *Level;
} WideDynamicRange20;

typedef struct WhiteBalance20 {
    int32_t Mode; /* AUTO 0, MANUAL 1 */
    float *CrGain;
    float *CbGain;
    void *Extension;
    char *__anyAttribute;
} WhiteBalance20;

typedef struct ImageStabilization {
    int32_t Mode; /* OFF 0, ON 1 */
    float *Level;
    void *Extension;
    char *__anyAttribute;
} ImageStabilization;

typedef struct ToneCompensation {
    char *Mode;
    float *Level;
    void *Extension;
    char *__anyAttribute;
} ToneCompensation;

typedef struct Defogging {
    char *Mode;
    float *Level;
    void *Extension;
    char *__anyAttribute;
} Defogging;

typedef struct NoiseReduction {
    float Level;
    int __size;
    char **__any;
    char *__anyAttribute;
} NoiseReduction;

typedef struct ImagingSettingsExtension203 {
    ToneCompensation *ToneCompensation;
    Defogging *Defogging;
    NoiseReduction *NoiseReduction;
    void *Extension;
} ImagingSettingsExtension203;

typedef struct ImagingSettingsExtension202 {
    int __sizeIrCutFilterAutoAdjustment;
    void *IrCutFilterAutoAdjustment;
    ImagingSettingsExtension203 *Extension;
} ImagingSettingsExtension202;

typedef struct ImagingSettingsExtension20 {
    int __size;
    char **__any;
    ImageStabilization *ImageStabilization;
    ImagingSettingsExtension202 *Extension;
} ImagingSettingsExtension20;

struct ImagingSettings20 {
    BacklightCompensation20 *BacklightCompensation;
    float *Brightness;
    float *ColorSaturation;
    float *Contrast;
    Exposure20 *Exposure;
    FocusConfiguration20 *Focus;
    int32_t *IrCutFilter; /* ON 0, OFF 1, AUTO 2 */
    float *Sharpness;
    WideDynamicRange20 *WideDynamicRange;
    WhiteBalance20 *WhiteBalance;
    ImagingSettingsExtension20 *Extension;
};

#ifdef __cplusplus
}
#endif

#endif /* WS_IMAGING_ONVIF_RECORDS_H */
