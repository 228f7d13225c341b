/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The imaging service: capabilities, settings, options, presets, focus moves and status of a video source. */
#include <string.h>

#include "imaging_options.h"
#include "onvif_records.h"
#include "onvifd.h"
#include "platform.h"
#include "server.h"

/* ---- Options ------------------------------------------------------------------------ */

/* Properties whose range is a number span, and those whose range is a list of modes. */
static const TimgProperty SPAN_IDS[] = {
    TIMG_BRIGHTNESS,
    TIMG_COLOR_SATURATION,
    TIMG_CONTRAST,
    TIMG_MIN_EXPOSURE_TIME,
    TIMG_MAX_EXPOSURE_TIME,
    TIMG_MIN_GAIN,
    TIMG_MAX_GAIN,
    TIMG_MIN_IRIS,
    TIMG_MAX_IRIS,
    TIMG_EXPOSURE_TIME,
    TIMG_GAIN,
    TIMG_IRIS,
    TIMG_SHARPNESS,
    TIMG_IMAGE_STABILIZATION_LEVEL,
    TIMG_DEFOGGING_LEVEL,
    TIMG_FOCUS_NEAR_LIMIT,
    TIMG_FOCUS_FAR_LIMIT,
    TIMG_FOCUS_DEFAULT_SPEED,
    TIMG_TONE_COMPENSATION,
    TIMG_NOISE_REDUCTION_LEVEL,
};
/* The autofocus, defogging, tone compensation and noise reduction modes are not listed here
   because onvifd_options_load() fills those separately, after the loop over this table. */
static const TimgProperty MODE_IDS[] = {
    TIMG_BACKLIGHT_COMPENSATION,   TIMG_EXPOSURE_MODE,
    TIMG_EXPOSURE_PRIORITY,        TIMG_IR_CUT_FILTER,
    TIMG_WHITE_BALANCE_MODE,       TIMG_WIDE_DYNAMIC_RANGE_MODE,
    TIMG_IMAGE_STABILIZATION_MODE,
};

/* A NULL dict counts as having no entry, so the result of range_of() can be tested without
   checking it first. With a type given, an entry of another type counts as missing too; a NULL
   type accepts whatever is stored under the key. */
static gboolean has_entry(GVariant *dict, const char *key, const GVariantType *type)
{
    /* The lookup returns a reference of its own, which g_autoptr drops on return. Only the
       presence of the value leaves this function. */
    g_autoptr(GVariant) v = dict ? g_variant_lookup_value(dict, key, type) : NULL;
    return v != NULL;
}

/* The option builders test their input with criticals; these tests come first. */
static gboolean has_span(GVariant *dict)
{
    /* Both ends must be there as 32-bit integers. A dictionary with min 0 and no max, or with a
       max stored as a double, is no span, and the property then stays absent from the options. */
    return has_entry(dict, "min", G_VARIANT_TYPE_INT32) &&
           has_entry(dict, "max", G_VARIANT_TYPE_INT32);
}

/* Only the presence of the list is tested, not its type or length, so an empty list passes here
   and shows up later as a count of 0. */
static gboolean has_values(GVariant *dict)
{
    return has_entry(dict, "valid_values", NULL);
}

/* The caller owns the returned dictionary, hence the g_autoptr at the call sites. A property
   without a range gives NULL, which has_span() and has_values() turn into FALSE. */
static GVariant *range_of(TimgProps *props, TimgProperty id)
{
    GVariant *dict = NULL;
    return ws_imaging_get_range(props, id, &dict) ? dict : NULL;
}

/* Reads the ranges of one video source and sorts them into four stores: number spans, mode lists,
   word lists and the noise reduction flag. The first three are indexed by the TimgProperty itself,
   so a property missing from the camera leaves its slot zeroed. FALSE means that the ranges could
   not be read; the callers run onvifd_options_free() in that case as well. */
