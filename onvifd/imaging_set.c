/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SetImagingSettings: every member checked against the camera's options, translated into
 * the control service's vocabulary, staged, and committed once; nothing when one fails. */
#include <math.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "imaging_options.h"
#include "onvifd.h"

/* ONVIF's levels run from 0 to 1; the services' from 0 to 100. */
#define LEVEL_SCALE 100.0f

/* Carries one request from checking to commit. onvifd_set_imaging_settings() fills a Change with
   the camera's options and current settings, and check_all() walks the request through helpers
   that either stage() a translated value or fail() with a message. Checking goes on after a
   failure, but only the first message is kept, and once it is set nothing is sent. Without a
   problem, onvifd_commit() puts the staged values into one save set, and the focus mode, held
   apart in the Change, follows a successful commit. On either path the staged values and the
   snapshot must be released exactly once. */
typedef struct {
    struct soap *soap;
    OnvifdOptions *options;
    const struct tt__ImagingSettings20 *current;
    GArray *staged; /* OnvifdStaged */
    char *problem;  /* the first member that failed, on the context */
    gboolean focus_change;
    OnvifdFocus focus;
} Change;

/* Does not stop its caller: later checks still run and may stage more values, which are then
   released unsent. The client hears of the earliest failure in check_all()'s order. */
G_GNUC_PRINTF(2, 3) static void fail(Change *c, const char *format, ...)
{
    if (c->problem)
        return;
    va_list args;
    va_start(args, format);
    char *text = g_strdup_vprintf(format, args);
    va_end(args);
    /* The copy belongs to the SOAP context, so it is still there when the fault is built and needs
       no free of its own. */
    c->problem = soap_strdup(c->soap, text);
    g_free(text);
}

/* Sinking turns a freshly made floating value into a reference that the array owns. The array has
   no clear function, so onvifd_commit() must drop that reference or, after a failure, the loop in
   onvifd_set_imaging_settings(). */
static void stage(Change *c, TimgProperty id, GVariant *value)
{
    OnvifdStaged s = {id, g_variant_ref_sink(value)};
    g_array_append_val(c->staged, s);
}

GVariant *onvifd_word_value(TimgProps *props, TimgProperty id, const char *word)
{
    /* The exposure priority's words are numbers: the library's own "0" and "100", never
     * a client's text, so strtol needs no check here. */
    if (id == TIMG_EXPOSURE_PRIORITY)
        return g_variant_new_int32((gint32)strtol(word, NULL, 10));
    g_autoptr(GVariant) now = NULL;
    /* The type follows the value in the snapshot: "on" goes out as a byte string when the current
       value is one, and as a plain string otherwise, also when the lookup finds no current value. */
    const gboolean bytes = ws_imaging_lookup_value(props, id, &now) &&
                           g_variant_is_of_type(now, G_VARIANT_TYPE_BYTESTRING);
    return bytes ? g_variant_new_bytestring(word) : g_variant_new_string(word);
}

static GVariant *word_value(Change *c, TimgProperty id, const char *word)
{
    return onvifd_word_value(&c->options->props, id, word);
}

OnvifdCommit onvifd_commit(TimgProps *props, int video_source, OnvifdStaged *values, guint n)
{
    TimgSaveSet set;
    /* The set must start out empty, since values are added to it one by one and it is freed even
       when nothing was added. */
    memset(&set, 0, sizeof set);
    OnvifdCommit result = ONVIFD_COMMITTED;
    for (guint i = 0; i < n; i++) {
        /* The set takes a value over only when it stages it: hold our own reference
         * across the call and drop it after, whatever the answer. */
        GVariant *value = values[i].value;
        /* Only a floating value is sunk. On a value the caller already owns outright,
           g_variant_ref_sink() would add a second reference, and the single unref below would then
           leak it. */
        if (g_variant_is_floating(value))
            g_variant_ref_sink(value);
        /* After the first id without a property nothing more is added, but the loop runs on so
           that the remaining values are released too. */
        if (result == ONVIFD_COMMITTED &&
            !ws_imaging_save_properties_add(&set, values[i].id, value))
            result = ONVIFD_NO_PROPERTY;
        g_variant_unref(value);
        /* The entry owns nothing from here on, so the caller must not unref it again. */
        values[i].value = NULL;
    }
    /* With n at 0 nothing is sent and the result stays ONVIFD_COMMITTED. That is how a request
       succeeds when it only repeats settings that cannot be changed, or only changes the focus
       mode. */
    if (result == ONVIFD_COMMITTED && n > 0 && !ws_imaging_save_properties(&set, video_source))
        result = ONVIFD_REFUSED;
    /* Releases the builders and the snapshot; the snapshot then holds nothing. */
    ws_imaging_save_properties_free(&set, props);
    /* The caller's options still contain this snapshot and are released later, so the old pointers
       must not stay behind to be freed twice. */
    props->legacy_props = props->legacy_ranges = NULL;
    props->stream_props = props->stream_ranges = NULL;
    return result;
}

static gboolean same_float(const float *want, const float *have)
{
    /* Two absent values count as equal; one absent and one present do not. */
    if (!want || !have)
        return want == have;
    /* The tolerance grows with the current value but never drops below 0.0001: around 50 it is
       0.005, around 0.5 it is 0.0001. It absorbs the rounding of a number that went out as text
       and came back. A NaN compares false and so counts as different. */
    return fabsf(*want - *have) <= 1e-4f * fmaxf(1.0f, fabsf(*have));
}

/* A member that has no options: a request may repeat its current value, nothing else. */
static void fixed(Change *c, const char *name, const float *want, const float *have)
{
    /* An omitted member passes. A value that is sent passes only as a repeat, and nothing is
       staged for it, because there is nothing to change. */
    if (want && !same_float(want, have))
        fail(c, "%s cannot be set on this camera", name);
}

/* A number on the service's own scale, within its range. */
static void number(Change *c, const char *name, TimgProperty id, const float *want,
                   const float *have)
{
    const OnvifdSpan *span = &c->options->span[id];
    if (!want)
        return;
    /* Without a range there is nothing to check against, so the member is treated as fixed:
       clients often send back a whole record they have just read, and that must not fail. */
    if (!span->present) {
        fixed(c, name, want, have);
        return;
    }
    /* Caught before the range test so that the message names the real problem instead of printing
       NaN against a range. */
    if (isnan(*want)) {
        fail(c, "%s is not a number", name);
        return;
    }
    if (!(*want >= span->min && *want <= span->max)) {
        fail(c, "%s %g is outside its range, %g to %g", name, (double)*want, (double)span->min,
             (double)span->max);
        return;
    }
    /* The range is tested on the number as sent and the rounding comes after: with a range of 0 to
       100, 50.4 is staged as 50, while 100.3 is refused rather than rounded down to 100. */
    stage(c, id, g_variant_new_int32((gint32)lrintf(*want)));
}

/* A level from 0 to 1, which the service keeps from 0 to 100; the service's value in *out. */
static gboolean level(Change *c, const char *name, TimgProperty id, const float *want, gint32 *out)
{
    /* Callers must have seen that the span is present and that want is not NULL; neither is tested
       here. */
    const OnvifdSpan *span = &c->options->span[id];
    if (isnan(*want)) {
        fail(c, "%s is not a number", name);
        return FALSE;
    }
    if (!(*want >= 0.0f && *want <= 1.0f)) {
        fail(c, "%s %g is outside its range, 0 to 1", name, (double)*want);
        return FALSE;
    }
    const gint32 v = (gint32)lrintf(*want * LEVEL_SCALE);
    /* The camera may take only part of the 0 to 100 scale. With a span of 0 to 80, a Level of 0.9
       becomes 90 and fails, and the message gives the limits on the client's scale, 0 to 0.8. */
    if (v < span->min || v > span->max) {
        fail(c, "%s %g is outside this camera's range, %g to %g", name, (double)*want,
             (double)(span->min / LEVEL_SCALE), (double)(span->max / LEVEL_SCALE));
        return FALSE;
    }
    *out = v;
    /* The output is written only on success, so a caller's initial value survives a failure. */
    return TRUE;
}