gboolean onvifd_options_load(struct soap *soap, int video_source, OnvifdOptions *o)
{
    /* This must come before the first return: callers free the options even when loading fails,
       and the release would otherwise read uninitialized pointers from the stack. */
    memset(o, 0, sizeof *o);
    o->props.s = soap;
    o->props.video_source = video_source;
    if (!ws_imaging_get_ranges(&o->props))
        return FALSE;
    TimgProps *props = &o->props;

    /* A property that has no complete span, or for which the library returns no range, is skipped
       without failing the load. The limits are copied by value, so o->span does not depend on the
       dictionary, which is released at the end of each pass. */
    for (size_t i = 0; i < G_N_ELEMENTS(SPAN_IDS); i++) {
        g_autoptr(GVariant) dict = range_of(props, SPAN_IDS[i]);
        if (has_span(dict)) {
            const FloatRange *r = ws_imaging_get_float_range(props, dict);
            if (r)
                o->span[SPAN_IDS[i]] = (OnvifdSpan){TRUE, r->Min, r->Max};
        }
    }
    /* The index is the property and not i: the modes of TIMG_WHITE_BALANCE_MODE land in
       o->modes[TIMG_WHITE_BALANCE_MODE], where the MODES macro looks for them. */
    for (size_t i = 0; i < G_N_ELEMENTS(MODE_IDS); i++) {
        const TimgProperty id = MODE_IDS[i];
        g_autoptr(GVariant) dict = range_of(props, id);
        /* The exposure priority's modes come from a span, the others' from a list. */
        if (id == TIMG_EXPOSURE_PRIORITY ? has_span(dict) : has_values(dict))
            ws_imaging_get_enum_range(props, id, dict, &o->modes[id]);
    }
    /* The autofocus modes are the focus library's, not the control service's: a lens
     * with automatic focus can be switched both ways. */
    if (ws_imaging_focus_auto(video_source) || ws_imaging_motorized_focus_auto(video_source)) {
        /* The parsed variant starts with a floating reference. Sinking it gives this scope a real
           one, which g_autoptr then drops. */
        g_autoptr(GVariant) dict =
            g_variant_ref_sink(g_variant_new_parsed("{'valid_values': <[1, 0]>}"));
        /* The made-up dictionary has the same valid_values shape as a camera's list, so the two
           autofocus modes go through the same builder as the modes read from the camera. Without
           automatic focus the slot stays zeroed and counts as an empty list. */
        ws_imaging_get_enum_range(props, TIMG_AUTO_FOCUS_MODE, dict,
                                  &o->modes[TIMG_AUTO_FOCUS_MODE]);
    }
    g_autoptr(GVariant) defog = range_of(props, TIMG_DEFOGGING_MODE);
    if (has_values(defog))
        ws_imaging_get_string_enum_range(props, TIMG_DEFOGGING_MODE, defog,
                                         &o->words[TIMG_DEFOGGING_MODE]);
    /* Tone compensation is one level; the builder gives its two mode words. */
    g_autoptr(GVariant) tone = range_of(props, TIMG_TONE_COMPENSATION);
    /* Any range at all is enough here, unlike for defogging, where a valid_values list must be
       present. The level's own limits were already taken by the span loop, as
       TIMG_TONE_COMPENSATION is also in SPAN_IDS. */
    if (tone)
        ws_imaging_get_string_enum_range(props, TIMG_TONE_COMPENSATION, tone,
                                         &o->words[TIMG_TONE_COMPENSATION]);
    /* Walks the enumeration from the mode to the level, so it depends on their order in
       TimgProperty. A range for either one is enough to set the flag, even when it is no usable
       span. */
    for (TimgProperty id = TIMG_NOISE_REDUCTION_MODE; id <= TIMG_NOISE_REDUCTION_LEVEL; id++) {
        g_autoptr(GVariant) dict = range_of(props, id);
        if (dict)
            o->noise_reduction = TRUE;
    }
    return TRUE;
}

void onvifd_options_free(OnvifdOptions *o)
{
    /* Needs o->props to have been zeroed or loaded by onvifd_options_load(). The spans are plain
       values inside the structure and need no release. */
    ws_imaging_free_properties(&o->props);
    /* The release leaves the pointers as they were; a second one must find nothing. */
    o->props.legacy_props = o->props.legacy_ranges = NULL;
    o->props.stream_props = o->props.stream_ranges = NULL;
}

/* Turns an absent span into NULL, which leaves the optional element out of the answer. A present
   span of 0 to 0 is still sent, because the flag decides and not the numbers. */
static struct tt__FloatRange *float_range(struct soap *soap, const OnvifdSpan *span)
{
    if (!span->present)
        return NULL;
    /* The library's FloatRange is gSOAP's tt:FloatRange (layout_check.c). */
    return (struct tt__FloatRange *)ws_imaging_get_float_range_min_max(soap, span->min, span->max);
}

/* The ONVIF numbers of a list, each once, in the camera's order, with their count in *n. */
static int *unique_numbers(struct soap *soap, const TimgEnumRange *list, int *n)
{
    *n = 0;
    /* The count is already 0 here, so the NULL array and its size agree. */
    if (list->count == 0)
        return NULL;
    /* Sized for the case without duplicates; the tail stays unused when some are dropped. The
       memory belongs to the soap context, so it outlives this call and is not freed by hand. */
    int *numbers = soap_malloc(soap, list->count * sizeof *numbers);
    /* Several camera modes can map to one ONVIF value, which must not be offered twice. With
       onvif_values 1, 0, 1 the third entry matches numbers[0] and is dropped, leaving 1, 0 and a
       count of 2. The inner loop stops at the first match. */
    for (guint32 i = 0; i < list->count; i++) {
        gboolean seen = FALSE;
        for (int j = 0; j < *n && !seen; j++)
            seen = numbers[j] == list->onvif_values[i];
        if (!seen)
            numbers[(*n)++] = list->onvif_values[i];
    }
    return numbers;
}

/* The same for a list of ONVIF words. */
static int unique_words(struct soap *soap, const TimgEnumStringRange *list, char ***out)
{
    *out = NULL;
    /* Returning 0 with *out at NULL lets the caller use the count directly as its test for whether
       to send the record. */
    if (list->count == 0)
        return 0;
    /* Only the array is allocated here. Its entries are the list's own string pointers, so those
       strings must last until gSOAP has serialized the answer, which happens after the operation
       returns. */
    char **words = soap_malloc(soap, list->count * sizeof *words);
    int n = 0;
    for (guint32 i = 0; i < list->count; i++) {
        gboolean seen = FALSE;
        for (int j = 0; j < n && !seen; j++)
            seen = strcmp(words[j], list->onvif_values[i]) == 0;
        if (!seen)
            words[n++] = list->onvif_values[i];
    }
    *out = words;
    /* The count is at least 1 here, since the first word of a list that is not empty has nothing
       to match. */
    return n;
}

/* gSOAP's enumerations are ints in C: a list of numbers is a list of enum values.
 * Fills @array and @size from the modes of @id; the count is the macro's value. */
#define MODES(soap, o, id, size, array) \
    ((array) = (void *)unique_numbers((soap), &(o)->modes[(id)], &(size)), (size))

/* Builds the answer on the soap context from what onvifd_options_load() collected, without asking
   the camera again. Records are allocated first and linked into their parent only if they have
   something to say; one that is not linked is not serialized. */
struct tt__ImagingOptions20 *onvifd_options_to_onvif(struct soap *soap, const OnvifdOptions *o)
{
    struct tt__ImagingOptions20 *x = ONVIFD_NEW(soap, struct tt__ImagingOptions20);

    /* A record whose Mode list is required is sent only when the camera lists a mode. */
    struct tt__BacklightCompensationOptions20 *blc =
        ONVIFD_NEW(soap, struct tt__BacklightCompensationOptions20);
    /* MODES fills the array and the size and then yields the size, so this one condition both
       stores the list and decides whether the record is linked. */
    if (MODES(soap, o, TIMG_BACKLIGHT_COMPENSATION, blc->__sizeMode, blc->Mode))
        x->BacklightCompensation = blc;
    x->Brightness = float_range(soap, &o->span[TIMG_BRIGHTNESS]);
    x->ColorSaturation = float_range(soap, &o->span[TIMG_COLOR_SATURATION]);
    x->Contrast = float_range(soap, &o->span[TIMG_CONTRAST]);

    struct tt__ExposureOptions20 *exposure = ONVIFD_NEW(soap, struct tt__ExposureOptions20);
    /* The exposure mode list decides for the whole record: without a mode, the time, gain and iris
       spans are left out even if the camera gave them. The priority list inside may be empty, so
       its count is ignored. */
    if (MODES(soap, o, TIMG_EXPOSURE_MODE, exposure->__sizeMode, exposure->Mode)) {
        (void)MODES(soap, o, TIMG_EXPOSURE_PRIORITY, exposure->__sizePriority, exposure->Priority);
        exposure->MinExposureTime = float_range(soap, &o->span[TIMG_MIN_EXPOSURE_TIME]);
        exposure->MaxExposureTime = float_range(soap, &o->span[TIMG_MAX_EXPOSURE_TIME]);
        exposure->MinGain = float_range(soap, &o->span[TIMG_MIN_GAIN]);
        exposure->MaxGain = float_range(soap, &o->span[TIMG_MAX_GAIN]);
        exposure->MinIris = float_range(soap, &o->span[TIMG_MIN_IRIS]);
        exposure->MaxIris = float_range(soap, &o->span[TIMG_MAX_IRIS]);
        exposure->ExposureTime = float_range(soap, &o->span[TIMG_EXPOSURE_TIME]);
        exposure->Gain = float_range(soap, &o->span[TIMG_GAIN]);
        exposure->Iris = float_range(soap, &o->span[TIMG_IRIS]);
        x->Exposure = exposure;
    }