/* The counterpart of number() for members that ONVIF expresses from 0 to 1: 0.5 is staged as 50.
   Without a span, want and have are compared on ONVIF's scale, with no conversion. */
static void scaled(Change *c, const char *name, TimgProperty id, const float *want,
                   const float *have)
{
    gint32 v = 0;
    if (!want)
        return;
    if (!c->options->span[id].present)
        fixed(c, name, want, have);
    else if (level(c, name, id, want, &v))
        stage(c, id, g_variant_new_int32(v));
}

/* An ONVIF enumeration value, translated with the pairs of the option builder. */
static void mode(Change *c, const char *name, TimgProperty id, int want, const char *word,
                 gboolean has_current, int current)
{
    const TimgEnumRange *list = &c->options->modes[id];
    /* No list means that the camera offers no choice, so only a repeat of the current mode passes.
       A missing current mode is a failure, whatever the placeholder in current says. */
    if (list->count == 0) {
        if (!has_current || current != want)
            fail(c, "%s cannot be set on this camera", name);
        return;
    }
    for (guint32 i = 0; i < list->count; i++) {
        /* The pairs are parallel arrays: the index of the matching ONVIF number also picks the
           service's word. A listed mode is staged even when it equals the current one. */
        if (list->onvif_values[i] == want) {
            /* The autofocus mode is only validated here; focus() records the change for after the
               commit. */
            if (id != TIMG_AUTO_FOCUS_MODE)
                stage(c, id, word_value(c, id, list->dbus_values[i]));
            return;
        }
    }
    fail(c, "%s %s is not one of this camera's modes", name, word);
}

/* An ONVIF mode word (tone compensation, defogging); the service's word, or NULL. */
static const char *mode_word(Change *c, const char *name, TimgProperty id, const char *want)
{
    const TimgEnumStringRange *list = &c->options->words[id];
    /* An absent mode skips the loop and ends in the failure below, reported as "(none)". The
       client's spelling must match exactly, including case. */
    for (guint32 i = 0; want && i < list->count; i++) {
        if (strcmp(list->onvif_values[i], want) == 0)
            return list->dbus_values[i];
    }
    fail(c, "%s %s is not one of this camera's modes", name, want ? want : "(none)");
    return NULL;
}

static gboolean same_string(const char *want, const char *have)
{
    /* Unlike same_float(), two absent strings are not equal, so a missing mode never passes as a
       repeat. */
    return want && have && strcmp(want, have) == 0;
}

/* Builds the name of gSOAP's enum-to-text function, such as soap_tt__ExposureMode2s, and expects a
   Change named c in scope. The text serves only the error message; matching is done on the number. */
#define WORD(type, value) soap_##type##2s(c->soap, (value))

/* The current record h may be NULL when the snapshot yields no exposure settings. Each read of it
   is guarded, and a missing member then counts as having no current value. */
static void exposure(Change *c, const struct tt__Exposure20 *w, const struct tt__Exposure20 *h)
{
    mode(c, "Exposure Mode", TIMG_EXPOSURE_MODE, (int)w->Mode, WORD(tt__ExposureMode, w->Mode),
         h != NULL, h ? (int)h->Mode : 0);
    if (w->Priority)
        mode(c, "Exposure Priority", TIMG_EXPOSURE_PRIORITY, (int)*w->Priority,
             WORD(tt__ExposurePriority, *w->Priority), h && h->Priority,
             h && h->Priority ? (int)*h->Priority : 0);
    if (w->Window) {
        const struct tt__Rectangle *a = w->Window;
        const struct tt__Rectangle *b = h ? h->Window : NULL;
        /* No property stands behind the window, so it passes only when all four edges repeat the
           current ones; an edge absent on both sides counts as a match. */
        if (!b || !same_float(a->bottom, b->bottom) || !same_float(a->top, b->top) ||
            !same_float(a->right, b->right) || !same_float(a->left, b->left))
            fail(c, "Exposure Window cannot be set on this camera");
    }
    /* The times, gains and irises below are already on the service's own scale, so they go through
       number(), which rounds without multiplying by 100. */
    number(c, "Exposure MinExposureTime", TIMG_MIN_EXPOSURE_TIME, w->MinExposureTime,
           h ? h->MinExposureTime : NULL);
    number(c, "Exposure MaxExposureTime", TIMG_MAX_EXPOSURE_TIME, w->MaxExposureTime,
           h ? h->MaxExposureTime : NULL);
    number(c, "Exposure MinGain", TIMG_MIN_GAIN, w->MinGain, h ? h->MinGain : NULL);
    number(c, "Exposure MaxGain", TIMG_MAX_GAIN, w->MaxGain, h ? h->MaxGain : NULL);
    number(c, "Exposure MinIris", TIMG_MIN_IRIS, w->MinIris, h ? h->MinIris : NULL);
    number(c, "Exposure MaxIris", TIMG_MAX_IRIS, w->MaxIris, h ? h->MaxIris : NULL);
    number(c, "Exposure ExposureTime", TIMG_EXPOSURE_TIME, w->ExposureTime,
           h ? h->ExposureTime : NULL);
    number(c, "Exposure Gain", TIMG_GAIN, w->Gain, h ? h->Gain : NULL);
    number(c, "Exposure Iris", TIMG_IRIS, w->Iris, h ? h->Iris : NULL);
}

/* The autofocus mode belongs to the focus library: it changes after the commit. */
static void focus(Change *c, const struct tt__FocusConfiguration20 *w,
                  const struct tt__FocusConfiguration20 *h)
{
    mode(c, "Focus AutoFocusMode", TIMG_AUTO_FOCUS_MODE, (int)w->AutoFocusMode,
         WORD(tt__AutoFocusMode, w->AutoFocusMode), h != NULL, h ? (int)h->AutoFocusMode : 0);
    /* Recorded even when mode() has just failed, which is harmless: the problem it set prevents
       the commit, and the focus is switched only after one. A camera without a mode list gets no
       focus change at all. */
    if (c->options->modes[TIMG_AUTO_FOCUS_MODE].count) {
        c->focus_change = TRUE;
        c->focus =
            w->AutoFocusMode == tt__AutoFocusMode__AUTO ? ONVIFD_FOCUS_AUTO : ONVIFD_FOCUS_MANUAL;
    }
    number(c, "Focus DefaultSpeed", TIMG_FOCUS_DEFAULT_SPEED, w->DefaultSpeed,
           h ? h->DefaultSpeed : NULL);
    number(c, "Focus NearLimit", TIMG_FOCUS_NEAR_LIMIT, w->NearLimit, h ? h->NearLimit : NULL);
    number(c, "Focus FarLimit", TIMG_FOCUS_FAR_LIMIT, w->FarLimit, h ? h->FarLimit : NULL);
}

/* Tone compensation is one level on the camera: OFF is 0, ON any level above it. */
static void tone_compensation(Change *c, const struct tt__ToneCompensation *w,
                              const struct tt__ToneCompensation *h)
{
    /* One property serves both as the list of mode words and as the level's range, so ON and OFF
       end up as a number staged under this id. */
    const TimgProperty id = TIMG_TONE_COMPENSATION;
    if (c->options->words[id].count == 0) {
        if (!h || !same_string(w->Mode, h->Mode))
            fail(c, "ToneCompensation cannot be set on this camera");
        fixed(c, "ToneCompensation Level", w->Level, h ? h->Level : NULL);
        return;
    }
    const char *word = mode_word(c, "ToneCompensation Mode", id, w->Mode);
    if (!word)
        return;
    if (g_ascii_strcasecmp(word, "off") == 0) {
        /* OFF is level 0 on this camera, so a level sent with OFF cannot apply: ONVIF's
         * imaging test procedure switches the mode while repeating the current level, and
         * a camera that took the level would stay on. The level is checked as a level and
         * otherwise ignored. */
        gint32 ignored = 0;
        if (w->Level && c->options->span[id].present &&
            !level(c, "ToneCompensation Level", id, w->Level, &ignored))
            return;
        stage(c, id, g_variant_new_int32(0));
        return;
    }
    gint32 v = 0;
    if (w->Level && !c->options->span[id].present) {
        fixed(c, "ToneCompensation Level", w->Level, h ? h->Level : NULL);
    } else if (w->Level) {
        /* A small level can round to 0: 0.004 becomes 0.4 and then 0, and is raised to 1 below.
           Since 0 has passed the range check here, 1 is also in range whenever the maximum is at
           least 1. */
        if (!level(c, "ToneCompensation Level", id, w->Level, &v))
            return;
        /* ON is any level above 0 on this camera, so ON with Level 0 cannot be taken as
         * sent: ONVIF's imaging test procedure switches the mode on while repeating the
         * current level, which is 0 while it is off. The mode wins: the camera goes on at
         * its lowest level above 0. */
        if (v == 0 && c->options->span[id].max >= 1)
            v = 1;
        /* Still 0 only when the camera's maximum is below 1, so there is no level that would mean
           ON. */
        if (v == 0)
            fail(c, "ToneCompensation ON needs a Level above 0, which this camera does not have");
        else
            stage(c, id, g_variant_new_int32(v));
    } else if (!h || !same_string(h->Mode, w->Mode)) {
        /* ON without a level, on a camera where it is off now: no level to switch on with. */
        fail(c, "ToneCompensation ON needs a Level on this camera");
    }
}