    struct tt__FocusOptions20 *focus = ONVIFD_NEW(soap, struct tt__FocusOptions20);
    (void)MODES(soap, o, TIMG_AUTO_FOCUS_MODE, focus->__sizeAutoFocusModes, focus->AutoFocusModes);
    focus->DefaultSpeed = float_range(soap, &o->span[TIMG_FOCUS_DEFAULT_SPEED]);
    focus->NearLimit = float_range(soap, &o->span[TIMG_FOCUS_NEAR_LIMIT]);
    focus->FarLimit = float_range(soap, &o->span[TIMG_FOCUS_FAR_LIMIT]);
    /* Unlike exposure, focus has no required mode list, so any single member is enough. A lens
       with only a near limit is still described, while a camera with none of the four sends no
       empty Focus element. */
    if (focus->__sizeAutoFocusModes || focus->DefaultSpeed || focus->NearLimit || focus->FarLimit)
        x->Focus = focus;

    (void)MODES(soap, o, TIMG_IR_CUT_FILTER, x->__sizeIrCutFilterModes, x->IrCutFilterModes);
    x->Sharpness = float_range(soap, &o->span[TIMG_SHARPNESS]);

    struct tt__WideDynamicRangeOptions20 *wdr =
        ONVIFD_NEW(soap, struct tt__WideDynamicRangeOptions20);
    if (MODES(soap, o, TIMG_WIDE_DYNAMIC_RANGE_MODE, wdr->__sizeMode, wdr->Mode))
        x->WideDynamicRange = wdr;
    struct tt__WhiteBalanceOptions20 *wb = ONVIFD_NEW(soap, struct tt__WhiteBalanceOptions20);
    if (MODES(soap, o, TIMG_WHITE_BALANCE_MODE, wb->__sizeMode, wb->Mode))
        x->WhiteBalance = wb;

    /* The newer options live in the extension chain, each level under the one before. */
    struct tt__ImagingOptions20Extension *ext =
        ONVIFD_NEW(soap, struct tt__ImagingOptions20Extension);
    struct tt__ImageStabilizationOptions *is =
        ONVIFD_NEW(soap, struct tt__ImageStabilizationOptions);
    /* The level span goes out only together with a mode list; a level without modes is dropped. */
    if (MODES(soap, o, TIMG_IMAGE_STABILIZATION_MODE, is->__sizeMode, is->Mode)) {
        is->Level = float_range(soap, &o->span[TIMG_IMAGE_STABILIZATION_LEVEL]);
        ext->ImageStabilization = is;
    }
    struct tt__ImagingOptions20Extension3 *ext3 =
        ONVIFD_NEW(soap, struct tt__ImagingOptions20Extension3);
    struct tt__ToneCompensationOptions *tone = ONVIFD_NEW(soap, struct tt__ToneCompensationOptions);
    /* The assignment inside the condition is meant: it stores the count and tests it for being
       above zero. */
    if ((tone->__sizeMode = unique_words(soap, &o->words[TIMG_TONE_COMPENSATION], &tone->Mode))) {
        /* ONVIF's option here is a flag and not a range. A level span of 0 to 100 is reported as
           true, and its limits are not sent. */
        tone->Level =
            o->span[TIMG_TONE_COMPENSATION].present ? xsd__boolean__true_ : xsd__boolean__false_;
        ext3->ToneCompensationOptions = tone;
    }
    struct tt__DefoggingOptions *defog = ONVIFD_NEW(soap, struct tt__DefoggingOptions);
    if ((defog->__sizeMode = unique_words(soap, &o->words[TIMG_DEFOGGING_MODE], &defog->Mode))) {
        defog->Level =
            o->span[TIMG_DEFOGGING_LEVEL].present ? xsd__boolean__true_ : xsd__boolean__false_;
        ext3->DefoggingOptions = defog;
    }
    /* This record has no mode list to depend on, so the flag alone decides. A camera with a noise
       reduction mode but no level span gets the record with Level false. */
    if (o->noise_reduction) {
        ext3->NoiseReductionOptions = ONVIFD_NEW(soap, struct tt__NoiseReductionOptions);
        ext3->NoiseReductionOptions->Level = o->span[TIMG_NOISE_REDUCTION_LEVEL].present
                                                 ? xsd__boolean__true_
                                                 : xsd__boolean__false_;
    }
    /* These tests read members that may never have been assigned, so they rely on ONVIFD_NEW
       returning zeroed records. The Extension2 level carries nothing itself; it is created only as
       the link down to ext3. */
    if (ext3->ToneCompensationOptions || ext3->DefoggingOptions || ext3->NoiseReductionOptions) {
        ext->Extension = ONVIFD_NEW(soap, struct tt__ImagingOptions20Extension2);
        ext->Extension->Extension = ext3;
    }
    /* Checked last because the blocks above fill ext. Linking it earlier could send an empty
       Extension element. */
    if (ext->ImageStabilization || ext->Extension)
        x->Extension = ext;
    return x;
}

/* ---- Settings ----------------------------------------------------------------------- */

struct tt__ImagingSettings20 *onvifd_current_settings(struct soap *soap, TimgProps *props)
{
    /* Expects props to be filled by ws_imaging_get_properties() already. The two checks after the
       conversion unlink records that would break the schema. */
    struct tt__ImagingSettings20 *settings = ONVIFD_NEW(soap, struct tt__ImagingSettings20);
    /* Straight into gSOAP's own record: the library's declaration is its layout. */
    ws_imaging_get_settings(props, (ImagingSettings20 *)settings);

    /* tt:Rectangle requires all four edges, tt:Defogging its mode. */
    struct tt__Exposure20 *exposure = settings->Exposure;
    /* The edges are pointers, so this tests whether each was given, not its value: an edge at 0
       keeps the window. One missing edge drops the whole window, while the rest of the exposure
       stays. */
    if (exposure && exposure->Window) {
        const struct tt__Rectangle *r = exposure->Window;
        if (!r->bottom || !r->top || !r->right || !r->left)
            exposure->Window = NULL;
    }
    /* Any level of the extension chain may be missing, so ext3 is NULL unless both levels above it
       are there. */
    struct tt__ImagingSettingsExtension20 *ext = settings->Extension;
    struct tt__ImagingSettingsExtension203 *ext3 =
        ext && ext->Extension ? ext->Extension->Extension : NULL;
    if (ext3 && ext3->Defogging && !ext3->Defogging->Mode)
        ext3->Defogging = NULL;
    return settings;
}

/* ---- Operations --------------------------------------------------------------------- */

int onvifd_video_source(struct soap *soap, const char *token, int *video_source)
{
    /* Returns 1 and sets *video_source when the token is known. Otherwise it returns 0 with the
       fault already set on the context, so callers simply return SOAP_FAULT and must not use
       *video_source. */
    int number = 0;
    int multi_view = 0;
    if (token && ws_imaging_exists_video_source(token, &number, &multi_view)) {
        *video_source = number;
        return 1;
    }
    char *reason = NULL;
    /* The lookup can fail and still set multi_view, which separates a channel that exists but has
       no imaging from an unknown token. A NULL token skips the lookup, so multi_view stays 0 and
       the request is answered as an unknown token. */
    if (multi_view) {
        reason =
            g_strdup_printf("\"%s\" is a multi-view channel, which has no imaging settings", token);
        onvifd_receiver_fault(soap, "ter:ActionNotSupported", "ter:NoImagingForSource", reason);
    } else {
        reason = g_strdup_printf("no video source has the token \"%s\"", token ? token : "");
        onvifd_sender_fault(soap, "ter:InvalidArgVal", "ter:NoSource", reason);
    }
    g_free(reason);
    return 0;
}

struct timg__Capabilities *onvifd_imaging_capabilities(struct soap *soap)
{
    struct timg__Capabilities *c = ONVIFD_NEW(soap, struct timg__Capabilities);
    c->ImageStabilization = onvifd_boolean(soap, ws_imaging_image_stabilization_supported());
    /* Served exactly when the probe finds them: GetPresets and SetCurrentPreset go through
     * the scene profile. */
    c->Presets = onvifd_boolean(soap, ws_imaging_image_presets_supported());
    return c;
}

int __timg__GetServiceCapabilities(struct soap *soap, struct _timg__GetServiceCapabilities *request,
                                   struct _timg__GetServiceCapabilitiesResponse *response)
{
    (void)request;
    response->Capabilities = onvifd_imaging_capabilities(soap);
    return SOAP_OK;
}