/* Mode and level are separate properties here, unlike tone compensation, so each is checked and
   staged on its own and a level does not depend on the mode sent with it. */
static void defogging(Change *c, const struct tt__Defogging *w, const struct tt__Defogging *h)
{
    if (c->options->words[TIMG_DEFOGGING_MODE].count == 0) {
        if (!h || !same_string(w->Mode, h->Mode))
            fail(c, "Defogging cannot be set on this camera");
        fixed(c, "Defogging Level", w->Level, h ? h->Level : NULL);
        return;
    }
    const char *word = mode_word(c, "Defogging Mode", TIMG_DEFOGGING_MODE, w->Mode);
    if (word)
        stage(c, TIMG_DEFOGGING_MODE, word_value(c, TIMG_DEFOGGING_MODE, word));
    scaled(c, "Defogging Level", TIMG_DEFOGGING_LEVEL, w->Level, h ? h->Level : NULL);
}

/* Whether the noise reduction's on/off property lists @word. */
static gboolean noise_reduction_lists(Change *c, const char *word)
{
    g_autoptr(GVariant) dict = NULL;
    gboolean found = FALSE;
    if (!ws_imaging_get_range(&c->options->props, TIMG_NOISE_REDUCTION_MODE, &dict))
        return FALSE;
    g_autoptr(GVariant) values = g_variant_lookup_value(dict, "valid_values", NULL);
    /* Anything but an array of strings, or no entry at all, counts as the word not being listed. */
    if (values && g_variant_is_of_type(values, G_VARIANT_TYPE("as"))) {
        for (gsize i = 0; i < g_variant_n_children(values) && !found; i++) {
            const char *text = NULL;
            /* The "&s" format borrows the text from the array, so it must not be freed and is
               valid only while values is held. */
            g_variant_get_child(values, i, "&s", &text);
            found = g_ascii_strcasecmp(text, word) == 0;
        }
    }
    return found;
}

/* The level by value; with the camera's noise reduction off, a level above 0 switches it on. */
static void noise_reduction(Change *c, const struct tt__NoiseReduction *w,
                            const struct tt__NoiseReduction *h)
{
    const TimgProperty id = TIMG_NOISE_REDUCTION_LEVEL;
    if (!c->options->span[id].present) {
        /* Level is stored by value in this record and so is never absent; its address is passed to
           fit the pointer-based check. */
        fixed(c, "NoiseReduction Level", &w->Level, h ? &h->Level : NULL);
        return;
    }
    gint32 v = 0;
    if (!level(c, "NoiseReduction Level", id, &w->Level, &v))
        return;
    stage(c, id, g_variant_new_int32(v));
    g_autoptr(GVariant) now = NULL;
    /* Level 0 leaves the on/off property alone, and so does a camera that reports no value for it.
       With the property off, a Level of 0.3 stages both the level 30 and the word "on". */
    if (v > 0 && ws_imaging_lookup_value(&c->options->props, TIMG_NOISE_REDUCTION_MODE, &now)) {
        const char *text =
            g_variant_is_of_type(now, G_VARIANT_TYPE_STRING)       ? g_variant_get_string(now, NULL)
            : g_variant_is_of_type(now, G_VARIANT_TYPE_BYTESTRING) ? g_variant_get_bytestring(now)
                                                                   : "";
        if (g_ascii_strcasecmp(text, "off") == 0) {
            /* If the camera cannot be switched on, the request fails as a whole, and the level
               staged above is released unsent. */
            if (noise_reduction_lists(c, "on"))
                stage(c, TIMG_NOISE_REDUCTION_MODE, word_value(c, TIMG_NOISE_REDUCTION_MODE, "on"));
            else
                fail(c, "NoiseReduction is off on this camera and cannot be switched on");
        }
    }
}