int __timg__GetImagingSettings(struct soap *soap, struct _timg__GetImagingSettings *request,
                               struct _timg__GetImagingSettingsResponse *response)
{
    int video_source = 0;
    if (!onvifd_video_source(soap, request->VideoSourceToken, &video_source))
        return SOAP_FAULT;
    TimgProps props;
    /* The library's property set starts from zeroes, with the context and source number filled in
       afterwards; clearing it later would wipe both. */
    memset(&props, 0, sizeof props);
    props.s = soap;
    props.video_source = video_source;
    int status = SOAP_OK;
    /* The settings are converted while props still holds the values, so this has to stay ahead of
       the release below, which runs on success and failure alike. */
    if (ws_imaging_get_properties(&props))
        response->ImagingSettings = onvifd_current_settings(soap, &props);
    else
        status = onvifd_camera_unreachable(soap);
    ws_imaging_free_properties(&props);
    return status;
}

int __timg__GetOptions(struct soap *soap, struct _timg__GetOptions *request,
                       struct _timg__GetOptionsResponse *response)
{
    int video_source = 0;
    if (!onvifd_video_source(soap, request->VideoSourceToken, &video_source))
        return SOAP_FAULT;
    OnvifdOptions options;
    int status = SOAP_OK;
    if (onvifd_options_load(soap, video_source, &options))
        response->ImagingOptions = onvifd_options_to_onvif(soap, &options);
    else
        status = onvifd_camera_unreachable(soap);
    /* Runs after a failed load too, which works because onvifd_options_load() zeroes the structure
       before anything can fail. */
    onvifd_options_free(&options);
    return status;
}

int __timg__SetImagingSettings(struct soap *soap, struct _timg__SetImagingSettings *request,
                               struct _timg__SetImagingSettingsResponse *response)
{
    (void)response;
    int video_source = 0;
    if (!onvifd_video_source(soap, request->VideoSourceToken, &video_source))
        return SOAP_FAULT;
    /* Checked before the options are loaded, so a request without settings is refused without
       reading the camera's ranges. */
    if (!request->ImagingSettings)
        return onvifd_sender_fault(soap, "ter:InvalidArgVal", "ter:SettingsInvalid",
                                   "no ImagingSettings");
    OnvifdOptions options;
    int status;
    /* The ranges are loaded first because onvifd_set_imaging_settings() takes them as input. If
       they cannot be read, nothing is written. */
    if (onvifd_options_load(soap, video_source, &options))
        status =
            onvifd_set_imaging_settings(soap, video_source, &options, request->ImagingSettings);
    else
        status = onvifd_camera_unreachable(soap);
    onvifd_options_free(&options);
    /* Subscribers are told only after a successful write; a refused or failed request raises no
       event. */
    if (status == SOAP_OK)
        onvifd_events_settings_changed(onvifd_of(soap)->events, request->VideoSourceToken);
    return status;
}

/* ---- Focus: the lens is the focus library's, which offers no moves ------------------- */

int __timg__GetMoveOptions(struct soap *soap, struct _timg__GetMoveOptions *request,
                           struct _timg__GetMoveOptionsResponse *response)
{
    /* The token is still checked although the answer does not depend on the source, so an unknown
       token gets its fault instead of an empty answer. */
    int video_source = 0;
    if (!onvifd_video_source(soap, request->VideoSourceToken, &video_source))
        return SOAP_FAULT;
    /* No move at all: an empty answer, as the imaging service specifies. */
    response->MoveOptions = ONVIFD_NEW(soap, struct tt__MoveOptions20);
    return SOAP_OK;
}

/* Shared by Move and Stop. A bad token is reported first; a valid one gets the not-supported
   fault, so this function does not return SOAP_OK. */
static int no_focus_moves(struct soap *soap, const char *token)
{
    int video_source = 0;
    if (!onvifd_video_source(soap, token, &video_source))
        return SOAP_FAULT;
    return onvifd_receiver_fault(soap, "ter:ActionNotSupported", NULL,
                                 "this camera offers no focus moves");
}

int __timg__Move(struct soap *soap, struct _timg__Move *request,
                 struct _timg__MoveResponse *response)
{
    (void)response;
    return no_focus_moves(soap, request->VideoSourceToken);
}

int __timg__Stop(struct soap *soap, struct _timg__Stop *request,
                 struct _timg__StopResponse *response)
{
    (void)response;
    return no_focus_moves(soap, request->VideoSourceToken);
}

int __timg__GetStatus(struct soap *soap, struct _timg__GetStatus *request,
                      struct _timg__GetStatusResponse *response)
{
    int video_source = 0;
    if (!onvifd_video_source(soap, request->VideoSourceToken, &video_source))
        return SOAP_FAULT;
    /* Without focus moves there is no focus status to report. */
    response->Status = ONVIFD_NEW(soap, struct tt__ImagingStatus20);
    return SOAP_OK;
}

/* ---- Presets: the camera's scene profiles -------------------------------------------- */

/* The text of a word in a range list: a string, a byte string, or either in a variant. */
static const char *word_text(GVariant *v)
{
    /* The returned text is borrowed from v and lasts only as long as the caller holds v. */
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING))
        return g_variant_get_string(v, NULL);
    /* GLib gives an empty string for a byte array without a terminating zero, and preset_words()
       then skips it as an empty word. */
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_BYTESTRING))
        return g_variant_get_bytestring(v);
    return NULL;
}

/* The scene profiles that @props's ranges list, each once, copied onto the context. */
static GPtrArray *preset_words(struct soap *soap, TimgProps *props)
{
    /* The array has no free function, so dropping it leaves the words alone. They belong to the
       soap context, which lets callers keep a word after the array is gone. */
    GPtrArray *words = g_ptr_array_new();
    g_autoptr(GVariant) dict = NULL;
    if (!ws_imaging_get_range(props, TIMG_SCENE_PROFILE, &dict))
        return words;
    /* The dictionary type is tested first because g_variant_lookup_value() logs a critical for
       other types. */
    g_autoptr(GVariant) values = g_variant_is_of_type(dict, G_VARIANT_TYPE_VARDICT)
                                     ? g_variant_lookup_value(dict, "valid_values", NULL)
                                     : NULL;
    /* A value that is not a container has no children to count, so it is treated like a missing
       list and gives an empty array. */
    if (values && g_variant_is_container(values)) {
        const gsize n = g_variant_n_children(values);
        for (gsize i = 0; i < n; i++) {
            g_autoptr(GVariant) child = g_variant_get_child_value(values, i);
            if (g_variant_is_of_type(child, G_VARIANT_TYPE_VARIANT)) {
                GVariant *inner = g_variant_get_variant(child);
                /* The inner value holds its own reference, so the wrapper can be dropped before
                   child takes it over. g_autoptr then releases the inner value at the end of the
                   pass. */
                g_variant_unref(child);
                child = inner;
            }
            const char *text = word_text(child);
            /* Starting seen at TRUE discards a word that has no text, is empty or is longer than
               64 bytes, and also skips the comparison loop, which must not see a NULL text. The
               word becomes the preset's token, and an ONVIF token has at most 64 characters. */
            gboolean seen = !text || !*text || strlen(text) > 64;
            for (guint j = 0; j < words->len && !seen; j++)
                seen = strcmp(g_ptr_array_index(words, j), text) == 0;
            /* The copy is needed because text points into child, which is released when this pass
               ends. */
            if (!seen)
                g_ptr_array_add(words, soap_strdup(soap, text));
        }
    }
    return words;
}

/* Token and name share the one pointer, with no copy made, so word must live as long as the
   answer. The words of preset_words() do, being on the soap context. */
static void fill_preset(struct soap *soap, struct timg__ImagingPreset *p, const char *word)
{
    /* The scene profiles are the camera's own words: none is one of ONVIF's preset types. */
    p->token = (char *)word;
    p->Name = (char *)word;
    p->type = soap_strdup(soap, "Custom");
}

/* Loads the ranges of the video source of @token into @props and the preset list into
 * *words: SOAP_OK, or the fault. */
static int load_presets(struct soap *soap, const char *token, int *video_source, TimgProps *props,
                        GPtrArray **words)
{
    /* Done before any return so that callers can hand props and words to release_presets()
       whatever the status is. */
    memset(props, 0, sizeof *props);
    *words = NULL;
    if (!onvifd_video_source(soap, token, video_source))
        return SOAP_FAULT;
    /* Tested before the ranges are loaded, so a camera without scene profiles is answered without
       reading them. */
    if (!ws_imaging_image_presets_supported())
        return onvifd_not_implemented(soap, "timg:Presets");
    props->s = soap;
    props->video_source = *video_source;
    if (!ws_imaging_get_ranges(props))
        return onvifd_camera_unreachable(soap);
    *words = preset_words(soap, props);
    /* The array exists even on this fault, so callers must release it on failure as well as on
       success. */
    if ((*words)->len == 0)
        return onvifd_receiver_fault(soap, "ter:ActionNotSupported", NULL,
                                     "this video source has no presets");
    return SOAP_OK;
}