/* ONVIF nests later additions in a chain of Extension records. The request and the current
   settings are followed in step, and the current side may end earlier, which leaves NULL for its
   members. */
static void extension(Change *c, const struct tt__ImagingSettingsExtension20 *w,
                      const struct tt__ImagingSettingsExtension20 *h)
{
    if (w->ImageStabilization) {
        const struct tt__ImageStabilization *a = w->ImageStabilization;
        const struct tt__ImageStabilization *b = h ? h->ImageStabilization : NULL;
        mode(c, "ImageStabilization Mode", TIMG_IMAGE_STABILIZATION_MODE, (int)a->Mode,
             WORD(tt__ImageStabilizationMode, a->Mode), b != NULL, b ? (int)b->Mode : 0);
        number(c, "ImageStabilization Level", TIMG_IMAGE_STABILIZATION_LEVEL, a->Level,
               b ? b->Level : NULL);
    }
    const struct tt__ImagingSettingsExtension202 *w2 = w->Extension;
    const struct tt__ImagingSettingsExtension202 *h2 = h ? h->Extension : NULL;
    if (!w2)
        return;
    /* Even a repeat of the current entries is refused here, as they are not compared. */
    if (w2->__sizeIrCutFilterAutoAdjustment > 0)
        fail(c, "IrCutFilterAutoAdjustment cannot be set on this camera");
    const struct tt__ImagingSettingsExtension203 *w3 = w2->Extension;
    const struct tt__ImagingSettingsExtension203 *h3 = h2 ? h2->Extension : NULL;
    if (!w3)
        return;
    if (w3->ToneCompensation)
        tone_compensation(c, w3->ToneCompensation, h3 ? h3->ToneCompensation : NULL);
    if (w3->Defogging)
        defogging(c, w3->Defogging, h3 ? h3->Defogging : NULL);
    if (w3->NoiseReduction)
        noise_reduction(c, w3->NoiseReduction, h3 ? h3->NoiseReduction : NULL);
}

/* Every member the request carries, in the record's order; members it omits stay. */
static void check_all(Change *c, const struct tt__ImagingSettings20 *w)
{
    /* The top-level current record is read without a NULL test, while each record inside it may be
       absent. */
    const struct tt__ImagingSettings20 *h = c->current;
    if (w->BacklightCompensation) {
        const struct tt__BacklightCompensation20 *b = h->BacklightCompensation;
        mode(c, "BacklightCompensation Mode", TIMG_BACKLIGHT_COMPENSATION,
             (int)w->BacklightCompensation->Mode,
             WORD(tt__BacklightCompensationMode, w->BacklightCompensation->Mode), b != NULL,
             b ? (int)b->Mode : 0);
        /* This level has no property to stage, unlike the mode above it, so it can only be
           repeated. The same holds for the wide dynamic range level and the white balance gains
           below. */
        fixed(c, "BacklightCompensation Level", w->BacklightCompensation->Level,
              b ? b->Level : NULL);
    }
    number(c, "Brightness", TIMG_BRIGHTNESS, w->Brightness, h->Brightness);
    number(c, "ColorSaturation", TIMG_COLOR_SATURATION, w->ColorSaturation, h->ColorSaturation);
    number(c, "Contrast", TIMG_CONTRAST, w->Contrast, h->Contrast);
    if (w->Exposure)
        exposure(c, w->Exposure, h->Exposure);
    if (w->Focus)
        focus(c, w->Focus, h->Focus);
    if (w->IrCutFilter)
        mode(c, "IrCutFilter", TIMG_IR_CUT_FILTER, (int)*w->IrCutFilter,
             WORD(tt__IrCutFilterMode, *w->IrCutFilter), h->IrCutFilter != NULL,
             h->IrCutFilter ? (int)*h->IrCutFilter : 0);
    number(c, "Sharpness", TIMG_SHARPNESS, w->Sharpness, h->Sharpness);
    if (w->WideDynamicRange) {
        const struct tt__WideDynamicRange20 *b = h->WideDynamicRange;
        mode(c, "WideDynamicRange Mode", TIMG_WIDE_DYNAMIC_RANGE_MODE,
             (int)w->WideDynamicRange->Mode, WORD(tt__WideDynamicMode, w->WideDynamicRange->Mode),
             b != NULL, b ? (int)b->Mode : 0);
        fixed(c, "WideDynamicRange Level", w->WideDynamicRange->Level, b ? b->Level : NULL);
    }
    if (w->WhiteBalance) {
        const struct tt__WhiteBalance20 *b = h->WhiteBalance;
        mode(c, "WhiteBalance Mode", TIMG_WHITE_BALANCE_MODE, (int)w->WhiteBalance->Mode,
             WORD(tt__WhiteBalanceMode, w->WhiteBalance->Mode), b != NULL, b ? (int)b->Mode : 0);
        fixed(c, "WhiteBalance CrGain", w->WhiteBalance->CrGain, b ? b->CrGain : NULL);
        fixed(c, "WhiteBalance CbGain", w->WhiteBalance->CbGain, b ? b->CbGain : NULL);
    }
    if (w->Extension)
        extension(c, w->Extension, h->Extension);
}

int onvifd_set_imaging_settings(struct soap *soap, int video_source, OnvifdOptions *options,
                                const struct tt__ImagingSettings20 *request)
{
    Change c = {
        soap,  options,          NULL, g_array_new(FALSE, FALSE, sizeof(OnvifdStaged)), NULL,
        FALSE, ONVIFD_FOCUS_NONE};
    /* Must be read before the commit, which releases the snapshot it is built from. */
    c.current = onvifd_current_settings(soap, &options->props);
    check_all(&c, request);

    int status = SOAP_OK;
    if (c.problem) {
        /* onvifd_commit() is not reached on this path, so the references taken by stage() are
           dropped here. */
        for (guint i = 0; i < c.staged->len; i++)
            g_variant_unref(g_array_index(c.staged, OnvifdStaged, i).value);
        status = onvifd_sender_fault(soap, "ter:InvalidArgVal", "ter:SettingsInvalid", c.problem);
        ws_imaging_free_properties(&options->props);
        options->props.legacy_props = options->props.legacy_ranges = NULL;
        options->props.stream_props = options->props.stream_ranges = NULL;
    } else {
        /* Consumes the values and the snapshot whatever it answers, so none of the cases below
           releases them. */
        switch (onvifd_commit(&options->props, video_source, (OnvifdStaged *)(void *)c.staged->data,
                              c.staged->len)) {
        case ONVIFD_COMMITTED:
            /* The focus library is called only once the other settings are in place, so a refused
               commit leaves the focus mode unchanged. */
            if (c.focus_change)
                onvifd_set_focus(onvifd_of(soap), c.focus);
            break;
        /* Reported as the sender's fault, since the request named a setting the camera lacks; a
           refusal of valid settings is the receiver's fault below. */
        case ONVIFD_NO_PROPERTY:
            status = onvifd_sender_fault(soap, "ter:InvalidArgVal", "ter:SettingsInvalid",
                                         "the camera has no property for one of the settings");
            break;
        default:
            status = onvifd_receiver_fault(soap, "ter:Action", NULL,
                                           "the camera refused the new settings");
            break;
        }
    }
    /* Frees only the array's own memory; its values were released on both paths above. */
    g_array_unref(c.staged);
    return status;
}