static void release_presets(TimgProps *props, GPtrArray *words)
{
    /* The array is NULL when load_presets() stopped before building the list. */
    if (words)
        g_ptr_array_unref(words);
    ws_imaging_free_properties(props);
}

int __timg__GetPresets(struct soap *soap, struct _timg__GetPresets *request,
                       struct _timg__GetPresetsResponse *response)
{
    int video_source = 0;
    TimgProps props;
    GPtrArray *words = NULL;
    int status = load_presets(soap, request->VideoSourceToken, &video_source, &props, &words);
    if (status == SOAP_OK) {
        /* The count and the array come from the same list, which is not empty here because
           load_presets() has turned an empty one into a fault. */
        response->__sizePreset = (int)words->len;
        response->Preset = ONVIFD_NEW_N(soap, struct timg__ImagingPreset, words->len);
        for (guint i = 0; i < words->len; i++)
            fill_preset(soap, &response->Preset[i], g_ptr_array_index(words, i));
    }
    release_presets(&props, words);
    return status;
}

int __timg__GetCurrentPreset(struct soap *soap, struct _timg__GetCurrentPreset *request,
                             struct _timg__GetCurrentPresetResponse *response)
{
    int video_source = 0;
    TimgProps props;
    GPtrArray *words = NULL;
    int status = load_presets(soap, request->VideoSourceToken, &video_source, &props, &words);
    g_autoptr(GVariant) now = NULL;
    /* A failed lookup of the current value is not an error: the status stays SOAP_OK and the
       answer carries no preset. */
    if (status == SOAP_OK && ws_imaging_lookup_value(&props, TIMG_SCENE_PROFILE, &now)) {
        const char *text = word_text(now);
        /* A current scene profile that the list does not hold is no preset: the answer is empty. */
        for (guint i = 0; text && i < words->len && !response->Preset; i++) {
            if (strcmp(g_ptr_array_index(words, i), text) == 0) {
                response->Preset = ONVIFD_NEW(soap, struct timg__ImagingPreset);
                /* The list's word is used rather than text, which belongs to now and is released
                   when the function returns. Setting response->Preset also ends the loop. */
                fill_preset(soap, response->Preset, g_ptr_array_index(words, i));
            }
        }
    }
    release_presets(&props, words);
    return status;
}

int __timg__SetCurrentPreset(struct soap *soap, struct _timg__SetCurrentPreset *request,
                             struct _timg__SetCurrentPresetResponse *response)
{
    (void)response;
    int video_source = 0;
    TimgProps props;
    GPtrArray *words = NULL;
    int status = load_presets(soap, request->VideoSourceToken, &video_source, &props, &words);
    if (status != SOAP_OK) {
        release_presets(&props, words);
        return status;
    }
    const char *word = NULL;
    /* A missing token skips the loop and ends as an unknown preset. The match is exact, including
       case, and word takes the list's own copy. */
    for (guint i = 0; request->PresetToken && i < words->len && !word; i++) {
        if (strcmp(g_ptr_array_index(words, i), request->PresetToken) == 0)
            word = g_ptr_array_index(words, i);
    }
    /* Only the array goes here; word still points to a string on the soap context and is used
       below. */
    g_ptr_array_unref(words);
    if (!word) {
        ws_imaging_free_properties(&props);
        char *reason = g_strdup_printf("no preset has the token \"%s\"",
                                       request->PresetToken ? request->PresetToken : "");
        onvifd_sender_fault(soap, "ter:InvalidArgVal", NULL, reason);
        g_free(reason);
        return SOAP_FAULT;
    }
    /* A preset change is a commit of a single staged value, the scene profile, so the count passed
       below is 1. */
    OnvifdStaged staged = {TIMG_SCENE_PROFILE, onvifd_word_value(&props, TIMG_SCENE_PROFILE, word)};
    switch (onvifd_commit(&props, video_source, &staged, 1)) {
    case ONVIFD_COMMITTED:
        onvifd_events_settings_changed(onvifd_of(soap)->events, request->VideoSourceToken);
        return SOAP_OK;
    /* A camera without a property to write is told apart from one that refused the write: the
       first gets the not-supported fault, while other failures fall to the default case. */
    case ONVIFD_NO_PROPERTY:
        return onvifd_receiver_fault(soap, "ter:ActionNotSupported", NULL,
                                     "this camera cannot switch presets");
    default:
        return onvifd_receiver_fault(soap, "ter:Action", NULL, "the camera refused the preset");
    }
}
